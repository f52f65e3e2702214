# -*- coding: utf-8 -*-
# Copyright: tovik-vigil maintainers
# GNU General Public License v2.0 or later (see COPYING)
"""What the tovik_vigil modules share: running the utility with --json and
reading its documents, reading the state of the events of a task in one
place, and explaining a run that failed with the configuration check."""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# The options that every module of the utility takes.
COMMON_ARGUMENT_SPEC = dict(
    executable=dict(type="str", default="tovik-vigil"),
)

# The events whose paths the utility turns into audit rules.
FILE_EVENTS = ("modifying-file", "modifying-directory", "file-opened")


class Utility(object):
    """The installed tovik-vigil, run by one module. Every run is recorded
    in `commands`; `result` gives what a failure of the task returns
    besides its message."""

    def __init__(self, module, result=dict):
        self.module = module
        self.result = result
        self.commands = []
        executable = module.params["executable"]
        if "/" not in executable:
            executable = module.get_bin_path(executable, required=True)
        self.executable = executable

    def fail(self, msg, **extra):
        fields = self.result()
        fields.update(extra)
        self.module.fail_json(msg=msg, **fields)

    def run(self, args):
        """Runs the utility with `args` and --json; returns (status,
        document or None, standard error). A usage error (status 2) fails
        the task with what the utility said."""
        argv = [self.executable] + list(args) + ["--json"]
        self.commands.append(argv)
        # No expansion of ~ and $NAME: identifiers and values are the
        # user's text and reach the utility as they are.
        status, out, err = self.module.run_command(argv, expand_user_and_vars=False)
        if status == 2:
            self.fail(err.strip() or out.strip(), rc=status, cmd=argv, stderr=err)
        try:
            document = json.loads(out)
        except ValueError:
            document = None
        if not isinstance(document, dict):
            document = None
        return status, document, err

    def read(self, args):
        """A reading run (the listing, the view, the check): its document.
        A run that answers with none fails the task with what the
        configuration check finds, or else with the utility's last line."""
        status, document, err = self.run(args)
        if document is None:
            self.fail_explained(status, err)
        return document

    def check(self):
        """The problems of --check-config, or None when it answers with no
        document; (problems, status, standard error). Status 1 says that
        there are problems: they are the answer."""
        status, document, err = self.run(["--check-config"])
        return (None if document is None else document.get("problems") or []), status, err

    def fail_explained(self, status, err):
        """Fails the task after a reading run that printed no document: with
        the problems that the configuration check names (a broken file, a
        registry that does not answer), or else with the last line that the
        utility wrote, never its whole traceback."""
        argv = self.commands[-1]
        problems, _, _ = self.check()
        if problems:
            self.fail("\n".join(problem_line(p) for p in problems), rc=status, cmd=argv,
                      stderr=err, problems=problems)
        self.fail_run(argv, status, err)

    def fail_run(self, argv, status, err, prefix=""):
        """Fails the task with the last line of what a failed run wrote."""
        self.fail("%s%s" % (prefix, last_line(argv, status, err)), rc=status, cmd=argv,
                  stderr=err)

    def fail_on_unknown(self, unknown):
        """Fails the task when the utility did not know some of the IDs, with
        its message for each ID."""
        unknown = unknown or {}
        lines = (["Unknown group ID: %s" % i for i in unknown.get("groups") or ()]
                 + ["Unknown event ID: %s" % i for i in unknown.get("events") or ()])
        if lines:
            self.fail("\n".join(lines), unknown=unknown)


def last_line(argv, status, err):
    """What a failed run says: the last line that it wrote on standard
    error (of a traceback, the error itself), or its exit status."""
    lines = [line.strip() for line in err.splitlines() if line.strip()]
    return lines[-1] if lines else "%s: exit status %d" % (" ".join(argv), status)


def problem_line(problem):
    """A problem of --check-config --json as its text line."""
    return problem.get("text") or "%s: %s" % (problem.get("subject"), problem.get("problem"))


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


def unique(ids):
    seen = set()
    return [i for i in ids if not (i in seen or seen.add(i))]


class HostState(object):
    """What the utility says of the events of a task: whether a restart is
    owed, the groups of the listing (where it was read), the events that
    the task names (directly and through its groups, in that order, each
    once) and, for each, its state and, where the view was read, its merged
    configuration (priority, facility, parameters, paths and stored audit
    rules) and, for a file event, the audit rules that its paths make."""

    def __init__(self, pending, groups, targets, enabled, events):
        self.pending = pending
        self.groups = groups
        self.targets = targets
        self.enabled = enabled
        # The view's entries: {"id", "group", "enabled", "state", "config"},
        # and "rules_of_paths" for a file event of --show-config.
        self.events = events
        self.configs = dict((event["id"], event["config"]) for event in events)
        self.rules_of_paths = dict((event["id"], event["rules_of_paths"]) for event in events
                                   if "rules_of_paths" in event)


def id_args(events, groups):
    return (["-E"] + list(events) if events else []) + (["-G"] + list(groups) if groups else [])


def read_state(utility, events, groups, configs=False, listing=False):
    """Reads the state of the events of a task, in one run of the utility.
    The targets are the events named and the events of the groups named, in
    that order, each once; unknown IDs fail the task.

    Without `configs`: the listing, which gives each event's state. With
    `configs`: the configuration view of the events and groups named
    (--show-config), which gives each target's state, its merged
    configuration and, for a file event, the audit rules that its paths
    make; a task without targets reads the listing, for the restart owed.

    With `listing` (what the info module returns): the listing, for its
    groups, and then the view of the events named, or of every listed event
    when `events` is None."""
    if configs and (events or groups) and not listing:
        view = utility.read(id_args(events, groups) + ["--show-config"])
        utility.fail_on_unknown(view.get("unknown"))
        entries = view.get("events", [])
        return HostState(bool(view.get("restart_pending")), [],
                         [event["id"] for event in entries],
                         dict((event["id"], event["enabled"]) for event in entries), entries)
    listing_document = utility.read([])
    if events is None:
        events = [e for e, _, _ in listed_events(listing_document)]
    utility.fail_on_unknown(unknown_ids(listing_document, events, groups))
    members = [e for e, g, _ in listed_events(listing_document) if g in groups]
    targets = unique(list(events) + members)
    enabled = dict((e, on) for e, _, on in listed_events(listing_document))
    entries = []
    if configs and listing and targets:
        view = utility.read(["-E"] + targets)
        utility.fail_on_unknown(view.get("unknown"))
        entries = view.get("events", [])
    return HostState(bool(listing_document.get("restart_pending")),
                     listing_document.get("groups", []), targets,
                     dict((e, enabled[e]) for e in targets), entries)
