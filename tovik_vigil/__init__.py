"""tovik-vigil: administration of the security events of syslog-ng-mod-tovik.

The work is done by two extension modules: ``tovik_vigil.main`` (the
command-line entry) and ``tovik_vigil.vigil`` (the class ``TovikVigil``).

``tovik_vigil.vigil`` binds the registry ``tovik_events`` and the
configuration manager when it is loaded; without syslog-ng-mod-tovik that
fails before any message of the utility can be translated by its modules.
The launcher and ``python3 -m tovik_vigil`` then call
``exit_if_platform_missing`` for a one-line report.
"""
import sys

_DOMAIN = "tovik_vigil"
# Where the build installs the catalogues, and the extension modules bind
# the domain (filled in by the build).
_LOCALE_DIR = "@TOVIK_VIGIL_LOCALEDIR@"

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


def exit_if_platform_missing(error):
    """Ends the process with status 1 and one line on standard error when
    the ImportError `error` comes from a platform module that is not
    installed; returns for any other failure, which keeps its traceback."""
    cause = _first_cause(error)
    if not isinstance(cause, ModuleNotFoundError) or cause.name not in _PLATFORM_MODULES:
        return
    import gettext

    gettext.bindtextdomain(_DOMAIN, _LOCALE_DIR)
    print(_("Module {module} not found: it is provided by the package "
            "syslog-ng-mod-tovik.").format(module=_PLATFORM_MODULES[cause.name]),
          file=sys.stderr)
    sys.exit(1)
