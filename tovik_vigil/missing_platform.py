"""The one-line report for a platform module that is not installed.

``tovik_vigil.vigil`` binds the registry ``tovik_events`` and the
configuration manager when it is loaded; without syslog-ng-mod-tovik that
fails before any message of the utility can be translated by its modules.
Imported only then, by the launcher and ``python3 -m tovik_vigil``.
"""
import gettext
import sys

DOMAIN = "tovik_vigil"
# Where the extension modules bind the domain.
LOCALE_DIR = "/usr/share/locale"

# The module names that an import of the platform modules may miss, and the
# module that the report names for each.
PLATFORM_MODULES = {
    "tovik_events": "tovik_events",
    "tovik_event_config_manager": "tovik_event_config_manager.config_manager",
    "tovik_event_config_manager.config_manager":
        "tovik_event_config_manager.config_manager",
}


def _(message):
    return gettext.dgettext(DOMAIN, message)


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


def exit_if_missing(error):
    """Ends the process with status 1 and one line on standard error when
    the ImportError `error` comes from a platform module that is not
    installed; returns for any other failure, which keeps its traceback."""
    cause = _first_cause(error)
    if not isinstance(cause, ModuleNotFoundError) or cause.name not in PLATFORM_MODULES:
        return
    gettext.bindtextdomain(DOMAIN, LOCALE_DIR)
    print(_("Module {module} not found: it is provided by the package "
            "syslog-ng-mod-tovik.").format(module=PLATFORM_MODULES[cause.name]),
          file=sys.stderr)
    sys.exit(1)
