// tovik_vigil.main: the command-line entry. It answers completion (loaded
// only then), help and the version, refuses anyone but the superuser,
// checks the options against the option rules (arg_parser.OPTION_RULES),
// takes the lock of a run that may change something, and drives the one
// TovikVigil object of the run.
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

// Ends the run, once (the document of --json, the trail) and gives the
// status to end with, which the administration module decides from what
// the run noted. `failure`: the exception that ended the run, or None.
int end_of_run(py::handle failure = py::none()) {
  return vigil().attr("_end_of_run")(failure).cast<int>();
}

// Ends the process here, with the status of the run.
[[noreturn]] void end_run() {
  py::module_::import("sys").attr("exit")(end_of_run());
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

// The fields of the parsed command line that are given.
py::frozenset given_fields(py::handle args) {
  py::set fields;
  py::dict options = py::module_::import("builtins").attr("vars")(args);
  for (auto option : options)
    if (given(option.second)) fields.add(option.first);
  return py::frozenset(fields);
}

// The refusal of the first rule of arg_parser.OPTION_RULES that the parsed
// command line `args` breaks, translated: among the rules of the command
// line, or with `after_identifiers` among those checked once the object has
// dropped the identifiers that the registry does not know. None when none
// is broken.
py::object broken_rule_refusal(py::handle args, bool after_identifiers) {
  py::module_ rules = py::module_::import("tovik_vigil.arg_parser");
  py::object rule = rules.attr("broken_rule")(
      given_fields(args), after_identifiers, args,
      vigil().attr("TovikVigil").attr("_TovikVigil__special_events"));
  if (rule.is_none()) return rule;
  return rules.attr("refusal")(rule);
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
    end_run();
  }
  if (given(args.attr("version"))) {
    print_line(py::str("tovik-vigil " TOVIK_VIGIL_VERSION));
    end_run();
  }
  const bool json = given(args.attr("json"));
  if (py::module_::import("os").attr("geteuid")().cast<long>() != 0) {
    // Standard output holds nothing but the document with --json.
    if (json)
      vigil().attr("_print_error_line")(_("Run the utility as superuser."));
    else
      print_line(_("Run the utility as superuser."));
    vigil().attr("_refused_superuser")();
    end_run();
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

  py::object failure = broken_rule_refusal(args, false);
  if (!failure.is_none()) {
    parser.attr("error")(failure);
    throw std::logic_error("parser.error returned");
  }

  // Nothing asked for but the output format: the listing of all groups.
  const bool list_all = nothing_but_the_format(args);

  // What the run reports with --json: the check, the rules file, the view
  // of events (and groups, with --show-config), the listing, or else the
  // report of a change.
  const bool change =
      any_optional || given(args.attr("import")) || given(args.attr("restart"));
  const char* document = "change";
  if (given(args.attr("check_config")))
    document = "check";
  else if (given(args.attr("audit_rules")))
    document = "audit-rules";
  else if (given(args.attr("show_config")))
    document = "view";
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
    self.attr("TovikVigil").attr("check_config")();
    end_run();
  }

  // The restart alone, as a change ends with it, under the lock of the
  // changing runs: not half-way through another run's change.
  if (given(args.attr("restart"))) {
    if (lock_for_change()) self.attr("TovikVigil").attr("restart_now")();
    end_run();
  }

  // A run that may change something holds the lock of the changing runs
  // from before its first call of the registry to after the restart: two
  // runs at once would each write back what they read (a registry may read
  // its whole state at its first call and write all of it back at a
  // change), and the last would undo the other's change, or restart the
  // daemons half-way through it. Which identifiers the registry knows is
  // not known before that call: -E and -G count as given here. The
  // properties of groups alone change nothing: they are refused, or name no
  // group the registry knows. A dry run changes nothing and writes nothing,
  // the lock file included.
  const bool ids = given(args.attr("event_id")) || given(args.attr("group_id"));
  const bool groups_properties_alone = given(args.attr("properties")) &&
                                       given(args.attr("group_id")) &&
                                       !given(args.attr("event_id"));
  const bool may_change = ids ? any_optional && !groups_properties_alone
                              : given(args.attr("import"));
  if (may_change && !dry_run && !lock_for_change()) end_run();

  // The object cleans the two lists in place of unknown identifiers; from
  // here on they are read as they stand after that.
  py::object events =
      self.attr("TovikVigil")(py::arg("event_id_list") = args.attr("event_id"),
                              py::arg("group_id_list") = args.attr("group_id"));

  if (list_all) {
    events.attr("show_all_groups")();
    end_run();
  }
  // It reads only: no lock, and nothing to restart.
  if (given(args.attr("audit_rules"))) {
    events.attr("show_audit_rules")();
    end_run();
  }

  const bool event_ids = given(args.attr("event_id"));
  const bool group_ids = given(args.attr("group_id"));
  // It reads only, as the view does; identifiers that the registry does not
  // know count as not given here too.
  if (given(args.attr("show_config"))) {
    if (event_ids || group_ids) events.attr("show_config")();
    end_run();
  }
  py::object properties = args.attr("properties");
  py::object refusal = broken_rule_refusal(args, true);
  if (!refusal.is_none()) {
    vigil().attr("_refuse_group_properties")(refusal);
    end_run();
  }

  if (!event_ids && !group_ids) {
    if (given(args.attr("import"))) {
      events.attr("import_config")(args.attr("import"));
    } else if (given(args.attr("export"))) {
      events.attr("export_config")(args.attr("export"));
      end_run();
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
    if (e.matches(PyExc_KeyboardInterrupt)) {
      vigil().attr("_interrupted")();
      end_run();
    }
    // A failure with the host's report: what was written before it still
    // goes out first (with --json, the report of a change says the failure
    // too), and a reader that went away leaves no second report at exit.
    // An exit of the run has done that already.
    if (!e.matches(PyExc_SystemExit)) {
      try {
        end_of_run(e.value());
      } catch (py::error_already_set&) {
        // The failure caught is the one to report.
      }
    }
    throw;
  }
  int status = end_of_run();
  if (status != 0) py::module_::import("sys").attr("exit")(status);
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
