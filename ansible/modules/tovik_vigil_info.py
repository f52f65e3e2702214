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
    and the problems that C(tovik-vigil --check-config) finds.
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
problems:
  description:
    - The problems that C(tovik-vigil --check-config) finds; empty when none.
    - Each with C(subject), what it is about (an event or group ID, a path or a registry
      operation, in no language), C(code), a stable identifier that the manual page lists,
      and C(problem), what is wrong, in the language of the messages.
  returned: always
  type: list
  elements: dict
  sample:
    - subject: user-login
      code: unknown-syslog-priority
      problem: the syslog priority "warnings" is not a name that syslog-ng knows
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.tovik_vigil import (COMMON_ARGUMENT_SPEC, Utility,
                                              listed_events, unknown_ids)


def main():
    argument_spec = dict(events=dict(type="list", elements="str", default=[]))
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    utility = Utility(module)

    _, listing, _ = utility.run([])
    event_ids = module.params["events"]
    utility.fail_on_unknown(unknown_ids(listing, event_ids, []))
    if not event_ids:
        event_ids = [event_id for event_id, _, _ in listed_events(listing)]
    events = []
    if event_ids:
        _, view, _ = utility.run(["-E"] + event_ids)
        utility.fail_on_unknown(view.get("unknown"))
        events = view.get("events", [])
    # Status 1 says that there are problems: they are the answer, no failure.
    _, check, _ = utility.run(["--check-config"])

    module.exit_json(changed=False,
                     groups=listing.get("groups", []),
                     restart_pending=bool(listing.get("restart_pending")),
                     events=events,
                     problems=check.get("problems", []))


if __name__ == "__main__":
    main()
