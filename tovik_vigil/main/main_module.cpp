// tovik_vigil.main: the command-line entry. It answers completion (loaded
// only then), help and the version, refuses anyone but the superuser,
// cross-checks the options, and drives the one TovikVigil object of the run.
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

py::module_ this_module() { return py::module_::import("tovik_vigil.main"); }

py::str _(const char* message) { return this_module().attr("_")(message); }

// Given: a set flag, a non-empty list or a non-empty text.
bool given(py::handle value) {
  int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

// The administration module; it also keeps the run's standard output.
py::module_ vigil() { return py::module_::import("tovik_vigil.vigil"); }

// Flushes standard output and gives the status to end with: `status`, or 1
// after a failed restart or a failed write (reported on standard error).
// With JSON output the document is printed here, unless the run ended in
// an unhandled failure (`complete` false), and a run that named an unknown
// identifier, was refused or failed to restart ends with status 1.
int end_of_run(int status, bool complete = true) {
  return vigil()
      .attr("_end_of_run")(status, py::arg("complete") = complete)
      .cast<int>();
}

[[noreturn]] void exit_with(int status) {
  py::module_::import("sys").attr("exit")(end_of_run(status));
  throw std::logic_error("sys.exit returned");
}

// Takes the lock of the runs that change the configuration, waiting for
// another run that holds it; false when it gave up (said on standard error).
bool lock_for_change() {
  return vigil().attr("_lock_for_change")().cast<bool>();
}

// One line through the administration module's writer: a text that the
// output cannot take is escaped, a failed write ends nothing.
void print_line(const py::str& message) {
  vigil().attr("_print_line")(message);
}

// True when every option but --json stands as the parser leaves it when it
// is not given (None, or false for a flag): the command line asks for
// nothing but the output format, however often --json is given. An option
// given an empty value is given.
bool nothing_but_the_format(py::handle args) {
  py::dict options = py::module_::import("builtins").attr("vars")(args);
  for (auto option : options) {
    if (py::str("json").equal(option.first)) continue;
    if (!option.second.is_none() && !option.second.is(py::bool_(false)))
      return false;
  }
  return true;
}

// The option pairs that make no sense together, in the order they are
// checked; the first that holds is a usage error.
py::object first_cross_check_failure(py::handle args, bool any_optional) {
  bool events = given(args.attr("event_id"));
  bool groups = given(args.attr("group_id"));
  bool import_ = given(args.attr("import"));
  bool export_ = given(args.attr("export"));
  bool check = given(args.attr("check_config"));
  bool audit_rules = given(args.attr("audit_rules"));
  // The check reads the whole configuration and changes nothing: an option
  // beside it would be ignored or would change what it checks.
  if (check &&
      (events || groups || import_ || export_ || any_optional || audit_rules))
    return _("Cannot use --check-config with other arguments.");
  // The restart alone: beside a change it would come twice, beside
  // anything else it would be ignored. Only the output format goes with it.
  if (given(args.attr("restart")) &&
      (events || groups || import_ || export_ || any_optional || check ||
       audit_rules || given(args.attr("dry_run")) ||
       given(args.attr("no_restart"))))
    return _("Cannot use --restart with other arguments.");
  // The rules file reads and shows the rules of file events: anything but
  // the events to show and the output format would be ignored.
  if (audit_rules &&
      (groups || import_ || export_ || any_optional ||
       given(args.attr("dry_run")) || given(args.attr("no_restart"))))
    return _(
        "Cannot use --audit-rules with other arguments than --event-id and "
        "--json.");
  if (audit_rules && events) {
    py::object file_events =
        vigil().attr("TovikVigil").attr("_TovikVigil__special_events");
    for (py::handle event_id : args.attr("event_id"))
      if (!file_events.contains(event_id))
        return _(
            "Cannot use --audit-rules with other events than the file events "
            "modifying-file, modifying-directory and file-opened.");
  }
  // Both say how a change is made: without one they would be ignored.
  const bool change = any_optional || import_;
  if (given(args.attr("dry_run")) && !change)
    return _(
        "Cannot use --dry-run without --enable, --disable, --properties, "
        "--priority, --facility or --import.");
  if (given(args.attr("no_restart")) && !change)
    return _(
        "Cannot use --no-restart without --enable, --disable, --properties, "
        "--priority, --facility or --import.");
  // An export is the configuration manager's file, not a report.
  if (given(args.attr("json")) && export_)
    return _(
        "Cannot use --json with --export: use --export - to read the "
        "configuration.");
  if (given(args.attr("enable")) && given(args.attr("disable")))
    return _("Cannot use --enable and --disable arguments at the same time.");
  if (events && groups && !any_optional)
    return _(
        "Cannot simultaneously use --event-id and --group-id without "
        "additional arguments.");
  if (any_optional && !events && !groups)
    return _("EVENT_ID or GROUP_ID not specified.") + py::str(" ") +
           _("Specify EVENT_ID using -E (or GROUP_ID using -G) to modify its "
             "configuration.");
  if ((events || groups) && (import_ || export_))
    return _(
        "Cannot import or export configuration while using --event-id or "
        "--group-id argument.");
  if (import_ && export_)
    return _("Cannot use --import and --export arguments at the same time.");
  return py::none();
}

void run() {
  py::module_ self = this_module();
  py::object parser = self.attr("create_argument_parser")();
  // argcomplete's own test for a request of the shell's completion
  // function: only then is the completion machinery loaded at all. It
  // answers and ends the process.
  if (py::module_::import("os").attr("environ").contains("_ARGCOMPLETE"))
    py::module_::import("tovik_vigil.completion").attr("autocomplete")(parser);
  py::object args = parser.attr("parse_args")();

  if (given(args.attr("help"))) {
    // Through the run's writer, as every other text: a failed write ends
    // as theirs do, with one line and no traceback.
    vigil().attr("_write_out")(parser.attr("format_help")());
    exit_with(0);
  }
  if (given(args.attr("version"))) {
    print_line(py::str("tovik-vigil " TOVIK_VIGIL_VERSION));
    exit_with(0);
  }
  const bool json = given(args.attr("json"));
  if (py::module_::import("os").attr("geteuid")().cast<long>() != 0) {
    // Standard output holds nothing but the document with --json.
    if (json)
      vigil().attr("_print_error_line")(_("Run the utility as superuser."));
    else
      print_line(_("Run the utility as superuser."));
    exit_with(1);
  }

  // Any of the options that change events.
  py::object any_optional_args = args.attr("facility");
  for (const char* field : {"enable", "disable", "properties", "priority"}) {
    py::object value = args.attr(field);
    if (given(value)) {
      any_optional_args = value;
      break;
    }
  }
  const bool any_optional = given(any_optional_args);

  py::object failure = first_cross_check_failure(args, any_optional);
  if (!failure.is_none()) {
    parser.attr("error")(failure);
    throw std::logic_error("parser.error returned");
  }

  // Nothing asked for but the output format: the listing of all groups.
  const bool list_all = nothing_but_the_format(args);

  // What the run reports with --json: the check, the listing, the view of
  // events, or else the report of a change.
  const bool change =
      any_optional || given(args.attr("import")) || given(args.attr("restart"));
  const char* document = "change";
  if (given(args.attr("check_config")))
    document = "check";
  else if (given(args.attr("audit_rules")))
    document = "audit-rules";
  else if (list_all || (!change && given(args.attr("group_id"))))
    document = "listing";
  else if (!change && given(args.attr("event_id")))
    document = "view";
  const bool dry_run = given(args.attr("dry_run"));
  vigil().attr("_start_recording")(json, dry_run, document);

  // A class-level check: building the object would read the description
  // tables, and a broken registry would end the run before anything is
  // reported.
  if (given(args.attr("check_config"))) {
    int problems = self.attr("TovikVigil").attr("check_config")().cast<int>();
    exit_with(problems == 0 ? 0 : 1);
  }

  // The restart alone, as a change ends with it, under the lock of the
  // changing runs: not half-way through another run's change.
  if (given(args.attr("restart"))) {
    if (!lock_for_change()) exit_with(1);
    self.attr("TovikVigil").attr("restart_now")();
    exit_with(0);
  }

  // The object cleans the two lists in place of unknown identifiers; from
  // here on they are read as they stand after that.
  py::object events =
      self.attr("TovikVigil")(py::arg("event_id_list") = args.attr("event_id"),
                              py::arg("group_id_list") = args.attr("group_id"));

  if (list_all) {
    events.attr("show_all_groups")();
    exit_with(0);
  }
  // It reads only: no lock, and nothing to restart.
  if (given(args.attr("audit_rules"))) {
    events.attr("show_audit_rules")();
    exit_with(0);
  }

  const bool event_ids = given(args.attr("event_id"));
  const bool group_ids = given(args.attr("group_id"));
  py::object properties = args.attr("properties");
  if (given(properties) && group_ids) {
    vigil().attr("_refusal")(
        _("Cannot use --properties argument to modify event groups."));
    exit_with(1);
  }

  // A run that changes something holds the lock of the changing runs from
  // before its first read of the configuration to after the restart: two
  // runs at once would each write back what they read, and the last would
  // undo the other's change, or restart the daemons half-way through it.
  // The object's construction before reads only the registry's lists of
  // identifiers and descriptions, which no run changes. A dry run changes
  // nothing and writes nothing, the lock file included.
  const bool changes =
      (event_ids || group_ids) ? any_optional : given(args.attr("import"));
  if (changes && !dry_run && !lock_for_change()) exit_with(1);

  if (!event_ids && !group_ids) {
    if (given(args.attr("import"))) {
      events.attr("import_config")(args.attr("import"));
    } else if (given(args.attr("export"))) {
      events.attr("export_config")(args.attr("export"));
      exit_with(0);
    }
  } else {
    if (given(properties)) {
      events.attr("set_properties")(properties[py::int_(0)],
                                    properties[py::int_(1)],
                                    properties[py::int_(2)]);
    }
    if (given(args.attr("priority")))
      events.attr("set_priority")(args.attr("priority"));
    if (given(args.attr("facility")))
      events.attr("set_facility")(args.attr("facility"));
    if (given(args.attr("enable")))
      events.attr("enable")();
    else if (given(args.attr("disable")))
      events.attr("disable")();

    if (event_ids && !any_optional)
      events.attr("show_events")();
    else if (group_ids && !any_optional)
      events.attr("show_groups")();
  }
  // --no-restart: left out, and owed until a restart succeeds.
  if (given(args.attr("no_restart")))
    events.attr("restart_daemons")(false);
  else
    events.attr("restart_daemons")();
}

void main_entry() {
  try {
    vigil().attr("_handle_signals")();
    run();
    // A signal that came during the last call of C++ code is raised here,
    // not at the caller's next line.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  } catch (py::error_already_set& e) {
    // Ctrl-C, SIGTERM or SIGHUP: one line on what stays changed, no
    // traceback.
    if (e.matches(PyExc_KeyboardInterrupt))
      exit_with(vigil().attr("_interrupted")().cast<int>());
    // A failure with the host's report: what was written before it still
    // goes out first, and a reader that went away leaves no second report
    // at exit. An exit of the run has done that already.
    if (!e.matches(PyExc_SystemExit)) {
      try {
        end_of_run(1, false);
      } catch (py::error_already_set&) {
        // The failure caught is the one to report.
      }
    }
    throw;
  }
  int status = end_of_run(0);
  if (status != 0) exit_with(status);
}

}  // namespace

PYBIND11_MODULE(main, m) {
  m.doc() = "Command-line entry of tovik-vigil.";
  m.attr("TovikVigil") =
      py::module_::import("tovik_vigil.vigil").attr("TovikVigil");
  m.attr("create_argument_parser") =
      py::module_::import("tovik_vigil.arg_parser")
          .attr("create_argument_parser");

  // TOVIK_VIGIL_LOCALEDIR: where the build installs the catalogues.
  py::module_ gettext = py::module_::import("gettext");
  gettext.attr("bindtextdomain")("tovik_vigil", TOVIK_VIGIL_LOCALEDIR);
  gettext.attr("textdomain")("tovik_vigil");
  m.attr("_") = gettext.attr("gettext");

  m.def("main", &main_entry, "Runs the utility on the process's command line.");
}
