// tovik_vigil.vigil: the event administration module. This file is the
// table of contents of TovikVigil: what Python sees, under which names, and
// the load-time set-up. The operations live in the file named per concern.
#include <pybind11/pybind11.h>

#include <string>

#include "audit/audit_rules.h"
#include "host/output.h"
#include "host/paths.h"
#include "host/services.h"
#include "run/exit_status.h"
#include "run/lock.h"
#include "run/recorder.h"
#include "run/signals.h"
#include "tovik_vigil.h"

namespace py = pybind11;
using tovik::TovikVigil;

namespace {

// Class-private names as Python spells them inside the class body.
#define PRIVATE(name) "_TovikVigil__" name

py::object make_color_class() {
  py::dict members;
  members["END"] = "\x1b[0m";
  members["GREY"] = "\x1b[90m";
  members["__doc__"] = "Terminal escape texts of the status listing.";
  return py::module_::import("builtins")
      .attr("type")("Color", py::make_tuple(), members);
}

py::dict make_audit_rules() {
  py::dict rules;
  for (const auto& entry : tovik::audit::open_rules()) {
    auto* rule = entry.rule;
    rules[entry.machine] = py::cpp_function(
        [rule](const std::string& escaped_path) { return rule(escaped_path); },
        py::arg("escaped_path"));
  }
  return rules;
}

py::object make_special_events() {
  py::list ids;
  for (const char* event_id : tovik::kFileEventsInLoadOrder)
    ids.append(event_id);
  return py::reinterpret_steal<py::object>(PySet_New(ids.ptr()));
}

}  // namespace

PYBIND11_MODULE(vigil, m) {
  m.doc() = "Administration of the security events of syslog-ng-mod-tovik.";

  // Services, the platform modules and the gettext domain.
  tovik::host::bind_services(m);
  tovik::host::set_up_standard_output();
  m.attr("_") = py::module_::import("gettext").attr("gettext");
  m.attr("LANG") = tovik::description_language();
  m.attr("Color") = make_color_class();

  py::class_<TovikVigil> cls(m, "TovikVigil");
  cls.doc() = "Lists, shows and changes security events and event groups.";

  // Fixed paths and machine facts, shared by all objects; every operation
  // reads them from the class when it runs, so they can be pointed elsewhere.
  // The paths read as pathlib.Path objects, made at the first read.
  tovik::host::define_path_constant(
      cls, PRIVATE("default_config_dir"),
      "/usr/share/syslog-ng-mod-tovik/event-settings");
  tovik::host::define_path_constant(cls, PRIVATE("current_config_file"),
                                    "/etc/tovik-syslog.conf");
  tovik::host::define_path_constant(cls, PRIVATE("param_ru_translations_file"),
                                    "/etc/velk-vigil/eventsdictionary.json");
  // The run directory: the lock of the runs that change the configuration
  // and the mark of a restart still owed. Below /run, so a reboot (which
  // restarts both daemons anyway) clears it.
  tovik::host::define_path_constant(cls, PRIVATE("run_dir"),
                                    "/run/tovik-vigil");
  // How long, in seconds, a run that changes something waits for the lock
  // that another run holds (tests make it shorter).
  cls.attr(PRIVATE("lock_timeout")) = 60;
  // The syslog daemon's socket, to which the line of a change goes.
  tovik::host::define_path_constant(cls, PRIVATE("syslog_socket"), "/dev/log");
  // Whether a change sends its USYS_CONFIG record to the kernel's audit
  // log, and whether --check-config and --audit-rules ask the running kernel
  // which audit rules it holds (test and demo runs turn both off).
  cls.attr(PRIVATE("audit_record")) = true;
  cls.attr(PRIVATE("kernel_rules")) = true;
  // The kernel's machine hardware name: what platform.machine() reports on
  // Linux, without importing platform.
  cls.attr(PRIVATE("arch")) =
      py::module_::import("os").attr("uname")().attr("machine");
  cls.attr(PRIVATE("audit_rules")) = make_audit_rules();
  cls.attr(PRIVATE("special_events")) = make_special_events();

  cls.def(py::init<py::object, py::object>(), py::arg("event_id_list"),
          py::arg("group_id_list"));

  // What the command line calls, in the order the class declares it.
  cls.def("show_all_groups", &TovikVigil::show_all_groups)
      .def("show_groups", &TovikVigil::show_groups)
      .def("show_events", &TovikVigil::show_events)
      .def("show_config", &TovikVigil::show_config)
      .def("enable", &TovikVigil::enable)
      .def("disable", &TovikVigil::disable)
      .def("set_priority", &TovikVigil::set_priority, py::arg("priority"))
      .def("set_facility", &TovikVigil::set_facility, py::arg("facility"))
      .def("set_properties", &TovikVigil::set_properties, py::arg("section"),
           py::arg("parameter"), py::arg("value"))
      .def_static("export_config", &TovikVigil::export_config,
                  py::arg("file_path"))
      .def("import_config", &TovikVigil::import_config, py::arg("input_file"))
      .def("restart_daemons", &TovikVigil::restart_daemons,
           py::arg("restart") = true)
      .def_static("restart_now", &TovikVigil::restart_now)
      .def_static("check_config", &TovikVigil::check_config)
      .def("show_audit_rules", &TovikVigil::show_audit_rules);

  // Operations private to the class.
  cls.def(PRIVATE("prepare_groups"), &TovikVigil::prepare_groups)
      .def(PRIVATE("prepare_events"), &TovikVigil::prepare_events)
      .def(PRIVATE("show_groups"), &TovikVigil::show_groups_listing)
      .def(PRIVATE("process_group"), &TovikVigil::process_group,
           py::arg("group_id"), py::arg("action"))
      .def(PRIVATE("process_ids"), &TovikVigil::process_ids, py::arg("action"))
      .def(PRIVATE("process_event"), &TovikVigil::process_event,
           py::arg("event_id"), py::arg("action"))
      .def(PRIVATE("set_syslog_message_param"),
           &TovikVigil::set_syslog_message_param, py::arg("param_type"),
           py::arg("param_value"))
      .def(PRIVATE("get_multiple_string"), &TovikVigil::get_multiple_string,
           py::arg("id_list"), py::arg("new_status") = py::none())
      .def(PRIVATE("get_group_string"), &TovikVigil::get_group_string,
           py::arg("group_id"))
      .def_static(PRIVATE("get_events_by_group_id"),
                  &TovikVigil::get_events_by_group_id, py::arg("group_id"))
      .def_static(PRIVATE("get_all_event_description"),
                  &TovikVigil::get_all_event_description)
      .def_static(PRIVATE("get_all_group_description"),
                  &TovikVigil::get_all_group_description)
      .def(PRIVATE("get_grouped_events"), &TovikVigil::get_grouped_events,
           py::arg("group_id_list"))
      .def(PRIVATE("get_event_group"), &TovikVigil::get_event_group,
           py::arg("event_id"))
      .def(PRIVATE("get_event_config"), &TovikVigil::get_event_config,
           py::arg("event_id"))
      .def(PRIVATE("get_event_section_translation"),
           &TovikVigil::get_event_section_translation, py::arg("key"))
      .def(PRIVATE("load_event_section_translations"),
           &TovikVigil::load_event_section_translations)
      .def(PRIVATE("get_event_config_string"),
           &TovikVigil::get_event_config_string, py::arg("dictionary"),
           py::arg("indent") = 0)
      .def_static(PRIVATE("sort_nested_dict"), &TovikVigil::sort_nested_dict,
                  py::arg("dictionary"))
      .def(PRIVATE("process_path_value"), &TovikVigil::process_path_value,
           py::arg("event_id"), py::arg("value"));

  // The object's data.
  cls.def_readwrite(PRIVATE("event_id_list"), &TovikVigil::event_id_list)
      .def_readwrite(PRIVATE("group_id_list"), &TovikVigil::group_id_list)
      .def_readwrite(PRIVATE("event_section_translations"),
                     &TovikVigil::event_section_translations)
      .def_readwrite(PRIVATE("need_daemon_restart"),
                     &TovikVigil::need_daemon_restart)
      .def_readwrite(PRIVATE("event_description"),
                     &TovikVigil::event_description)
      .def_readwrite(PRIVATE("group_description"),
                     &TovikVigil::group_description);

  m.def("merge_settings", &tovik::merge_settings, py::arg("default_settings"),
        py::arg("current_settings"));

  // Standard output, the recorder of the run and the end of the run, for
  // tovik_vigil.main.
  m.def(
      "_print_line", [](py::str text) { tovik::host::print_line(text); },
      py::arg("text"));
  m.def(
      "_print_error_line",
      [](py::str text) { tovik::host::print_error_line(text); },
      py::arg("text"));
  m.def(
      "_write_out", [](py::str text) { tovik::host::write_out(text); },
      py::arg("text"));
  m.def(
      "_start_recording",
      [](bool json, bool dry_run, const std::string& document) {
        using tovik::recorder::Document;
        Document kind = document == "listing"       ? Document::kListing
                        : document == "view"        ? Document::kView
                        : document == "check"       ? Document::kCheck
                        : document == "audit-rules" ? Document::kAuditRules
                                                    : Document::kChange;
        tovik::recorder::start(json, dry_run, kind);
      },
      py::arg("json"), py::arg("dry_run"), py::arg("document"));
  // The refusals of the command line that end the run with status 1.
  m.def("_refused_superuser", [] {
    tovik::exit_status::note(tovik::exit_status::Cause::kNotSuperuser);
  });
  m.def(
      "_refuse_group_properties",
      [](py::str text) {
        tovik::recorder::refusal(text);
        tovik::exit_status::note(tovik::exit_status::Cause::kGroupProperties);
      },
      py::arg("text"));
  // The end of the run: the document, the trail, the exit status. A
  // failure that ended it is given as the exception.
  m.def("_end_of_run", &tovik::exit_status::end_of_run,
        py::arg("failure") = py::none());

  // One run among others: the lock of the changing runs and the end of a
  // run that a signal cut short, for tovik_vigil.main.
  m.def("_handle_signals", &tovik::run_state::handle_signals);
  m.def("_lock_for_change", &tovik::run_state::lock_for_change);
  m.def("_interrupted", &tovik::run_state::interrupted);
}
