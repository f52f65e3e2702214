"""The command-line parser of tovik-vigil, and the rules of its options.

argparse, because argcomplete completes argparse parsers. Help and the
version are ordinary flags: the entry point answers them itself, before the
superuser check. OPTION_RULES is the one table of the options that a
command line cannot hold together: the entry point checks a command line
against it, and completion offers only the options that can still pass it.

Nothing of completion is here: tovik_vigil.completion, loaded only for a TAB
of the shell, gives the parser's options their completers. This module
imports nothing of the package.
"""
import argparse
import gettext
import os
import sys

DOMAIN = "tovik_vigil"

# The canonical names of syslog-ng's priorities and facilities, completed for
# --priority and --facility. The values themselves are not checked here:
# syslog-ng also takes their aliases and any letter case.
PRIORITIES = ("emerg", "alert", "crit", "err", "warning", "notice", "info",
              "debug")
FACILITIES = ("kern", "user", "mail", "daemon", "auth", "syslog", "lpr",
              "news", "uucp", "cron", "authpriv", "ftp", "ntp", "security",
              "console", "solaris-cron", *(f"local{n}" for n in range(8)))
# The other names that syslog-ng takes for them (none for facilities):
# --check-config accepts them too, in any letter case, as syslog-ng does;
# completion offers the canonical names only.
PRIORITY_ALIASES = ("emergency", "panic", "critical", "error", "warn",
                    "informational")
FACILITY_ALIASES = ()


_translation = None


def _(message):
    """The message's translation in our domain. The catalogue is looked up
    once, at the first message: dgettext() would look for the file again at
    every call, and the parser has a dozen texts."""
    global _translation
    if _translation is None:
        _translation = gettext.translation(
            DOMAIN, gettext.bindtextdomain(DOMAIN), fallback=True)
    return _translation.gettext(message)


def N_(message):
    """Marks a catalogue key that is translated where it is used."""
    return message


def N_plural(singular, plural):
    """Marks a catalogue key with a plural form, translated where used."""
    return singular, plural


# argparse translates its own texts with gettext in the current domain, which
# the entry point makes "tovik_vigil". These are the ones that this parser can
# show, listed so that they are extracted into the catalogue with ours.
ARGPARSE_TEXTS = (
    N_("usage: "),
    N_("options"),
    N_("%(prog)s: error: %(message)s\n"),
    N_("argument %(argument_name)s: %(message)s"),
    N_("unrecognized arguments: %s"),
    N_("ambiguous option: %(option)s could match %(matches)s"),
    N_("ignored explicit argument %r"),
    N_("expected one argument"),
    N_("expected at least one argument"),
    N_plural("expected %s argument", "expected %s arguments"),
)


class Rule:
    """One rule of the options: a command line breaks it when it gives a
    field of every set of `together` and none of `unless`. `message` holds
    the catalogue keys of the refusal, said translated and joined by one
    blank. The entry point checks the rules of the command line before it
    builds the administration object (a usage error, status 2), and those
    marked `after_identifiers` once the object has dropped the identifiers
    that the registry does not know (a refusal, status 1)."""

    __slots__ = ("together", "unless", "message", "after_identifiers", "values")

    def __init__(self, together, message, unless=(), after_identifiers=False, values=None):
        self.together = together
        self.unless = unless
        self.message = message
        self.after_identifiers = after_identifiers
        # For a rule that the values decide too: values(args, file_events)
        # is true when the parsed command line `args` breaks it, the file
        # events being `file_events`.
        self.values = values

    def broken_by(self, given, args=None, file_events=()):
        """True when the set of given fields `given` breaks the rule, with
        the parsed command line `args` where the values decide too; without
        `args` such a rule is taken as kept (completion offers only values
        that keep it)."""
        if not (all(not given.isdisjoint(fields) for fields in self.together)
                and given.isdisjoint(self.unless)):
            return False
        return self.values is None or (args is not None and self.values(args, file_events))


# The fields of the options that change events.
CHANGES = ("enable", "disable", "properties", "priority", "facility")

# The rules of the options, in the order in which the entry point checks
# them: the first rule that a command line breaks is reported. Completion
# reads the same rules: it offers no option after which no command line
# could pass them. The help and the version are answered before any rule
# is checked; they stand in the first two rules for completion alone,
# which offers nothing but --json beside --check-config and --restart.
OPTION_RULES = (
    # The check reads the whole configuration and changes nothing: an
    # option beside it would be ignored or would change what it checks.
    Rule(together=(("check_config",),
                   ("event_id", "group_id", "import", "export", *CHANGES, "show_config",
                    "audit_rules", "help", "version")),
         message=(N_("Cannot use --check-config with other arguments."),)),
    # The restart alone: beside a change it would come twice, beside
    # anything else it would be ignored. Only the output format goes with it.
    Rule(together=(("restart",),
                   ("event_id", "group_id", "import", "export", *CHANGES, "show_config",
                    "check_config", "audit_rules", "dry_run", "no_restart", "help", "version")),
         message=(N_("Cannot use --restart with other arguments."),)),
    # The rules file reads and shows the rules of file events: anything but
    # the events to show and the output format would be ignored.
    Rule(together=(("audit_rules",),
                   ("group_id", "import", "export", *CHANGES, "show_config", "dry_run",
                    "no_restart", "help", "version")),
         message=(N_("Cannot use --audit-rules with other arguments than --event-id and "
                     "--json."),)),
    Rule(together=(("audit_rules",), ("event_id",)),
         values=lambda args, file_events: any(i not in file_events for i in args.event_id),
         message=(N_("Cannot use --audit-rules with other events than the file events "
                     "modifying-file, modifying-directory and file-opened."),)),
    # The configuration view of events and of the events of groups reads
    # and changes nothing: anything but what to show and the output format
    # would be ignored, and without events or groups it has nothing to show.
    Rule(together=(("show_config",),
                   ("import", "export", *CHANGES, "dry_run", "no_restart", "help", "version")),
         message=(N_("Cannot use --show-config with other arguments than --event-id, "
                     "--group-id and --json."),)),
    Rule(together=(("show_config",),), unless=("event_id", "group_id"),
         message=(N_("Cannot use --show-config without --event-id or --group-id."),)),
    # Both say how a change is made: without one they would be ignored.
    Rule(together=(("dry_run",),), unless=(*CHANGES, "import"),
         message=(N_("Cannot use --dry-run without --enable, --disable, --properties, "
                     "--priority, --facility or --import."),)),
    Rule(together=(("no_restart",),), unless=(*CHANGES, "import"),
         message=(N_("Cannot use --no-restart without --enable, --disable, --properties, "
                     "--priority, --facility or --import."),)),
    # An export is the configuration manager's file, not a report.
    Rule(together=(("json",), ("export",)),
         message=(N_("Cannot use --json with --export: use --export - to read the "
                     "configuration."),)),
    Rule(together=(("enable",), ("disable",)),
         message=(N_("Cannot use --enable and --disable arguments at the same time."),)),
    Rule(together=(("event_id",), ("group_id",)), unless=(*CHANGES, "show_config"),
         message=(N_("Cannot simultaneously use --event-id and --group-id without "
                     "additional arguments."),)),
    Rule(together=(CHANGES,), unless=("event_id", "group_id"),
         message=(N_("EVENT_ID or GROUP_ID not specified."),
                  N_("Specify EVENT_ID using -E (or GROUP_ID using -G) to modify its "
                     "configuration."))),
    Rule(together=(("event_id", "group_id"), ("import", "export")),
         message=(N_("Cannot import or export configuration while using --event-id or "
                     "--group-id argument."),)),
    Rule(together=(("import",), ("export",)),
         message=(N_("Cannot use --import and --export arguments at the same time."),)),
    # The sections of the member events of a group differ. Checked on the
    # groups that the registry knows: -G of unknown groups alone names none.
    Rule(together=(("properties",), ("group_id",)), after_identifiers=True,
         message=(N_("Cannot use --properties argument to modify event groups."),)),
)


def broken_rule(given, after_identifiers=False, args=None, file_events=()):
    """The first rule of OPTION_RULES that the set of given fields `given`
    breaks (with the parsed command line `args` and the file events
    `file_events` for the rules that the values decide too), among those
    checked on the command line, or with `after_identifiers` among those
    checked once the identifiers are known; None when it breaks none."""
    for rule in OPTION_RULES:
        if (rule.after_identifiers == after_identifiers
                and rule.broken_by(given, args, file_events)):
            return rule
    return None


def refusal(rule):
    """The refusal of `rule`, translated."""
    return " ".join(_(key) for key in rule.message)


def _terminal_columns():
    """The width that argparse would take from shutil.get_terminal_size():
    $COLUMNS, else the width of the terminal on standard output, else 80.
    argparse imports shutil for it (and with it bz2, lzma...) whenever it
    makes a formatter, also when no help is shown: every run would pay."""
    try:
        columns = int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns or 80


class _HelpFormatter(argparse.HelpFormatter):
    """Wraps the description to the terminal like the option texts; the
    examples of the epilog keep their lines."""

    def __init__(self, prog, indent_increment=2, max_help_position=24, width=None):
        if width is None:
            width = _terminal_columns() - 2
        super().__init__(prog, indent_increment, max_help_position, width)

    @classmethod
    def of_width(cls, width):
        """A formatter class for one parser: the width is taken once, where
        argparse makes a formatter for every option it adds."""
        return lambda prog: cls(prog, width=width)

    def _fill_text(self, text, width, indent):
        if "\n" in text:
            return "".join(indent + line for line in text.splitlines(keepends=True))
        return super()._fill_text(text, width, indent)


def create_argument_parser():
    """Returns the parser; its record has the fields the entry point reads."""
    parser = argparse.ArgumentParser(
        prog="tovik-vigil",
        add_help=False,
        formatter_class=_HelpFormatter.of_width(_terminal_columns() - 2),
        description=_(
            "Administer the security events of the syslog-ng module: list "
            "groups and events, show an event's configuration, enable and "
            "disable events and groups, set their syslog priority, facility "
            "and other parameters, import and export the configuration."
        ),
        epilog=_(
            "Started with no argument, it lists every group with the state "
            "of each event.\n"
            "Examples:\n"
            "  tovik-vigil -G files                  show the group's events\n"
            "  tovik-vigil -E file-opened            show an event's configuration\n"
            "  tovik-vigil -G files --enable         enable every event of a group\n"
            "  tovik-vigil -E file-opened --priority notice\n"
            "  tovik-vigil -E file-opened --properties '' paths '[\"/etc/passwd\"]'\n"
            "  tovik-vigil --export /root/events.conf\n"
            "  tovik-vigil --import /root/events.conf\n"
            "  tovik-vigil --export - | diff /root/events.conf -\n"
            "  tovik-vigil -G files --enable --dry-run --json"
        ),
    )
    parser.add_argument(
        "-h", "--help", action="store_true", dest="help",
        help=_("show this help message and exit"),
    )
    parser.add_argument(
        "-V", "--version", action="store_true", dest="version",
        help=_("show the version and exit"),
    )
    parser.add_argument(
        "-E", "--event-id", nargs="+", action="extend", dest="event_id",
        metavar="EVENT_ID",
        help=_("events to show or change, for example: -E file-opened "
               "modifying-file; may be repeated"),
    )
    parser.add_argument(
        "-G", "--group-id", nargs="+", action="extend", dest="group_id",
        metavar="GROUP_ID",
        help=_("groups to show or change, for example: -G files; "
               "may be repeated"),
    )
    parser.add_argument(
        "--enable", action="store_true",
        help=_("enable the given events and every event of the given groups, "
               "for example: -G files --enable"),
    )
    parser.add_argument(
        "--disable", action="store_true",
        help=_("disable the given events and every event of the given groups, "
               "for example: -E file-opened --disable"),
    )
    parser.add_argument(
        "--properties", nargs=3, metavar=("SECTION", "PARAMETER", "VALUE"),
        help=_("set PARAMETER of SECTION ('' for the top level) of the given "
               "events to VALUE, a JSON text, for example: "
               "-E modifying-file --properties '' paths '[\"/etc/passwd\"]'"),
    )
    parser.add_argument(
        "--priority", metavar="PRIORITY",
        help=_("set the syslog priority of the given events and groups, "
               "for example: -G files --priority warning"),
    )
    parser.add_argument(
        "--facility", metavar="FACILITY",
        help=_("set the syslog facility of the given events and groups, "
               "for example: -E file-opened --facility auth"),
    )
    parser.add_argument(
        "--import", dest="import", metavar="FILE",
        help=_("import the whole event configuration from FILE (- for standard "
               "input), for example: --import /root/events.conf"),
    )
    parser.add_argument(
        "--export", dest="export", metavar="FILE",
        help=_("export the whole event configuration to FILE (- for standard "
               "output), for example: --export /root/events.conf"),
    )
    parser.add_argument(
        "--show-config", action="store_true", dest="show_config",
        help=_("show the configuration of the given events and of every event of "
               "the given groups, each once, changing nothing; goes with no other "
               "option but -E, -G and --json, for example: -G files --show-config"),
    )
    parser.add_argument(
        "--check-config", action="store_true", dest="check_config",
        help=_("check the whole event configuration and report every problem, "
               "changing nothing; goes with no other option but --json, for "
               "example: --check-config"),
    )
    parser.add_argument(
        "--audit-rules", action="store_true", dest="audit_rules",
        help=_("print the audit rules stored for the file events (with -E: "
               "for those) as the rules file that auditd loads, changing "
               "nothing; goes with no other option but -E and --json, for "
               "example: -E file-opened --audit-rules"),
    )
    parser.add_argument(
        "--json", action="store_true", dest="json",
        help=_("print the result as one JSON document (for scripts), for "
               "example: -G files --enable --json"),
    )
    parser.add_argument(
        "--dry-run", action="store_true", dest="dry_run",
        help=_("check a change and say what it would change, changing and "
               "restarting nothing, for example: -G files --enable --dry-run"),
    )
    parser.add_argument(
        "--no-restart", action="store_true", dest="no_restart",
        help=_("make a change without restarting syslog-ng and auditd; "
               "the restart is owed until one succeeds, for example: "
               "-G files --enable --no-restart"),
    )
    parser.add_argument(
        "--restart", action="store_true", dest="restart",
        help=_("restart syslog-ng and auditd, as a change does, and nothing "
               "else, for example: --restart"),
    )
    return parser
