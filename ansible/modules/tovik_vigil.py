#!/usr/bin/python3
# -*- coding: utf-8 -*-
# Copyright: tovik-vigil maintainers
# GNU General Public License v2.0 or later (see COPYING)
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: tovik_vigil
short_description: Manage the security events of syslog-ng-mod-tovik
version_added: "1.0.0"
description:
  - Enables and disables security events and whole event groups, sets the
    syslog priority and facility of their messages and any parameter of
    their configuration, through the C(tovik-vigil) utility.
  - Reads the current state first (C(tovik-vigil --json)) and runs the
    utility only for what differs, so that a second run of the same task
    changes nothing and restarts nothing.
  - After a change syslog-ng and auditd are restarted once, at the end of
    the task. A restart that is still pending from an earlier run (one that
    failed, or one left for a handler) makes the task changed and is done.
  - In check mode the utility is asked what it would change
    (C(--dry-run)); nothing is changed.
options:
  events:
    description:
      - Event IDs to manage.
    type: list
    elements: str
    default: []
  groups:
    description:
      - Group IDs whose every event is managed, as the utility lists the
        group.
      - Not together with I(properties), which the utility sets on events
        only.
    type: list
    elements: str
    default: []
  state:
    description:
      - Whether the events, and every event of the groups, are enabled or
        disabled. Left as they are when not given.
    type: str
    choices: [enabled, disabled]
  priority:
    description:
      - The syslog priority of the events' messages (C(message-syslog-priority)),
        such as C(warning).
    type: str
  facility:
    description:
      - The syslog facility of the events' messages (C(message-syslog-facility)),
        such as C(authpriv).
    type: str
  properties:
    description:
      - Parameters of the events' configuration. A parameter whose value in
        the event's merged configuration (its defaults with the current
        configuration over them) equals I(value) is left alone. A mapping
        is merged over the defaults' mapping member by member, so the
        members that I(value) lacks keep the defaults' values; one that
        holds the members of I(value) with their values is left alone.
      - For the file events C(modifying-file), C(modifying-directory) and
        C(file-opened) the utility also turns the paths of a value into
        auditd rules.
    type: list
    elements: dict
    default: []
    suboptions:
      section:
        description:
          - The section of the parameter; empty for the event's top level.
        type: str
        default: ""
      parameter:
        description:
          - The parameter's name.
        type: str
        required: true
      value:
        description:
          - The value, any JSON value; the module writes it as JSON text.
            The utility takes a string, a list or a mapping and refuses
            numbers, booleans and null.
        type: raw
        required: true
  restart:
    description:
      - Restart syslog-ng and auditd once at the end of the task when it
        changed anything or a restart was pending.
      - With C(false) the utility leaves its restart-pending mark
        (C(--no-restart)) for a handler that runs this module with
        I(restart_now).
    type: bool
    default: true
  restart_now:
    description:
      - Only restart syslog-ng and auditd (C(tovik-vigil --restart)), for a
        handler. Always changed; not together with any other option but
        I(executable).
    type: bool
    default: false
extends_documentation_fragment:
  - action_common_attributes
  - tovik_vigil
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - Unknown event and group IDs fail the task, and so does a value that the
    utility refuses and a restart that fails, each with the utility's
    message. Changes made before a failed restart stay made, and the next
    run restarts.
seealso:
  - module: tovik_vigil_info
"""

EXAMPLES = r"""
- name: Failed logins are logged as warnings to authpriv
  tovik_vigil:
    events: [login-failed]
    state: enabled
    priority: warning
    facility: authpriv

- name: Every privileges event is enabled
  tovik_vigil:
    groups: [privileges]
    state: enabled

- name: The files watched for changes
  tovik_vigil:
    events: [modifying-file]
    properties:
      - parameter: paths
        value: [/etc/passwd, /etc/shadow]

- name: A change whose restart a handler does
  tovik_vigil:
    events: [user-logout]
    state: disabled
    restart: false
  notify: Restart the event daemons

# The handler:
- name: Restart the event daemons
  tovik_vigil:
    restart_now: true
"""

RETURN = r"""
changes:
  description:
    - What the task changed, or in check mode would change, as the utility
      reported it, one entry per setting of an event.
  returned: always
  type: list
  elements: dict
  contains:
    event:
      description: The event ID.
      type: str
    setting:
      description: The setting, as the utility names it.
      type: str
    before:
      description: Its value before.
      type: raw
    after:
      description: Its value after.
      type: raw
  sample:
    - event: login-failed
      setting: enabled
      before: false
      after: true
commands:
  description: The command lines that changed something, or in check mode the dry runs.
  returned: always
  type: list
  elements: list
  sample: [[tovik-vigil, -E, login-failed, --enable, --no-restart, --json]]
restarted:
  description: Whether this task restarted syslog-ng and auditd.
  returned: always
  type: bool
  sample: true
restart_pending:
  description:
    - Whether a restart is still pending when the task ends, left for a
      handler (I(restart=false)) or not done in check mode.
  returned: always
  type: bool
  sample: false
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.tovik_vigil import (COMMON_ARGUMENT_SPEC, Utility,
                                              listed_events, unknown_ids)
import json

SYSLOG_SETTINGS = (("priority", "message-syslog-priority"),
                   ("facility", "message-syslog-facility"))


def same(a, b):
    """JSON values equal in kind as well: 10 is not 10.0 nor true, "1" is
    not 1; members of objects in any order."""
    if isinstance(a, dict) and isinstance(b, dict):
        return set(a) == set(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def in_effect(configured, wanted):
    """Whether the merged configuration's value already is what storing
    `wanted` gives. The merge lays a stored object over the defaults' object
    member by member, so members that `wanted` lacks stay as the defaults
    have them whatever is stored: only the members it names count. Anything
    else (arrays included) is taken whole."""
    if isinstance(wanted, dict) and isinstance(configured, dict):
        return all(k in configured and in_effect(configured[k], v)
                   for k, v in wanted.items())
    return same(configured, wanted)


_MISSING = object()


def configured(config, section, parameter):
    """The parameter's value in a merged configuration, or _MISSING."""
    if section:
        config = config.get(section)
        if not isinstance(config, dict):
            return _MISSING
    return config.get(parameter, _MISSING)


def unique(ids):
    seen = set()
    return [i for i in ids if not (i in seen or seen.add(i))]


class Task(object):
    def __init__(self, module):
        self.module = module
        self.params = module.params
        self.utility = Utility(module)
        self.changes = []
        self.commands = []
        self.restarted = False

    def result(self, **extra):
        out = dict(changes=self.changes, commands=self.commands,
                   restarted=self.restarted)
        out.update(extra)
        return out

    def fail(self, msg, **extra):
        extra.setdefault("changed", bool(self.changes))
        self.module.fail_json(msg=msg, **self.result(**extra))

    # --- reading ---------------------------------------------------------
    def read(self):
        """The full listing: states, members of groups, the pending mark."""
        _, listing, _ = self.utility.run([], **self.result())
        return listing

    def configs(self, event_ids):
        """Event ID -> merged configuration."""
        if not event_ids:
            return {}
        _, view, _ = self.utility.run(["-E"] + event_ids, **self.result())
        self.utility.fail_on_unknown(view.get("unknown"), **self.result())
        return dict((event["id"], event["config"]) for event in view.get("events", ()))

    # --- what differs ----------------------------------------------------
    def wanted_commands(self, listing):
        """The utility's command lines for what differs from the wanted
        state: properties first (a refused value stops the task before any
        other change), then the syslog settings, then the state."""
        params = self.params
        events = unique(params["events"])
        groups = unique(params["groups"])
        self.utility.fail_on_unknown(unknown_ids(listing, events, groups), **self.result())
        members = [e for e, g, _ in listed_events(listing) if g in groups]
        targets = unique(events + members)
        enabled = dict((e, on) for e, _, on in listed_events(listing))

        syslog = [(option, name) for option, name in SYSLOG_SETTINGS
                  if params[option] is not None]
        properties = params["properties"]
        configs = self.configs(targets if syslog else events if properties else [])

        commands = []
        for prop in properties:
            text = json.dumps(prop["value"], ensure_ascii=False)
            differ = [e for e in events
                      if not in_effect(configured(configs[e], prop["section"],
                                                  prop["parameter"]), prop["value"])]
            if differ:
                commands.append(["-E"] + differ
                                + ["--properties", prop["section"], prop["parameter"], text])
        for option, name in syslog:
            differ = [e for e in targets
                      if not same(configs[e].get(name, _MISSING), params[option])]
            if differ:
                commands.append(["-E"] + differ + ["--" + option, params[option]])
        if params["state"] is not None:
            want = params["state"] == "enabled"
            differ = [e for e in targets if enabled[e] is not want]
            if differ:
                commands.append(["-E"] + differ
                                + ["--enable" if want else "--disable"])
        return commands

    # --- changing --------------------------------------------------------
    def change(self, args):
        """Runs one change (or its dry run in check mode) and records what
        the utility reports."""
        args = args + (["--dry-run"] if self.module.check_mode else ["--no-restart"])
        status, report, err = self.utility.run(args, **self.result())
        self.commands.append([self.utility.executable] + args + ["--json"])
        self.changes.extend(report.get("changes") or ())
        self.utility.fail_on_unknown(report.get("unknown"), **self.result())
        if report.get("refused"):
            self.fail(report["refused"])
        if status != 0:
            self.fail(err.strip() or "%s: exit status %d" % (" ".join(self.commands[-1]), status),
                      rc=status)

    def restart(self):
        """tovik-vigil --restart; fails the task when a restart failed."""
        status, report, err = self.utility.run(["--restart"], **self.result())
        failed = (report.get("restart") or {}).get("failed") or ()
        if status != 0 or failed:
            # What the utility said (and systemctl with it); the report's
            # commands and statuses where it said nothing.
            lines = ["%s (exit status %s)" % (f["command"], f["status"]) for f in failed]
            self.fail(err.strip() or "\n".join(lines)
                      or "tovik-vigil --restart: exit status %d" % status,
                      changed=True, restart_pending=True, failed=list(failed), rc=status)
        self.restarted = True

    def diff(self):
        before, after = {}, {}
        for change in self.changes:
            before.setdefault(change["event"], {})[change["setting"]] = change["before"]
            after.setdefault(change["event"], {})[change["setting"]] = change["after"]
        return dict(before=before, after=after)

    def refuse_mixes(self):
        """The mixes of options that the utility refuses too; a value of an
        option that is empty or not given counts as not given."""
        params = self.params
        given = [name for name in ("events", "groups", "state", "priority", "facility",
                                   "properties") if params[name] not in (None, [])]
        if params["restart_now"] and given:
            self.fail("restart_now goes with no other option: %s" % ", ".join(given))
        if params["groups"] and params["properties"]:
            self.fail("properties are set on events only, not on groups")

    def run(self):
        module = self.module
        self.refuse_mixes()
        if self.params["restart_now"]:
            if not module.check_mode:
                self.restart()
            module.exit_json(**self.result(changed=True, restart_pending=module.check_mode))

        listing = self.read()
        pending = bool(listing.get("restart_pending"))
        for args in self.wanted_commands(listing):
            self.change(args)
        changed = bool(self.changes) or pending
        if changed and self.params["restart"] and not module.check_mode:
            self.restart()
        extra = dict(changed=changed, restart_pending=changed and not self.restarted)
        if module._diff:
            extra["diff"] = self.diff()
        module.exit_json(**self.result(**extra))


def main():
    argument_spec = dict(
        events=dict(type="list", elements="str", default=[]),
        groups=dict(type="list", elements="str", default=[]),
        state=dict(type="str", choices=["enabled", "disabled"]),
        priority=dict(type="str"),
        facility=dict(type="str"),
        properties=dict(type="list", elements="dict", default=[], options=dict(
            section=dict(type="str", default=""),
            parameter=dict(type="str", required=True),
            value=dict(type="raw", required=True),
        )),
        restart=dict(type="bool", default=True),
        restart_now=dict(type="bool", default=False),
    )
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    Task(module).run()


if __name__ == "__main__":
    main()
