"""The command-line parser of tovik-vigil.

argparse, because argcomplete completes argparse parsers. Help is an ordinary
flag: the entry point answers it itself, before the superuser check.
"""
import argparse
import gettext

DOMAIN = "tovik_vigil"


def _(message):
    return gettext.dgettext(DOMAIN, message)


def create_argument_parser():
    """Returns the parser; its record has the fields the entry point reads."""
    parser = argparse.ArgumentParser(
        prog="tovik-vigil",
        add_help=False,
        formatter_class=argparse.RawDescriptionHelpFormatter,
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
            "  tovik-vigil --import /root/events.conf"
        ),
    )
    parser.add_argument(
        "-h", "--help", action="store_true", dest="help",
        help=_("show this help message and exit"),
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
        help=_("import the whole event configuration from FILE, for example: "
               "--import /root/events.conf"),
    )
    parser.add_argument(
        "--export", dest="export", metavar="FILE",
        help=_("export the whole event configuration to FILE, for example: "
               "--export /root/events.conf"),
    )
    return parser
