// The trail of this run: what its operations noted, handed to audit_trail
// at the end of the run.
#include "run/run_trail.h"

#include <algorithm>
#include <utility>

#include "host/paths.h"
#include "host/utf8.h"
#include "run/audit_trail.h"

namespace tovik::run_trail {
namespace {

// What the run has changed so far, in the order of the changes.
trail::Run& noted() {
  static trail::Run run;
  return run;
}

// `text` (UTF-8 with lone surrogates kept as their three-byte forms, as
// utf8_of gives it) with each surrogate escape U+DC80..U+DCFF, which stands
// for a byte of an argument that was no valid UTF-8, made that byte again:
// the trail names what was given.
std::string given_bytes(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next =
        i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xed && (next == 0xb2 || next == 0xb3) && i + 2 < text.size()) {
      const unsigned char last = static_cast<unsigned char>(text[i + 2]);
      bytes += static_cast<char>(0x80 | ((next & 0x01) << 6) | (last & 0x3f));
      i += 2;
    } else {
      bytes += static_cast<char>(c);
    }
  }
  return bytes;
}

}  // namespace

void note(const char* operation, py::handle event_id,
          const std::string& detail) {
  std::vector<trail::Action>& actions = noted().actions;
  // Changes of one operation follow each other: a new operation starts
  // a new action.
  if (actions.empty() || actions.back().operation != operation)
    actions.push_back({operation, {}, detail});
  trail::Action& action = actions.back();
  if (action.detail.empty()) action.detail = detail;
  if (event_id.is_none()) return;
  std::string event = utf8_of(event_id);
  for (const std::string& earlier : action.events)
    if (earlier == event) return;
  action.events.push_back(std::move(event));
}

std::vector<std::string> noted_events() {
  std::vector<std::string> events;
  for (const trail::Action& action : noted().actions)
    for (const std::string& event : action.events)
      if (std::find(events.begin(), events.end(), event) == events.end())
        events.push_back(event);
  return events;
}

std::optional<std::string> noted_import() {
  for (const trail::Action& action : noted().actions)
    if (action.operation == "import") return action.detail;
  return std::nullopt;
}

void leave(bool failed) {
  trail::Run run = std::move(noted());
  noted() = trail::Run();
  if (run.actions.empty()) return;
  run.failed = failed;
  for (trail::Action& action : run.actions) {
    action.detail = given_bytes(action.detail);
    for (std::string& event : action.events) event = given_bytes(event);
  }
  // The socket as the class holds it now (tests point it elsewhere); a
  // value that names no path leaves the line out. So is the record, which
  // test and demo runs turn off.
  std::string log_socket;
  bool audit_record = true;
  try {
    log_socket = utf8_of(
        host::fspath(host::class_constant("_TovikVigil__syslog_socket")));
  } catch (py::error_already_set&) {
  }
  try {
    audit_record = py::bool_(host::class_constant("_TovikVigil__audit_record"))
                       .cast<bool>();
  } catch (py::error_already_set&) {
  }
  trail::leave(run, log_socket, audit_record);
}

}  // namespace tovik::run_trail
