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
  - Given I(package) on the controller, the module stages it on the host itself, in one task; it
    asks the host whether the package of that digest is staged below I(stage_dir), sends the one
    archive only when it is not, unpacks it there, checks it and runs C(setup) from it. Staging,
    the run and the clean-up hold the lock C(STAGE_DIR/.lock), so two rollouts at once on a host
    take turns; a successful C(present) then removes every other package staged there, and
    C(absent) removes the staging altogether.
  - In check mode C(present) and C(absent) run as C(--preview), shielded from the system; C(changed)
    then says whether the real run would change it, and diff mode shows the preview's changes.
    A package not staged yet is unpacked for the preview into the task's temporary directory
    and removed with it; nothing is staged or removed.
  - A failed run fails the task with the report's C(exit_meaning) and the tail of C(setup.log); a
    failed staging fails it with what went wrong.
  - A host where the package was installed but the driver did not start (exit code 14,
    C(driver-not-started)) fails too, with the report's C(driver.reason) (C(signature-rejected),
    C(key-not-enrolled), C(wrong-kernel), C(start-failed)).
version_added: 1.0.0
author:
  - Kestrin (!UNKNOWN)
extends_documentation_fragment:
  - action_common_attributes
  - action_common_attributes.flow
  - action_common_attributes.facts
attributes:
  action:
    support: full
    details: The package is packed, digested and sent from the controller.
  async:
    support: none
  bypass_host_loop:
    support: none
  check_mode:
    support: full
    details: C(present) and C(absent) preview the run with C(setup --preview); C(verified) changes nothing anyway.
  diff_mode:
    support: partial
    details: The changes of an install and of a preview; an uninstall lists none.
  facts:
    support: full
  platform:
    platforms: posix
    details: Linux hosts the package's C(setup) runs on.
options:
  state:
    description:
      - C(present) installs the package unless it is installed and unchanged.
      - C(absent) removes it with the installed C(uninstall), and the packages staged below
        I(stage_dir); without an installation only the staging is removed.
      - C(verified) checks the installation against its install record and fails on any difference.
    type: str
    choices: [present, absent, verified]
    default: present
  package:
    description:
      - On the controller, the package directory or a tar archive of it, for C(present). A
        directory is digested once per playbook run and packed into a tar archive only when a
        host has not staged it yet.
      - Mutually exclusive with I(package_dir).
    type: path
  package_dir:
    description:
      - The package directory on the managed host (C(setup), C(data.zip), the catalogs), for
        C(present) without staging; C(verified) uses it only when no C(uninstall) is installed.
    type: path
  package_sha256:
    description:
      - Set by the module's action from I(package); the package's identity, which names its
        directory below I(stage_dir) (a directory's names, modes and contents digested, or an
        archive's SHA-256).
    type: str
  archive_sha256:
    description:
      - Set by the module's action with I(archive); the SHA-256 of the archive sent, checked on the host.
    type: str
  archive:
    description:
      - Set by the module's action from I(package); the archive on the host, in the task's
        temporary directory.
    type: path
  stage_dir:
    description:
      - On the host, the directory of the staged packages, root's alone.
    type: path
    default: /var/cache/varnox-package
  keep_staged:
    description:
      - Keep the packages staged earlier; by default a successful C(present) removes them.
    type: bool
    default: false
  lock_timeout:
    description:
      - Seconds to wait for another rollout's staging lock on the host before failing.
    type: int
    default: 300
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
  signing_key:
    description:
      - On the host, the private key C(setup) signs the driver module with (C(--signing-key));
        a regular file owned by root that neither group nor others may read.
      - Only the path is passed on; the key itself is never read by the module, nor shown in a
        result or the log.
    type: path
  signing_cert:
    description:
      - On the host, the key's certificate (C(--signing-cert)), DER or PEM. Goes with I(signing_key).
    type: path
notes:
  - Needs root on the managed host, as C(setup) does.
seealso:
  - module: varnox.isdn.package_info
  - name: The installer's run report
    description: docs/report-schema.md in the package's source.
    link: https://www.kestrin.example/setup/report-schema.json
"""

EXAMPLES = r"""
- name: Stage the package from the controller and install it
  varnox.isdn.package:
    state: present
    package: /srv/varnox/package
    components: [console]

- name: Install it signed with the host's own key
  varnox.isdn.package:
    state: present
    package: /srv/varnox/package.tar.gz
    signing_key: /root/module-signing/mok.key
    signing_cert: /root/module-signing/mok.der

- name: Install the driver package already unpacked on the host
  varnox.isdn.package:
    state: present
    package_dir: /srv/varnox/current

- name: Fail on any drift from the install record
  varnox.isdn.package:
    state: verified

- name: Remove the package and its staging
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
package_dir:
  description: The package directory on the host that C(setup) ran from.
  returned: when I(package) was staged
  type: str
staged:
  description: The package was unpacked below I(stage_dir) by this task.
  returned: when I(package) was staged
  type: bool
removed_staged:
  description: The staged packages removed (in check mode, those that would be).
  returned: success, for C(present) with I(package) and for C(absent)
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
stdout_lines:
  description: What a preview printed.
  returned: check mode
  type: list
  elements: str
ansible_facts:
  description: The run report as C(varnox_report).
  returned: when a program ran and wrote one
  type: dict
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varnox.isdn.plugins.module_utils import staging
from ansible_collections.varnox.isdn.plugins.module_utils.setup_run import (
    SETUP_NAME, UNINSTALLER, driver_reason, finding_lines, home_dir, run_with_report)

# setup.log gets this line at the start of every run; the tail shown on failure begins there.
LOG_RUN_START = "--- Installer started on "
LOG_TAIL_LINES = 40
LOG_READ_LIMIT = 256 * 1024
COMPONENT_SWITCHES = (("console", "-c"), ("gui", "-g"))


def setup_command(state, package_dir, force, components, check_mode, report_path, installed,
                  signing=None):
    """The command line for one run, or None when the state needs no run at all. signing is
    the pair of paths (key, certificate) on the host, or None."""
    if state == "present":
        command = [os.path.join(package_dir, SETUP_NAME), "-q"]
        if force:
            command.append("-f")
        command += [switch for name, switch in COMPONENT_SWITCHES if name in components]
        command.append("--if-needed")
        if signing:
            command += ["--signing-key", signing[0], "--signing-cert", signing[1]]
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


def read_log_tail(report):
    """The last run's lines in the setup.log the report names (else the user's own)."""
    path = (report or {}).get("log") or os.path.join(home_dir(), "setup.log")
    try:
        with open(path, "rb") as stream:
            stream.seek(max(0, os.fstat(stream.fileno()).st_size - LOG_READ_LIMIT))
            return log_tail(stream.read().decode("utf-8", "replace"))
    except OSError:
        return []


def run_setup(module, params, package_dir):
    """Runs setup (or uninstall) for the task's parameters from package_dir; (failed, result)."""
    state = params["state"]
    installed = os.path.exists(UNINSTALLER)
    if state == "present" and not os.path.isfile(os.path.join(package_dir, SETUP_NAME)):
        return True, {"changed": False, "action": "none", "exit_meaning": "unknown",
                      "msg": "no program %s in %s" % (SETUP_NAME, package_dir)}
    signing = (params["signing_key"], params["signing_cert"]) if params["signing_key"] else None

    def command_for(report_path):
        return setup_command(state, package_dir, params["force"], params["components"],
                             module.check_mode, report_path, installed, signing)

    # A preview shields the working directory too, which therefore must lie in a tree it
    # overlays: the package's directory, or root's home.
    command, rc, out, err, report = run_with_report(module, command_for,
                                                    package_dir or home_dir())
    if command is None:
        return nothing_to_run(state)
    preview = "--preview" in command
    tail = log_tail(out) if preview else read_log_tail(report)
    if report is None and err:
        tail = tail + err.splitlines()[-LOG_TAIL_LINES:]
    failed, result = run_result(command, rc, report, tail)
    if preview:
        result["stdout_lines"] = out.splitlines()
    return failed, result


def staging_failed(stage_dir, error):
    return True, {"changed": False, "action": None, "exit_meaning": "unknown", "staging": "failed",
                  "msg": "staging the package in %s failed on this host: %s" % (stage_dir, error)}


def stage_lock(module, params):
    """The staging lock, or None in check mode where there is no lock file to take: check mode
    makes neither the staging directory nor its lock."""
    stage_dir = params["stage_dir"]
    if module.check_mode and not os.path.exists(os.path.join(stage_dir, staging.LOCK_NAME)):
        return None
    if not module.check_mode:
        staging.make_stage_dir(stage_dir)
    lock = staging.StageLock(stage_dir, params["lock_timeout"])
    lock.acquire()
    return lock


def run_staged(module, params):
    """present from the package of digest package_sha256: staged already, or unpacked from the
    archive the action sent; else the answer that the archive is needed. (failed, result)"""
    stage_dir, digest = params["stage_dir"], params["package_sha256"]
    target = staging.package_dir(stage_dir, digest)
    lock = stage_lock(module, params)
    try:
        staged_now = False
        directory = target
        if not staging.is_staged(target, digest, SETUP_NAME):
            if not params["archive"]:
                return False, {"changed": False, "need_archive": True,
                               "msg": "the package %s is not staged" % digest}
            if module.check_mode:
                directory = os.path.join(module.tmpdir, os.path.basename(target))
            staging.unpack(module.run_command, params["archive"], params["archive_sha256"], digest,
                           directory)
            staged_now = not module.check_mode
        failed, result = run_setup(module, params, directory)
        result.update(package_dir=directory, staged=staged_now)
        if failed or module.check_mode or params["keep_staged"]:
            return failed, result
        removed = [path for path in staging.staged_entries(stage_dir) if path != target]
        staging.remove_entries(removed)
        result["removed_staged"] = removed
        result["changed"] = result["changed"] or staged_now or bool(removed)
        return False, result
    finally:
        if lock:
            lock.release()


def remove_staging(module, params, result):
    """After an uninstall: the staged packages, the lock, and the staging directory once empty."""
    stage_dir = params["stage_dir"]
    if not os.path.isdir(stage_dir):
        result["removed_staged"] = []
        return False, result
    lock = stage_lock(module, params)
    try:
        entries = staging.staged_entries(stage_dir)
        others = set(os.listdir(stage_dir)) - set(os.path.basename(path) for path in entries)
        empties = others <= set([staging.LOCK_NAME])
        if not module.check_mode:
            staging.remove_entries(entries)
            if empties:
                lock.remove()
                os.rmdir(stage_dir)
    finally:
        if lock:
            lock.release()
    result["removed_staged"] = entries
    result["changed"] = result["changed"] or bool(entries) or empties
    return False, result


def run(module, params):
    """(failed, result) of the task's state."""
    state = params["state"]
    try:
        if state == "present" and params["package_sha256"]:
            return run_staged(module, params)
        failed, result = run_setup(module, params, params["package_dir"])
        if state == "absent" and not failed:
            return remove_staging(module, params, result)
        return failed, result
    except (staging.StagingError, OSError) as error:
        return staging_failed(params["stage_dir"], error)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", default="present", choices=["present", "absent", "verified"]),
            package=dict(type="path"),
            package_dir=dict(type="path"),
            package_sha256=dict(type="str"),
            archive=dict(type="path"),
            archive_sha256=dict(type="str"),
            stage_dir=dict(type="path", default="/var/cache/varnox-package"),
            keep_staged=dict(type="bool", default=False),
            lock_timeout=dict(type="int", default=300),
            force=dict(type="bool", default=False),
            components=dict(type="list", elements="str", default=["console"],
                            choices=["console", "gui"]),
            # Paths on the host: the key itself never passes through the module.
            signing_key=dict(type="path", no_log=False),
            signing_cert=dict(type="path"),
        ),
        required_if=[("state", "present", ("package_dir", "package_sha256"), True)],
        mutually_exclusive=[("package", "package_dir"), ("package_dir", "package_sha256")],
        required_together=[("signing_key", "signing_cert"), ("archive", "archive_sha256")],
        supports_check_mode=True,
    )
    failed, result = run(module, module.params)
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
