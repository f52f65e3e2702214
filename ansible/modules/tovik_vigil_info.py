#!/usr/bin/python3
# -*- coding: utf-8 -*-
# Copyright: tovik-vigil maintainers
# GNU General Public License v2.0 or later (see COPYING)
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: tovik_vigil_info
short_description: Read the security events of syslog-ng-mod-tovik
version_added: "1.0.0"
description:
  - Returns what C(tovik-vigil --json) knows of the machine's security
    events, changing nothing - the listing of every group with the state of
    each event, the merged configuration of the named events (or of all),
    the paths and the stored audit rules of the file events among them, and
    the problems that C(tovik-vigil --check-config) finds.
  - On a configuration that the utility cannot read (a file that is not
    JSON, a registry that does not answer) the task fails with the problems
    that the check finds.
options:
  events:
    description:
      - Event IDs whose merged configuration is returned; every listed event
        when empty.
    type: list
    elements: str
    default: []
extends_documentation_fragment:
  - action_common_attributes
  - tovik_vigil
attributes:
  check_mode:
    support: full
    details: It changes nothing.
  diff_mode:
    support: none
notes:
  - Unknown event IDs fail the task with the utility's message.
  - "A restart that a handler of the play will do is owed until it runs, and
    the check reports it among the problems: C(meta: flush_handlers) before
    this task runs the handlers first."
seealso:
  - module: tovik_vigil
"""

EXAMPLES = r"""
- name: Read the events
  tovik_vigil_info:
  register: vigil

- name: Only the configuration of the failed logins
  tovik_vigil_info:
    events: [login-failed]
  register: login

- name: The fleet's machines whose configuration has problems
  ansible.builtin.debug:
    msg: "{{ vigil.problems }}"
  when: vigil.problems | length > 0
"""

RETURN = r"""
groups:
  description: Every group, as the listing orders them, with its events and their states.
  returned: always
  type: list
  elements: dict
  contains:
    id:
      description: The group ID.
      type: str
    name_en:
      description: The English description.
      type: str
    name_ru:
      description: The Russian description.
      type: str
    events:
      description:
        - The group's events, each with C(id), C(name_en), C(name_ru), C(enabled) and
          C(state).
        - C(state) is the state as the registry answers it; C(enabled) is true where it
          is 1, false where it is 0, and null for any other answer.
      type: list
      elements: dict
  sample:
    - id: accounts
      name_en: User accounts
      events:
        - id: login-failed
          name_en: Failed login attempt
          enabled: true
          state: 1
restart_pending:
  description: Whether a restart of syslog-ng and auditd is pending (C(tovik-vigil --restart) clears it).
  returned: always
  type: bool
  sample: false
events:
  description: The merged configuration of the named events, or of every listed event, in that order.
  returned: always
  type: list
  elements: dict
  contains:
    id:
      description: The event ID.
      type: str
    group:
      description: The event's group ID.
      type: str
    enabled:
      description: True where its state is 1, false where it is 0, null otherwise (as in I(groups)).
      type: bool
    state:
      description: Its state as the registry answers it.
      type: raw
    config:
      description: The event's defaults with the current configuration over them.
      type: dict
  sample:
    - id: login-failed
      group: accounts
      enabled: true
      state: 1
      config:
        enabled: "1"
        message-syslog-priority: warning
audit:
  description:
    - For each file event among I(events) (C(modifying-file), C(modifying-directory),
      C(file-opened)), its C(paths) and the audit rules stored for them
      (C(message-audit-rules)), as its merged configuration has them; the
      problems say when the rules are not those of the paths.
  returned: always
  type: list
  elements: dict
  contains:
    event:
      description: The event ID.
      type: str
    paths:
      description: The paths, or null when none are configured.
      type: raw
    rules:
      description: The stored audit rules, or null when none are configured.
      type: raw
  sample:
    - event: modifying-file
      paths: [/etc/passwd, /etc/shadow]
      rules: ["-w /etc/passwd -p wa -k /etc/passwd", "-w /etc/shadow -p wa -k /etc/shadow"]
commands:
  description: Every run of the utility that the task made, in order.
  returned: always
  type: list
  elements: list
  sample: [[tovik-vigil, --json], [tovik-vigil, -E, login-failed, --json],
           [tovik-vigil, --check-config, --json]]
problems:
  description:
    - The problems that C(tovik-vigil --check-config) finds; empty when none.
    - Each with C(subject), what it is about (an event or group ID, a path or a registry
      operation, in no language), C(code), a stable identifier that the manual page lists,
      and C(problem), what is wrong, in the language of the messages.
    - On failure, those that made the configuration unreadable.
  returned: always
  type: list
  elements: dict
  sample:
    - subject: user-login
      code: unknown-syslog-priority
      problem: the syslog priority "warnings" is not a name that syslog-ng knows
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.tovik_vigil import (COMMON_ARGUMENT_SPEC, FILE_EVENTS, Utility,
                                              read_state)


def main():
    argument_spec = dict(events=dict(type="list", elements="str", default=[]))
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    utility = Utility(module, lambda: dict(changed=False, commands=utility.commands))

    # A configuration that the utility cannot read fails the task with the
    # problems that the check finds.
    state = read_state(utility, module.params["events"] or None, [], configs=True, listing=True)
    problems, status, err = utility.check()
    if problems is None:
        utility.fail_run(utility.commands[-1], status, err)
    module.exit_json(changed=False,
                     groups=state.groups,
                     restart_pending=state.pending,
                     events=state.events,
                     audit=[dict(event=e["id"], paths=e["config"].get("paths"),
                                 rules=e["config"].get("message-audit-rules"))
                            for e in state.events if e["id"] in FILE_EVENTS],
                     problems=problems,
                     commands=utility.commands)


if __name__ == "__main__":
    main()
