# Records what the fleet test judges: every result of the package module per host, each host's
# recap, each play's time and each task's, one JSON object a line in the file $FLEET_RESULTS.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = """
name: fleet_results
type: aggregate
short_description: the package module's results, recaps and play times as JSON lines
description:
  - Appends one JSON object a line to the file named by the environment variable FLEET_RESULTS.
"""

import json
import os
import time

from ansible.plugins.callback import CallbackBase

MODULE_ACTIONS = ("varnox.isdn.package", "varnox.isdn.package_info")


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "fleet_results"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.path = os.environ["FLEET_RESULTS"]
        self.play = None
        self.play_started = None
        self.task = None
        self.task_started = None

    def write(self, record):
        with open(self.path, "a") as stream:
            stream.write(json.dumps(record, sort_keys=True) + "\n")

    def module_result(self, result, status):
        if result._task.action not in MODULE_ACTIONS:
            return
        if status == "ok" and result._result.get("changed"):
            status = "changed"
        self.write({"type": "result", "play": self.play, "host": result._host.get_name(),
                    "status": status, "result": result._result})

    def end_task(self):
        if self.task is not None:
            self.write({"type": "task", "play": self.play, "task": self.task,
                        "seconds": round(time.monotonic() - self.task_started, 2)})
        self.task = None

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.end_task()
        self.task = task.get_name()
        self.task_started = time.monotonic()

    def end_play(self):
        self.end_task()
        if self.play is not None:
            self.write({"type": "play", "play": self.play,
                        "seconds": round(time.monotonic() - self.play_started, 1)})

    def v2_playbook_on_play_start(self, play):
        self.end_play()
        self.play = play.get_name()
        self.play_started = time.monotonic()

    def v2_runner_on_ok(self, result):
        self.module_result(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self.module_result(result, "failed")

    def v2_runner_on_skipped(self, result):
        self.module_result(result, "skipped")

    def v2_runner_on_unreachable(self, result):
        self.write({"type": "unreachable", "play": self.play, "host": result._host.get_name(),
                    "result": result._result})

    def v2_playbook_on_stats(self, stats):
        self.end_play()
        for host in sorted(stats.processed.keys()):
            self.write({"type": "recap", "host": host, "recap": stats.summarize(host)})
