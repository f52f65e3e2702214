"""The command-line parser of tovik-vigil.

argparse, because argcomplete completes argparse parsers. Help and the
version are ordinary flags: the entry point answers them itself, before the
superuser check. The completers: event and group IDs from the registry (less
those already on the command line), syslog-ng's priority and facility names,
the section and parameter names of the events' configuration for
--properties, and file names for --import and --export.

argcomplete itself is not imported here: the completers are small functions
that import what they use when they are called, and only a TAB of the shell
loads the completion machinery (tovik_vigil.completion).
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


def _registry_completer(query, dest):
    """A completer with the IDs that the registry operation `query` lists,
    less those that the option `dest` already holds on the command line;
    after --audit-rules, the file events only. The registry is imported and
    asked only when a completion needs it."""

    def complete(parsed_args=None, **kwargs):
        import tovik_events

        given = set(getattr(parsed_args, dest, None) or ())
        ids = [i for i in getattr(tovik_events, query)() if i not in given]
        if getattr(parsed_args, "audit_rules", False):
            from tovik_vigil.vigil import TovikVigil

            ids = [i for i in ids if i in TovikVigil._TovikVigil__special_events]
        return ids

    return complete


def _names(names):
    """A completer with the fixed `names`."""

    def complete(**kwargs):
        return list(names)

    return complete


def _file_names(prefix, **kwargs):
    """The file and directory names that begin with `prefix`, as bash
    completes them, and "-" (standard input or output) where nothing is
    typed yet."""
    from argcomplete.completers import FilesCompleter

    names = FilesCompleter()(prefix, **kwargs)
    return ["-", *names] if prefix == "" else names


def _properties_names(action, parser, parsed_args, **kwargs):
    """The section names for SECTION and the parameter names for PARAMETER
    of --properties, from the configuration of the events given with -E."""
    from tovik_vigil import completion

    return completion.properties_names(action, parser, parsed_args)


class AllBut(frozenset):
    """Every other field but these."""


# The options that one command line cannot hold together, by field: beside
# each, the fields that the entry point refuses with it (AllBut: every
# other option but those named). Read both ways: completion offers no
# option that one already on the line rules out. An option without an entry
# goes with every other.
CHANGES = ("enable", "disable", "properties", "priority", "facility")
CONFLICTS = {
    "check_config": AllBut({"json"}),
    "restart": AllBut({"json"}),
    "audit_rules": AllBut({"json", "event_id"}),
    "import": ("event_id", "group_id", "export", *CHANGES),
    "export": ("event_id", "group_id", "json", "dry_run", "no_restart", *CHANGES),
    "enable": ("disable",),
    "properties": ("group_id",),
}


def conflicts(field, other):
    """True when the options of the fields `field` and `other` cannot be
    given together."""
    for a, b in ((field, other), (other, field)):
        ruled_out = CONFLICTS.get(a, ())
        if isinstance(ruled_out, AllBut):
            if b not in ruled_out:
                return True
        elif b in ruled_out:
            return True
    return False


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
    ).completer = _registry_completer("get_event_ids", "event_id")
    parser.add_argument(
        "-G", "--group-id", nargs="+", action="extend", dest="group_id",
        metavar="GROUP_ID",
        help=_("groups to show or change, for example: -G files; "
               "may be repeated"),
    ).completer = _registry_completer("get_group_ids", "group_id")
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
    ).completer = _properties_names
    parser.add_argument(
        "--priority", metavar="PRIORITY",
        help=_("set the syslog priority of the given events and groups, "
               "for example: -G files --priority warning"),
    ).completer = _names(PRIORITIES)
    parser.add_argument(
        "--facility", metavar="FACILITY",
        help=_("set the syslog facility of the given events and groups, "
               "for example: -E file-opened --facility auth"),
    ).completer = _names(FACILITIES)
    parser.add_argument(
        "--import", dest="import", metavar="FILE",
        help=_("import the whole event configuration from FILE (- for standard "
               "input), for example: --import /root/events.conf"),
    ).completer = _file_names
    parser.add_argument(
        "--export", dest="export", metavar="FILE",
        help=_("export the whole event configuration to FILE (- for standard "
               "output), for example: --export /root/events.conf"),
    ).completer = _file_names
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
