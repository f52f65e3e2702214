# -*- coding: utf-8 -*-
# Copyright: tovik-vigil maintainers
# GNU General Public License v2.0 or later (see COPYING)
"""What the tovik_vigil modules share: running the utility with --json and
reading its one document, and the checks every report of it needs."""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# The options that every module of the utility takes.
COMMON_ARGUMENT_SPEC = dict(
    executable=dict(type="str", default="tovik-vigil"),
)


class Utility(object):
    """The installed tovik-vigil, run by one module."""

    def __init__(self, module):
        self.module = module
        executable = module.params["executable"]
        if "/" not in executable:
            executable = module.get_bin_path(executable, required=True)
        self.executable = executable

    def run(self, args, **result):
        """Runs the utility with `args` and --json; returns (status, document,
        standard error). A usage error (status 2) or an answer that is no
        JSON document fails the task with what the utility said; `result`
        goes into that failure."""
        argv = [self.executable] + list(args) + ["--json"]
        # No expansion of ~ and $NAME: identifiers and values are the
        # user's text and reach the utility as they are.
        status, out, err = self.module.run_command(argv, expand_user_and_vars=False)
        if status == 2:
            self.module.fail_json(msg=err.strip() or out.strip(), rc=status, cmd=argv,
                                  stderr=err, **result)
        try:
            document = json.loads(out)
        except ValueError:
            document = None
        if not isinstance(document, dict):
            self.module.fail_json(
                msg="%s did not answer with a JSON document: %s"
                    % (" ".join(argv), err.strip() or out.strip()),
                rc=status, cmd=argv, stdout=out, stderr=err, **result)
        return status, document, err

    def fail_on_unknown(self, unknown, **result):
        """Fails the task when the utility did not know some of the IDs, with
        its message for each ID."""
        unknown = unknown or {}
        lines = (["Unknown group ID: %s" % i for i in unknown.get("groups") or ()]
                 + ["Unknown event ID: %s" % i for i in unknown.get("events") or ()])
        if lines:
            self.module.fail_json(msg="\n".join(lines), unknown=unknown, **result)


def listed_events(listing):
    """Every event of a JSON listing, in its order: (event ID, group ID,
    enabled)."""
    for group in listing.get("groups", ()):
        for event in group.get("events", ()):
            yield event["id"], group["id"], event["enabled"]


def unknown_ids(listing, events, groups):
    """What a full JSON listing does not know of the given IDs, in the shape
    of the utility's own report: {"events": [...], "groups": [...]}."""
    known_groups = set(group["id"] for group in listing.get("groups", ()))
    known_events = set(event_id for event_id, _, _ in listed_events(listing))
    return {"events": [i for i in events if i not in known_events],
            "groups": [i for i in groups if i not in known_groups]}
