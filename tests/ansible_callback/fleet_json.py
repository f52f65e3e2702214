# The tests' stdout callback: the whole run as one JSON document, the
# plays with each task's result per host (handlers included) and the
# per-host stats. ansible-core carries no such callback of its own.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = """
    name: fleet_json
    type: stdout
    short_description: the run as one JSON document, for the tests
    description:
      - Prints at the end one JSON object with the plays (each with its
        tasks, each task with its name and its result per host) and the
        stats per host.
"""

import json

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "stdout"
    CALLBACK_NAME = "fleet_json"

    def __init__(self, *args, **kwargs):
        super(CallbackModule, self).__init__(*args, **kwargs)
        self.plays = []
        # Task -> its entry: the hosts that have no handler to run may report
        # the next task's results before that task starts for the others.
        self.entries = {}

    def v2_playbook_on_play_start(self, play):
        self.plays.append({"name": play.get_name(), "tasks": []})

    def _entry(self, task):
        if task._uuid not in self.entries:
            self.entries[task._uuid] = {"task": {"name": task.get_name()}, "hosts": {}}
            self.plays[-1]["tasks"].append(self.entries[task._uuid])
        return self.entries[task._uuid]

    _task_start = _entry

    v2_playbook_on_task_start = lambda self, task, is_conditional: self._task_start(task)
    v2_playbook_on_handler_task_start = _task_start

    def _result(self, result, **extra):
        host = dict(result._result)
        host.update(extra)
        self._entry(result._task)["hosts"][result._host.get_name()] = host

    def v2_runner_on_ok(self, result):
        self._result(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._result(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._result(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._result(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        hosts = sorted(stats.processed)
        self._display.display(json.dumps({
            "plays": self.plays,
            "stats": dict((h, stats.summarize(h)) for h in hosts),
        }, ensure_ascii=False, default=str))
