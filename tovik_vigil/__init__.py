"""tovik-vigil: administration of the security events of syslog-ng-mod-tovik.

The work is done by two extension modules: ``tovik_vigil.main`` (the
command-line entry) and ``tovik_vigil.vigil`` (the class ``TovikVigil``).

``tovik_vigil.vigil`` binds the registry ``tovik_events`` and the
configuration manager when it is loaded; without syslog-ng-mod-tovik that
fails before any message of the utility can be translated by its modules.
The launcher and ``python3 -m tovik_vigil`` then call
``exit_if_platform_missing``, which answers the help and the version all
the same and reports the missing module for anything else; they end a run
of the utility with ``run_and_exit``.

Importing the package first makes Ctrl-C, SIGTERM and SIGHUP end the process
at once and quietly, with 128 + the signal's number, where their handlers
are still the interpreter's own (not ignored, as nohup leaves SIGHUP, nor
set by the program) and the session is not interactive: the start of a run
(``python3 -m tovik_vigil``, the stand-ins of a test world) is then never
cut short by a traceback. The entry point takes the signals over when the
run starts.
"""
import _signal
import posix
import sys

if not (sys.flags.interactive or hasattr(sys, "ps1")):
    for _number, _default in ((_signal.SIGINT, _signal.default_int_handler),
                              (_signal.SIGTERM, _signal.SIG_DFL),
                              (_signal.SIGHUP, _signal.SIG_DFL)):
        if _signal.getsignal(_number) == _default:
            _signal.signal(_number, lambda number, frame: posix._exit(128 + number))

_DOMAIN = "tovik_vigil"
# Where the build installs the catalogues, and the extension modules bind
# the domain (filled in by the build).
_LOCALE_DIR = "@TOVIK_VIGIL_LOCALEDIR@"
# The version that the entry prints (filled in by the build).
_VERSION = "@PROJECT_VERSION@"

# The module names that an import of the platform modules may miss, and the
# module that the report names for each.
_PLATFORM_MODULES = {
    "tovik_events": "tovik_events",
    "tovik_event_config_manager": "tovik_event_config_manager.config_manager",
    "tovik_event_config_manager.config_manager":
        "tovik_event_config_manager.config_manager",
}


def _(message):
    import gettext

    return gettext.dgettext(_DOMAIN, message)


def _first_cause(error):
    """The exception at the start of the chain that ended in `error`."""
    seen = set()
    while id(error) not in seen:
        seen.add(id(error))
        cause = error.__cause__ or error.__context__
        if cause is None:
            break
        error = cause
    return error


class _NotParsed(Exception):
    """The command line does not parse."""


def _exit_if_help_or_version():
    """Answers the help or the version as the entry does, the same bytes,
    when the command line asks for one of them and parses; returns
    otherwise. The parser needs no platform module."""
    import gettext

    from tovik_vigil import arg_parser

    # As the entry binds it: argparse translates its own texts in the
    # current domain.
    gettext.bindtextdomain(_DOMAIN, _LOCALE_DIR)
    gettext.textdomain(_DOMAIN)
    parser = arg_parser.create_argument_parser()

    def not_parsed(message):
        raise _NotParsed(message)

    # A usage error is not answered here: the report of the missing module
    # says what the run lacks.
    parser.error = not_parsed
    try:
        args = parser.parse_args()
    except _NotParsed:
        return
    # What the entry's writer makes of a character that the locale's
    # charset cannot take: a backslash escape, not an error.
    reconfigure = getattr(sys.stdout, "reconfigure", None)
    if reconfigure is not None:
        reconfigure(errors="backslashreplace")
    if args.help:
        _write_answer(parser.format_help())
    elif args.version:
        _write_answer(f"tovik-vigil {_VERSION}\n")
    else:
        return
    sys.exit(0)


def _write_answer(text):
    """Writes `text` on standard output as the entry's writer does: a reader
    that went away is no error; a write that fails otherwise (a full device)
    is one line on standard error and status 1. Either way standard output
    then points at /dev/null, so that the exit does not fail at it again."""
    import errno
    import os

    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as error:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
        sys.stdout.flush()
        if error.errno != errno.EPIPE:
            print(_("Cannot write to standard output") + ": " + error.strerror,
                  file=sys.stderr)
            sys.exit(1)


def exit_if_platform_missing(error):
    """When the ImportError `error` comes from a platform module that is not
    installed: answers the help and the version (status 0), or else ends
    the process with status 1 and one line on standard error. Returns for
    any other failure, which keeps its traceback."""
    cause = _first_cause(error)
    if not isinstance(cause, ModuleNotFoundError) or cause.name not in _PLATFORM_MODULES:
        return
    _exit_if_help_or_version()
    import gettext

    gettext.bindtextdomain(_DOMAIN, _LOCALE_DIR)
    print(_("Module {module} not found: it is provided by the package "
            "syslog-ng-mod-tovik.").format(module=_PLATFORM_MODULES[cause.name]),
          file=sys.stderr)
    sys.exit(1)


def _exit_status(code):
    """The exit status of SystemExit(`code`) when the interpreter's own exit
    gives it without writing anything, else None."""
    if code is None:
        return 0
    if isinstance(code, int):
        return code
    return None


def run_and_exit(main):
    """Runs `main` and ends the process with its status (0 when it returns,
    the code of the SystemExit that it raises), as the interpreter's own
    exit would: the exit handlers run and standard output and error are
    flushed. What is left out is the interpreter's teardown, which frees
    every module and object one by one: about a tenth of a run of the
    utility, for nothing that anybody sees. Where that teardown could
    matter, the interpreter's own exit ends the run instead: another thread
    still running (the exit waits for it), a stream that fails to flush (the
    exit reports it), a SystemExit with a message. Any other exception
    propagates as usual, with its traceback."""
    try:
        main()
        status = 0
    except SystemExit as stop:
        status = _exit_status(stop.code)
        if status is None:
            raise
    threading = sys.modules.get("threading")
    if threading is not None and threading.active_count() > 1:
        sys.exit(status)
    import atexit
    import os

    # What the interpreter's exit does before its teardown, in its order.
    atexit._run_exitfuncs()
    for stream in (sys.stdout, sys.stderr):
        try:
            if stream is not None:
                stream.flush()
        except (OSError, ValueError):
            sys.exit(status)
    os._exit(status & 0xFF)
