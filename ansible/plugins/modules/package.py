#!/usr/bin/python
# -*- coding: utf-8 -*-
# Runs the driver package's own setup on the managed host and turns its run report into the
# task's result: the program decides, this module only chooses the command line and reads back.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: package
short_description: Install, verify or remove the VarnoX ISDN driver package
description:
  - Runs the package's C(setup) unattended (C(-q)) on the managed host and returns its JSON run
    report, as a result and as the fact C(varnox_report).
  - C(present) installs with C(--if-needed), so that a run over an installation of the same
    package and components that still verifies clean does nothing and reports no change.
  - In check mode C(present) and C(absent) run as C(--preview), shielded from the system; C(changed)
    then says whether the real run would change it, and diff mode shows the preview's changes.
  - A failed run fails the task with the report's C(exit_meaning) and the tail of C(setup.log).
  - A host where the package was installed but the driver did not start (exit code 14,
    C(driver-not-started)) fails too, with the report's C(driver.reason) (C(signature-rejected),
    C(key-not-enrolled), C(wrong-kernel), C(start-failed)).
version_added: 1.0.0
author:
  - Kestrin (support@kestrin.example)
options:
  state:
    description:
      - C(present) installs the package from I(package_dir) unless it is installed and unchanged.
      - C(absent) removes it with the installed C(uninstall); without an installation nothing is done.
      - C(verified) checks the installation against its install record and fails on any difference.
    type: str
    choices: [present, absent, verified]
    default: present
  package_dir:
    description:
      - The package directory on the managed host (C(setup), C(data.zip), the catalogs).
      - Required for C(present); C(verified) uses it only when no C(uninstall) is installed.
    type: path
  force:
    description:
      - Install even when the platform check fails, without the driver (C(setup -f)).
    type: bool
    default: false
  components:
    description:
      - The tools installed besides the driver, which is installed whenever the platform allows it.
      - C(console) are the console tools (C(-c)), C(gui) the GUI tools (C(-g)).
    type: list
    elements: str
    choices: [console, gui]
    default: [console]
notes:
  - Needs root on the managed host, as C(setup) does.
seealso:
  - name: The installer's run report
    description: docs/report-schema.md in the package's source.
    link: https://www.kestrin.example/setup/report-schema.json
"""

EXAMPLES = r"""
- name: Install the driver package staged in /var/cache/varnox-package/current
  varnox.isdn.package:
    state: present
    package_dir: /var/cache/varnox-package/current
    components: [console]

- name: Fail on any drift from the install record
  varnox.isdn.package:
    state: verified

- name: Remove the package
  varnox.isdn.package:
    state: absent
"""

RETURN = r"""
rc:
  description: The exit code of C(setup) or C(uninstall); absent when nothing had to run.
  returned: when a program ran
  type: int
exit_meaning:
  description: The report's fixed word for the exit code (C(ok), C(platform-refused), C(differs), ...).
  returned: always
  type: str
action:
  description:
    - What the run got done, C(installed), C(none) (nothing needed doing), C(uninstalled),
      C(verified) or C(previewed); null when the run ended before its work was done.
  returned: always
  type: str
driver_reason:
  description:
    - Why the driver does not run, the report's C(driver.reason) (C(signature-rejected),
      C(key-not-enrolled), C(wrong-kernel), C(start-failed), or a platform finding); null when it
      runs or nothing was installed.
  returned: when a program ran and wrote a report
  type: str
cmd:
  description: The command line that ran.
  returned: when a program ran
  type: list
  elements: str
report:
  description: The whole run report of C(setup), as docs/report-schema.md describes it.
  returned: when a program ran and wrote one
  type: dict
log_tail:
  description: The last lines of this run in C(setup.log) (of a preview, its output).
  returned: failure
  type: list
  elements: str
ansible_facts:
  description: The run report as C(varnox_report).
  returned: when a program ran and wrote one
  type: dict
"""

import json
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule

INSTALL_DIR = "/usr/lib/varnox"
UNINSTALLER = INSTALL_DIR + "/uninstall"
SETUP_NAME = "setup"
# setup.log gets this line at the start of every run; the tail shown on failure begins there.
LOG_RUN_START = "--- Installer started on "
LOG_TAIL_LINES = 40
LOG_READ_LIMIT = 256 * 1024
COMPONENT_SWITCHES = (("console", "-c"), ("gui", "-g"))


def setup_command(state, package_dir, force, components, check_mode, report_path, installed):
    """The command line for one run, or None when the state needs no run at all."""
    if state == "present":
        command = [os.path.join(package_dir, SETUP_NAME), "-q"]
        if force:
            command.append("-f")
        command += [switch for name, switch in COMPONENT_SWITCHES if name in components]
        command.append("--if-needed")
    elif state == "absent":
        if not installed:
            return None
        command = [UNINSTALLER, "-q"]
    elif installed or package_dir:
        program = UNINSTALLER if installed else os.path.join(package_dir, SETUP_NAME)
        return [program, "--verify", "-q", "--report", report_path]
    else:
        return None
    if check_mode:
        command.append("--preview")
    return command + ["--report", report_path]


def nothing_to_run(state):
    """The result of a state that needs no run: nothing to remove, or nothing to verify."""
    if state == "absent":
        return False, {"changed": False, "action": "none", "exit_meaning": "ok",
                       "msg": "not installed"}
    return True, {"changed": False, "action": "none", "exit_meaning": "no-installation",
                  "msg": "no installation to verify: %s is missing and no package_dir was given"
                         % UNINSTALLER}


def log_tail(text, limit=LOG_TAIL_LINES):
    """The last lines of the last run in a setup.log text."""
    lines = text.splitlines()
    starts = [index for index, line in enumerate(lines) if line.startswith(LOG_RUN_START)]
    return lines[starts[-1] if starts else 0:][-limit:]


def change_lines(report):
    """One line per change a report lists: a preview's changes or the install record's."""
    lines = []
    for change in report.get("changes") or []:
        if "change" in change:
            words = [change["change"], change.get("path", ""), change.get("kind") or "",
                     change.get("mode") or ""]
            if change.get("target"):
                words += ["->", change["target"]]
        elif change.get("kind") == "command":
            words = ["ran", change.get("command", ""), "(exit %s)" % change.get("status")]
        else:
            words = [change.get("action", ""), change.get("kind", ""), change.get("path", "")]
            if change.get("target"):
                words += ["->", change["target"]]
        lines.append(" ".join(word for word in words if word))
    return lines


def finding_lines(report):
    """One line per difference a verification found, as setup prints them."""
    lines = []
    for finding in report.get("findings") or []:
        words = [finding.get("status", "").upper(), ",".join(finding.get("what") or []),
                 finding.get("path", "")]
        lines.append(" ".join(word for word in words if word))
    return lines


def driver_reason(report):
    """Why the report says the driver does not run (signature-rejected, ...), or None."""
    driver = (report or {}).get("driver")
    return driver.get("reason") if isinstance(driver, dict) else None


def failure_message(program, rc, report, tail):
    """Why the run failed, in one message: the exit code, its meaning and what the run said."""
    meaning = report.get("exit_meaning", "unknown") if report else "no report"
    message = "%s ended with exit code %s (%s)" % (os.path.basename(program), rc, meaning)
    reason = driver_reason(report)
    if reason:
        message += "; driver: " + reason
    findings = finding_lines(report or {})
    if findings:
        message += "; differences: " + "; ".join(findings)
    if tail:
        message += "; last lines:\n" + "\n".join(tail)
    return message


def run_result(command, rc, report, tail):
    """(failed, result) of a run of command that ended with rc and wrote report (or None)."""
    result = {"rc": rc, "cmd": command, "changed": bool(report and report.get("changed"))}
    if report:
        result["report"] = report
        result["ansible_facts"] = {"varnox_report": report}
        result["exit_meaning"] = report.get("exit_meaning", "unknown")
        result["action"] = report.get("action")
        result["driver_reason"] = driver_reason(report)
        lines = change_lines(report)
        if lines:
            result["diff"] = {"prepared": "\n".join(lines) + "\n"}
    else:
        result["exit_meaning"] = "unknown"
        result["action"] = None
    failed = rc != 0 or report is None
    if failed:
        result["log_tail"] = tail
        result["msg"] = failure_message(command[0], rc, report, tail)
    else:
        result["msg"] = result["exit_meaning"]
    return failed, result


def read_report(path):
    """The JSON report at path, or None when the run wrote none (or not a readable one)."""
    try:
        with open(path, "rb") as stream:
            report = json.loads(stream.read().decode("utf-8"))
    except (OSError, ValueError):
        return None
    return report if isinstance(report, dict) else None


def read_log_tail(report):
    """The last run's lines in the setup.log the report names (else the user's own)."""
    path = (report or {}).get("log") or os.path.expanduser("~/setup.log")
    try:
        with open(path, "rb") as stream:
            stream.seek(max(0, os.fstat(stream.fileno()).st_size - LOG_READ_LIMIT))
            return log_tail(stream.read().decode("utf-8", "replace"))
    except OSError:
        return []


def run(module, params):
    """Runs setup for the task's parameters; returns (failed, result)."""
    state = params["state"]
    installed = os.path.exists(UNINSTALLER)
    if state == "present" and not os.path.isfile(os.path.join(params["package_dir"], SETUP_NAME)):
        return True, {"changed": False, "action": "none", "exit_meaning": "unknown",
                      "msg": "no program %s in %s" % (SETUP_NAME, params["package_dir"])}
    work = tempfile.mkdtemp(prefix="varnox-report.")
    try:
        command = setup_command(state, params["package_dir"], params["force"], params["components"],
                                module.check_mode, os.path.join(work, "report.json"), installed)
        if command is None:
            return nothing_to_run(state)
        # A preview shields the working directory too, which therefore must lie in a tree it
        # overlays: the package's directory, or root's home.
        rc, out, err = module.run_command(command, cwd=params["package_dir"] or os.path.expanduser("~"))
        report = read_report(os.path.join(work, "report.json"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    preview = "--preview" in command
    tail = log_tail(out) if preview else read_log_tail(report)
    if report is None and err:
        tail = tail + err.splitlines()[-LOG_TAIL_LINES:]
    failed, result = run_result(command, rc, report, tail)
    if preview:
        result["stdout_lines"] = out.splitlines()
    return failed, result


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", default="present", choices=["present", "absent", "verified"]),
            package_dir=dict(type="path"),
            force=dict(type="bool", default=False),
            components=dict(type="list", elements="str", default=["console"],
                            choices=["console", "gui"]),
        ),
        required_if=[("state", "present", ("package_dir",))],
        supports_check_mode=True,
    )
    failed, result = run(module, module.params)
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
