"""tovik-vigil: administration of the security events of syslog-ng-mod-tovik.

The work is done by two extension modules: ``tovik_vigil.main`` (the
command-line entry) and ``tovik_vigil.vigil`` (the class ``TovikVigil``).
"""
