#include "audit/loaded_rules.h"

#include <libaudit.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "audit/audit_check.h"

namespace tovik::audit {
namespace {

// auditctl waits for the next reply in steps of 0.1 s, and gives up after
// 40 of them without one.
constexpr int kStepMilliseconds = 100;
constexpr int kQuietSteps = 40;

class Socket {
 public:
  Socket() : fd_(audit_open()) {}
  ~Socket() {
    if (fd_ >= 0) audit_close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> listed_rule(const void* payload, std::size_t size) {
  if (size < sizeof(audit_rule_data)) return std::nullopt;
  // A copy of the words, aligned for the struct whatever the buffer is.
  std::vector<__u32> words((size + sizeof(__u32) - 1) / sizeof(__u32));
  std::memcpy(words.data(), payload, size);
  const auto* rule = reinterpret_cast<const audit_rule_data*>(words.data());
  if (rule->field_count > AUDIT_MAX_FIELDS ||
      rule->buflen > size - sizeof(audit_rule_data))
    return std::nullopt;
  return rule_identity(*rule);
}

std::optional<std::unordered_set<std::string>> loaded_rules() {
  // Only root may ask; anyone else would be refused by the kernel.
  if (geteuid() != 0) return std::nullopt;
  // The library would say on standard error that the kernel has no audit
  // support: the caller leaves the comparison out without a word.
  set_aumessage_mode(MSG_QUIET, DBG_NO);
  Socket socket;
  if (socket.fd() < 0) return std::nullopt;
  if (audit_request_rules_list_data(socket.fd()) <= 0) return std::nullopt;
  std::unordered_set<std::string> rules;
  for (int quiet = 0; quiet < kQuietSteps;) {
    struct pollfd ready = {socket.fd(), POLLIN, 0};
    const int events = poll(&ready, 1, kStepMilliseconds);
    if (events < 0 && errno != EINTR) return std::nullopt;
    if (events <= 0) {
      ++quiet;
      continue;
    }
    struct audit_reply reply;
    const int received =
        audit_get_reply(socket.fd(), &reply, GET_REPLY_NONBLOCKING, 0);
    if (received == -EAGAIN) continue;
    if (received <= 0) return std::nullopt;
    quiet = 0;
    switch (reply.type) {
      case NLMSG_DONE:
        return rules;
      case NLMSG_ERROR:
        // An error of 0 acknowledges the request; any other is a refusal.
        if (reply.error->error != 0) return std::nullopt;
        break;
      case AUDIT_LIST_RULES: {
        if (reply.len < static_cast<int>(NLMSG_HDRLEN)) return std::nullopt;
        std::optional<std::string> rule =
            listed_rule(reply.ruledata, reply.len - NLMSG_HDRLEN);
        if (!rule) return std::nullopt;
        rules.insert(std::move(*rule));
        break;
      }
      default:
        // Not an answer to the request (an event of the kernel's).
        break;
    }
  }
  return std::nullopt;
}

}  // namespace tovik::audit
