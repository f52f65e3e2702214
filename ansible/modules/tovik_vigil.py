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
  - Reads the current state first, in one run of the utility (the listing,
    C(tovik-vigil --json), for a task that sets only the state; else the
    configuration of its events and groups, C(tovik-vigil -E ... -G ...
    --show-config --json)), and runs the utility again only for what
    differs, once for each parameter and once for the priority, facility
    and state of the same events; so a second run of the same task runs the
    utility once, changes nothing and restarts nothing.
  - After a change syslog-ng and auditd are restarted once, at the end of
    the task, by its last run of the utility. A restart that is still owed from before (one that failed, or
    one left for a handler that never ran) is done by the next task with
    I(restart=true), which is then changed; a task with I(restart=false) is
    changed only by what it changes itself. A task with neither I(events)
    nor I(groups) only does a restart that is owed.
  - In check mode the utility is asked what it would change
    (C(--dry-run)); nothing is changed. The task is predicted changed
    exactly when the real run would be, but for a restart that an earlier
    task of the same play would leave owed, which a later task with
    I(restart=true) cannot see in check mode.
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
      - I(events) or I(groups) need at least one of I(state), I(priority),
        I(facility) and I(properties).
    type: str
    choices: [enabled, disabled]
  priority:
    description:
      - The syslog priority of the events' messages (C(message-syslog-priority)),
        one of the names that syslog-ng knows, in any letter case (it is
        stored in lower case). An alias is the same priority as its name,
        C(warn) is C(warning).
    type: str
    choices: [emerg, alert, crit, err, warning, notice, info, debug,
              emergency, panic, critical, error, warn, informational]
  facility:
    description:
      - The syslog facility of the events' messages (C(message-syslog-facility)),
        one of the names that syslog-ng knows, in any letter case (it is
        stored in lower case).
    type: str
    choices: [kern, user, mail, daemon, auth, syslog, lpr, news, uucp, cron,
              authpriv, ftp, ntp, security, console, solaris-cron, local0,
              local1, local2, local3, local4, local5, local6, local7]
  properties:
    description:
      - Parameters of the events' configuration. A parameter whose value in
        the event's merged configuration (its defaults with the current
        configuration over them) already is I(value) is left alone.
      - A mapping is compared member by member, at any depth, with the
        value in effect, and only the members it names count; where one
        differs, the value in effect with the members of I(value) laid over
        it is stored, so that the members it does not name keep their
        values. With I(exact) the value in effect must be I(value) itself.
      - For the file events C(modifying-file), C(modifying-directory) and
        C(file-opened) the utility turns the paths of a value into auditd
        rules (C(message-audit-rules)), whatever the parameter. So a task
        that sets any other parameter of a file event is refused unless it
        says I(allow_rules_rebuild). The paths are set after the task's
        other parameters.
      - Where the paths of a file event already are the wanted ones but its
        stored rules are not those that the utility makes of them (a change
        interrupted between storing the paths and storing the rules, another
        parameter that rebuilt them), the paths are set again, a change of
        C(message-audit-rules).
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
      exact:
        description:
          - For a mapping, make the value in effect exactly I(value),
            dropping the members that it does not name (members that the
            event's defaults give stay in effect whatever is stored, and a
            value that lacks one fails the task, naming it).
        type: bool
        default: false
  allow_rules_rebuild:
    description:
      - Allow I(properties) other than C(paths) on a file event, whose audit
        rules the utility then rebuilds from that value. The rules are set
        back to those of the paths by the task's own C(paths), or by a later
        task that sets them.
    type: bool
    default: false
  restart:
    description:
      - Restart syslog-ng and auditd once at the end of the task when it
        changed anything or a restart was owed.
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
  - Every failure names the events and the setting it is about. Unknown
    event and group IDs fail the task, and so does a value that the utility
    refuses, a run of the utility that fails and a restart that fails, each
    with the utility's message; what was changed before stays changed and
    is returned in I(changes), and the next task with I(restart=true)
    restarts.
  - A task that reads a configuration that the utility cannot read fails
    with the problems that C(tovik-vigil --check-config) finds.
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

- name: The fields of the failed logins' messages, and no others
  tovik_vigil:
    events: [login-failed]
    properties:
      - section: message
        parameter: fields
        value: {host: true, user: true}
        exact: true

- name: A restart owed from an earlier run is done
  tovik_vigil:

- name: A change whose restart a handler does
  tovik_vigil:
    events: [user-logout]
    state: enabled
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
      reported it, one entry per setting of an event; after a run of the
      utility that failed on the way, what it reports changed before it
      failed (what the state read again shows as changed, where it gave no
      report).
  returned: always
  type: list
  elements: dict
  contains:
    event:
      description: The event ID.
      type: str
    setting:
      description: The setting, as the utility names it (C(enabled), a parameter, C(SECTION/PARAMETER)).
      type: str
    before:
      description: Its value in effect before.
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
  description:
    - Every run of the utility that the task made, in order - its read, its
      changes (in check mode their dry runs; the last one restarts at its
      end) and a restart alone (one owed from before, or after an exact
      mapping is checked).
  returned: always
  type: list
  elements: list
  sample: [[tovik-vigil, -E, login-failed, --show-config, --json],
           [tovik-vigil, -E, login-failed, --priority, warning, --enable, --json]]
restarted:
  description: Whether this task restarted syslog-ng and auditd.
  returned: always
  type: bool
  sample: true
restart_pending:
  description:
    - Whether a restart is owed when the task ends, left for a handler
      (I(restart=false)) or left by a restart that failed; in check mode,
      whether the real run would leave one owed. Null when the utility
      could not say.
  returned: always
  type: bool
  sample: false
restart_failed:
  description: The restart commands that failed, each with C(command) and C(status).
  returned: always
  type: list
  elements: dict
  sample:
    - command: systemctl restart syslog-ng.service
      status: 3
problems:
  description: When the utility could not read the configuration, the problems that C(tovik-vigil --check-config) finds.
  returned: on failure
  type: list
  elements: dict
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.tovik_vigil import (COMMON_ARGUMENT_SPEC, FILE_EVENTS, Utility,
                                              read_state, unique)

# The options that say what a task changes.
ACTIONS = ("events", "groups", "state", "priority", "facility", "properties")

# The syslog names that syslog-ng takes (in any letter case), the canonical
# name of each first; the utility's --priority and --facility offer the
# same.
PRIORITIES = ("emerg", "alert", "crit", "err", "warning", "notice", "info", "debug")
PRIORITY_ALIASES = {"emergency": "emerg", "panic": "emerg", "critical": "crit",
                    "error": "err", "warn": "warning", "informational": "info"}
FACILITIES = ("kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news", "uucp",
              "cron", "authpriv", "ftp", "ntp", "security", "console", "solaris-cron",
              "local0", "local1", "local2", "local3", "local4", "local5", "local6", "local7")

# option -> the parameter it sets, and the other names of its values.
SYSLOG_SETTINGS = (("priority", "message-syslog-priority", PRIORITY_ALIASES),
                   ("facility", "message-syslog-facility", {}))
RULES = "message-audit-rules"


def syslog_name(value):
    """The argument spec's type of priority and facility: the name in lower
    case, which its choices then check, as syslog-ng compares names."""
    return str(value).lower()


def canonical_syslog_name(value, aliases):
    """A name as syslog-ng reads it, or None for one that is no text."""
    if not isinstance(value, str):
        return None
    value = value.lower()
    return aliases.get(value, value)


def same(a, b):
    """JSON values equal in kind as well: 10 is not 10.0 nor true, "1" is
    not 1; members of objects in any order."""
    if isinstance(a, dict) and isinstance(b, dict):
        return set(a) == set(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def in_effect(configured, wanted):
    """Whether the value in effect already holds `wanted`: an object member
    by member (only the members that `wanted` names count, at any depth),
    anything else (arrays included) whole."""
    if isinstance(wanted, dict) and isinstance(configured, dict):
        return all(k in configured and in_effect(configured[k], v)
                   for k, v in wanted.items())
    return same(configured, wanted)


def laid_over(configured, wanted):
    """The value in effect with the members of `wanted` laid over it, at any
    depth: what a task without exact stores, so that the members it does
    not name keep their values, whether the defaults or the current
    configuration give them."""
    if not (isinstance(wanted, dict) and isinstance(configured, dict)):
        return wanted
    merged = dict(configured)
    for k, v in wanted.items():
        merged[k] = laid_over(configured[k], v) if k in configured else v
    return merged


_MISSING = object()


def configured(config, section, parameter):
    """The parameter's value in a merged configuration, or _MISSING."""
    if section:
        config = config.get(section)
        if not isinstance(config, dict):
            return _MISSING
    return config.get(parameter, _MISSING)


def setting_name(section, parameter):
    """The name of a setting as the utility reports its changes."""
    return "%s/%s" % (section, parameter) if section else parameter


def about(events, what):
    """What a failure message is about: the events and the setting."""
    return "%s %s, %s" % ("event" if len(events) == 1 else "events", ", ".join(events), what)


def is_paths(prop):
    return prop["section"] == "" and prop["parameter"] == "paths"


class Command(object):
    """One run of the utility that changes something: the events (-E), its
    options, what it sets (for the messages), and the settings it gives each
    event: (event, setting, section, parameter), section None for the
    state. `exact`: the property whose exact mapping is checked after it is
    stored. `joins`: what a later command must give to be made in the same
    run (None: nothing joins a property, which the utility may refuse on its
    own while the other options of the run go through)."""

    def __init__(self, events, option, what, settings, exact=None, joins=None):
        self.events = events
        self.option = option
        self.whats = what if isinstance(what, list) else [what]
        self.settings = settings
        self.exact = exact
        self.joins = joins

    @property
    def args(self):
        return ["-E"] + self.events + self.option

    @property
    def what(self):
        return " and ".join(filter(None, [", ".join(self.whats[:-1]), self.whats[-1]]))

    def joined(self, other):
        """This run with the command `other` made in it too, or None where
        it cannot be: the priority and the facility of the same events, and
        the state of some of them (the utility switches only the events
        whose state differs)."""
        if self.joins is None or other.joins is None:
            return None
        if not (set(other.events) == set(self.events) if other.joins == "same"
                else set(other.events) <= set(self.events)):
            return None
        return Command(self.events, self.option + other.option, self.whats + other.whats,
                       self.settings + other.settings, joins="same")


def in_runs(commands):
    """The runs that make `commands`, in their order: each command joined to
    the run before it where it can be, so that a task that sets a priority
    and a state of the same events runs the utility once for both."""
    runs = []
    for command in commands:
        joined = runs[-1].joined(command) if runs else None
        if joined is None:
            runs.append(command)
        else:
            runs[-1] = joined
    return runs


def property_command(events, prop, text):
    settings = [(e, setting_name(prop["section"], prop["parameter"]),
                 prop["section"], prop["parameter"]) for e in events]
    settings += [(e, RULES, "", RULES) for e in events if e in FILE_EVENTS]
    exact = prop if prop.get("exact") and isinstance(prop["value"], dict) else None
    return Command(events, ["--properties", prop["section"], prop["parameter"], text],
                   "parameter %s" % setting_name(prop["section"], prop["parameter"]),
                   settings, exact=exact)


class Task(object):
    def __init__(self, module):
        self.module = module
        self.params = module.params
        self.check_mode = module.check_mode
        self.utility = Utility(module, self.result)
        self.changes = []
        self.restarted = False
        self.restart_failed = []
        self.pending = None
        self.state = None
        # Check mode: (event, setting) -> the value that the dry runs of
        # this task have predicted so far, and the value stored now.
        self.predicted = {}
        self.stored = {}

    def result(self, **extra):
        out = dict(changed=bool(self.changes) or self.restarted, changes=self.changes,
                   commands=self.utility.commands, restarted=self.restarted,
                   restart_pending=self.pending, restart_failed=self.restart_failed)
        out.update(extra)
        return out

    def fail(self, msg, **extra):
        self.utility.fail(msg, **extra)

    # --- what the task asks ----------------------------------------------
    def given(self):
        return [name for name in ACTIONS if self.params[name] not in (None, [])]

    def refuse_mixes(self):
        """The tasks refused before anything is changed: mixes of options
        that the utility refuses too, targets without an action, parameters
        that would rebuild the rules of a file event. A value of an option
        that is empty or not given counts as not given."""
        params = self.params
        given = self.given()
        if params["restart_now"] and given:
            self.fail("restart_now goes with no other option: %s" % ", ".join(given))
        if params["groups"] and params["properties"]:
            self.fail("properties are set on events only, not on groups")
        targets = [name for name in ("events", "groups") if name in given]
        if targets and not [name for name in given if name not in targets]:
            self.fail("%s given without state, priority, facility or properties: "
                      "nothing to change" % " and ".join(targets))
        file_events = [e for e in unique(params["events"]) if e in FILE_EVENTS]
        if file_events and not params["allow_rules_rebuild"]:
            for prop in params["properties"]:
                if not is_paths(prop):
                    self.fail("%s: the utility rebuilds the audit rules of a file event from "
                              "the value of any parameter it sets; set allow_rules_rebuild to "
                              "set one but paths" % about(
                                  file_events, "parameter %s" % setting_name(
                                      prop["section"], prop["parameter"])))

    # --- changing --------------------------------------------------------
    def change(self, command, restart=False):
        """Runs one change (or its dry run in check mode) and records what
        the utility reports; with `restart` the run restarts the daemons at
        its end, else it leaves the restart owed. A run that fails fails the
        task with what did change: what its report says, or where it printed
        none, what the state read again shows."""
        args = command.args + (["--dry-run"] if self.check_mode
                               else [] if restart else ["--no-restart"])
        status, report, err = self.utility.run(args)
        if report is None:
            self.half_done(command)
            self.utility.fail_run(self.utility.commands[-1], status, err,
                                  prefix=about(command.events, command.what) + ": ")
        self.record(report.get("changes") or [], command)
        if not self.check_mode:
            self.pending = bool((report.get("restart") or {}).get("pending"))
        if report.get("error"):
            # A run that failed on the way reports what it changed before.
            self.fail("%s: %s" % (about(command.events, command.what), report["error"]),
                      rc=status)
        self.utility.fail_on_unknown(report.get("unknown"))
        if report.get("refused"):
            self.fail("%s: %s" % (about(command.events, command.what), report["refused"]))
        if restart and not self.check_mode:
            self.restarted_by(status, report, err)
        if status != 0:
            self.fail("%s: %s" % (about(command.events, command.what),
                                  err.strip() or "exit status %d" % status), rc=status)
        return report

    def record(self, reported, command):
        """Adds what a run reports to the task's changes. In check mode the
        dry runs know nothing of one another: a setting that an earlier
        dry run of this task would change starts from its predicted value."""
        if not self.check_mode:
            self.changes.extend(reported)
            return
        seen = set()
        for change in reported:
            key = (change["event"], change["setting"])
            seen.add(key)
            self.stored.setdefault(key, change["before"])
            if key in self.predicted:
                change = dict(change, before=self.predicted[key])
            self.predicted[key] = change["after"]
            if not same(change["before"], change["after"]):
                self.changes.append(change)
        # What the run sets to the value stored now, where an earlier dry
        # run of this task changed it.
        for event, setting, _, _ in command.settings:
            key = (event, setting)
            if key in seen or key not in self.predicted:
                continue
            if not same(self.predicted[key], self.stored[key]):
                self.changes.append(dict(event=event, setting=setting,
                                         before=self.predicted[key], after=self.stored[key]))
            self.predicted[key] = self.stored[key]

    def rules_now(self, event):
        """The audit rules stored for `event`: as read, or as the last run of
        this task that changed them (or its dry run) reports them."""
        for change in reversed(self.changes):
            if (change["event"], change["setting"]) == (event, RULES):
                return change["after"]
        return configured(self.state.configs[event], "", RULES)

    def half_done(self, command):
        """After a run that failed on the way: reads the state again and
        records as changes what differs from before in the settings that
        the run gives."""
        before = self.state
        configs = unique(e for e, _, section, _ in command.settings if section is not None)
        after = read_state(self.utility, command.events, [], configs=bool(configs))
        self.pending = after.pending
        changed = dict(((c["event"], c["setting"]), c["after"]) for c in self.changes)
        for event, setting, section, parameter in command.settings:
            if section is None:
                old, new = before.enabled[event], after.enabled[event]
            else:
                old = configured(before.configs[event], section, parameter)
                new = configured(after.configs[event], section, parameter)
            old = changed.get((event, setting), None if old is _MISSING else old)
            new = None if new is _MISSING else new
            if not same(old, new):
                self.changes.append(dict(event=event, setting=setting, before=old, after=new))

    def restart(self):
        """tovik-vigil --restart; fails the task when a restart failed."""
        status, report, err = self.utility.run(["--restart"])
        self.pending = True
        if report is not None:
            self.pending = bool((report.get("restart") or {}).get("pending"))
        self.restarted_by(status, report, err, alone=True)

    def restarted_by(self, status, report, err, alone=False):
        """Notes the restart of a run that was to restart the daemons: at
        the end of its change, or `alone` (--restart). Fails the task when a
        restart command failed, or when the restart alone did not
        succeed."""
        restart = (report or {}).get("restart") or {}
        self.restart_failed = list(restart.get("failed") or ())
        if self.restart_failed or (alone and (status != 0 or report is None)):
            # What the utility said (and systemctl with it); the report's
            # commands and statuses where it said nothing.
            lines = ["%s (exit status %s)" % (f["command"], f["status"])
                     for f in self.restart_failed]
            self.fail(err.strip() or "\n".join(lines)
                      or "%s: exit status %d" % (" ".join(self.utility.commands[-1]), status),
                      changed=True, rc=status)
        self.restarted = self.restarted or bool(restart.get("done"))

    # --- what differs ----------------------------------------------------
    def property_commands(self, prop, events):
        """The commands that bring `prop` to its wanted value on those of
        `events` where it differs: one per VALUE text, since a value
        without exact is laid over each event's own."""
        wanted, exact = prop["value"], prop["exact"]
        texts = {}
        for event in events:
            now = configured(self.state.configs[event], prop["section"], prop["parameter"])
            if (same(now, wanted) if exact else in_effect(now, wanted)):
                continue
            value = wanted if exact or now is _MISSING else laid_over(now, wanted)
            texts.setdefault(json.dumps(value, ensure_ascii=False), []).append(event)
        return [property_command(evs, prop, text) for text, evs in texts.items()]

    def run_commands(self, commands, last):
        """Runs `commands` in their order. With `last` (no run of the task
        can follow them) the last one restarts at its end, unless an exact
        mapping is checked after it."""
        for n, command in enumerate(commands):
            self.change(command, restart=self.params["restart"] and last
                        and n == len(commands) - 1 and command.exact is None)
            if command.exact is not None and not self.check_mode:
                self.verify_exact(command.events, command.exact)

    def run_changes(self):
        """Properties first (a refused value stops the task before any other
        change), the paths after the other parameters, so that the rules end
        as those of the paths, and then the repair of the rules of the file
        events whose paths are the wanted ones already; then the syslog
        settings and the state, in one run where they are of the same
        events."""
        events = unique(self.params["events"])
        properties = self.params["properties"]
        others = [c for p in properties if not is_paths(p)
                  for c in self.property_commands(p, events)]
        paths = [c for p in properties if is_paths(p) for c in self.property_commands(p, events)]
        changing = set(e for command in paths for e in command.events)
        unchanged = [e for e in events if e in FILE_EVENTS and e not in changing] \
            if any(is_paths(p) for p in properties) else []
        syslog_and_state = in_runs(self.syslog_commands() + self.state_command())
        # Another parameter of a file event rebuilds its rules from that
        # value: what they are then, its run says.
        rebuilt = set(e for command in others for e in command.events) & set(unchanged)
        repairs = [] if rebuilt else self.repair_commands(unchanged)
        self.run_commands(others + paths + repairs, not (rebuilt or syslog_and_state))
        if rebuilt:
            self.run_commands(self.repair_commands(unchanged), not syslog_and_state)
        self.run_commands(syslog_and_state, True)

    def verify_exact(self, events, prop):
        """After an exact object is stored: the defaults' members stay in
        effect whatever is stored, so a task whose value lacks one would
        change on every run; it fails instead, naming them."""
        wanted = prop["value"]
        if not isinstance(wanted, dict):
            return
        after = read_state(self.utility, events, [], configs=True)
        for event in events:
            now = configured(after.configs[event], prop["section"], prop["parameter"])
            if isinstance(now, dict) and not same(now, wanted):
                extra = sorted(k for k in now if k not in wanted)
                self.fail("%s: exact cannot drop %s, which the event's defaults give; "
                          "name %s in value" % (
                              about([event], "parameter %s" % setting_name(
                                  prop["section"], prop["parameter"])),
                              ", ".join(extra), "it" if len(extra) == 1 else "them"))

    def repair_commands(self, events):
        """For the file events whose paths are already the wanted ones: where
        the stored audit rules are not those that the utility makes of the
        stored paths (a change interrupted between the two, a parameter
        that rebuilt them), the paths are set again. The view gives the
        rules that the paths make, as --properties would store them; where
        they make none (a path that is no text), the run that sets them
        again fails with the utility's refusal."""
        by_text = {}
        for event in events:
            made = self.state.rules_of_paths.get(event)
            if made is not None and same(made, self.rules_now(event)):
                continue
            paths = configured(self.state.configs[event], "", "paths")
            by_text.setdefault(json.dumps(paths, ensure_ascii=False), []).append(event)
        prop = dict(section="", parameter="paths")
        return [property_command(evs, prop, text) for text, evs in by_text.items()]

    def syslog_commands(self):
        commands = []
        for option, name, aliases in SYSLOG_SETTINGS:
            wanted = self.params[option]
            if wanted is None:
                continue
            differ = [e for e in self.state.targets if canonical_syslog_name(
                configured(self.state.configs[e], "", name), aliases)
                != canonical_syslog_name(wanted, aliases)]
            if differ:
                commands.append(Command(differ, ["--" + option, wanted], option,
                                        [(e, name, "", name) for e in differ], joins="same"))
        return commands

    def state_command(self):
        if self.params["state"] is None:
            return []
        want = self.params["state"] == "enabled"
        differ = [e for e in self.state.targets if self.state.enabled[e] is not want]
        if not differ:
            return []
        return [Command(differ, ["--enable" if want else "--disable"], "state",
                        [(e, "enabled", None, None) for e in differ], joins="some")]

    # --- the task --------------------------------------------------------
    def read(self):
        params = self.params
        events, groups = unique(params["events"]), unique(params["groups"])
        syslog = any(params[option] is not None for option, _, _ in SYSLOG_SETTINGS)
        self.state = read_state(self.utility, events, groups,
                                configs=syslog or bool(params["properties"]))
        self.pending = self.state.pending

    def diff(self):
        before, after = {}, {}
        for change in self.changes:
            before.setdefault(change["event"], {})[change["setting"]] = change["before"]
            after.setdefault(change["event"], {})[change["setting"]] = change["after"]
        return dict(before=before, after=after)

    def run(self):
        module, params = self.module, self.params
        if params["restart_now"] and not self.given():
            if self.check_mode:
                # What the real run would leave: no restart owed.
                self.pending = False
            else:
                self.restart()
            module.exit_json(**self.result(changed=True))

        # Read first, so that even a task refused below says whether a
        # restart is owed.
        self.read()
        self.refuse_mixes()
        owed = self.pending
        self.run_changes()

        own = bool(self.changes)
        restart = self.params["restart"] and (own or owed or self.pending)
        if self.check_mode:
            self.pending = (own or owed) and not self.params["restart"]
        elif restart and (self.pending or not self.restarted):
            # A restart owed from before, or by a run whose change needed no
            # restart of its own after earlier ones.
            self.restart()
        extra = dict(changed=own or bool(restart))
        if module._diff:
            extra["diff"] = self.diff()
        module.exit_json(**self.result(**extra))


def main():
    syslog = lambda choices: dict(type=syslog_name, choices=list(choices))
    argument_spec = dict(
        events=dict(type="list", elements="str", default=[]),
        groups=dict(type="list", elements="str", default=[]),
        state=dict(type="str", choices=["enabled", "disabled"]),
        priority=syslog(PRIORITIES + tuple(PRIORITY_ALIASES)),
        facility=syslog(FACILITIES),
        properties=dict(type="list", elements="dict", default=[], options=dict(
            section=dict(type="str", default=""),
            parameter=dict(type="str", required=True),
            value=dict(type="raw", required=True),
            exact=dict(type="bool", default=False),
        )),
        allow_rules_rebuild=dict(type="bool", default=False),
        restart=dict(type="bool", default=True),
        restart_now=dict(type="bool", default=False),
    )
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    Task(module).run()


if __name__ == "__main__":
    main()
