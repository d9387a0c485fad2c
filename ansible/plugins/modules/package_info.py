#!/usr/bin/python
# -*- coding: utf-8 -*-
# Tells what of the driver package is installed on the host, from the installer's own answers:
# the report of `uninstall --verify` and the header of the install record. Changes nothing.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: package_info
short_description: What of the VarnoX ISDN driver package is installed on a host
description:
  - Runs the installed C(uninstall --verify -q --report FILE), which checks the installation
    against its install record and changes nothing, and returns the state it reports with what
    the install record's header names (the components, the kernel it was installed on).
  - Without an installation it returns C(installed) false and runs nothing.
  - Differences the verification finds are returned, not failed on; use
    M(varnox.isdn.package) with C(state=verified) to fail on them.
version_added: 1.0.0
author:
  - Kestrin (!UNKNOWN)
extends_documentation_fragment:
  - action_common_attributes
attributes:
  check_mode:
    support: full
    details: The module changes nothing in either mode.
  diff_mode:
    support: N/A
    details: The module changes nothing.
  platform:
    platforms: posix
    details: Linux hosts the package's C(setup) runs on.
options: {}
notes:
  - Run as root it holds the installation's lock while it checks, like every verification by
    root; a host where an installation is running fails with C(busy).
seealso:
  - module: varnox.isdn.package
"""

EXAMPLES = r"""
- name: What is installed
  varnox.isdn.package_info:
  register: varnox_info

- name: Say which hosts differ from their install record
  ansible.builtin.debug:
    msg: "{{ varnox_info.findings }}"
  when: not varnox_info.verified
"""

RETURN = r"""
installed:
  description: An installation (the installed C(uninstall)) is there.
  returned: always
  type: bool
package:
  description: The package the install record names, C(name), C(version), C(data_sha256), C(setup_version), C(source).
  returned: when installed
  type: dict
version:
  description: The package's version, as C(make-package --version) gave it; null when unknown.
  returned: when installed
  type: str
components:
  description: What was installed, C(driver), C(console), C(gui).
  returned: when installed
  type: list
  elements: str
mechanism:
  description: The start-up registration, C(systemd), C(update-rc.d), C(insserv), C(rc-links), C(inittab), or null.
  returned: when installed
  type: str
kernel_updates:
  description: How the driver follows kernel updates, C(dkms), C(hooks), or null.
  returned: when installed
  type: str
driver:
  description: C(built), C(started) and C(reason) as the report tells them.
  returned: when installed
  type: dict
kernels:
  description: The kernel releases the driver was built for, the one installed on first.
  returned: when installed
  type: list
  elements: str
verified:
  description: The installation matches its install record (C(--verify) exit code 0).
  returned: when installed
  type: bool
exit_meaning:
  description: The verification's fixed word for its exit code (C(ok), C(differs), C(busy), ...).
  returned: when installed
  type: str
checked:
  description: The number of entries the verification looked at.
  returned: when installed
  type: int
findings:
  description: The entries that differ, as setup prints them (C(CHANGED content /usr/lib/varnox/quorvel)).
  returned: when installed
  type: list
  elements: str
record_findings:
  description: What the record tells of itself (C(did-not-finish), C(failed), ...), as the report lists it.
  returned: when installed
  type: list
  elements: dict
report:
  description: The verification's whole run report.
  returned: when installed
  type: dict
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varnox.isdn.plugins.module_utils.setup_run import (
    INSTALL_DIR, RECORD, UNINSTALLER, finding_lines, home_dir, run_with_report)

# The exit codes of a verification that found the installation and checked it.
CHECKED = (0, 9)
KERNEL_BUILDS = INSTALL_DIR + "/kernel-builds/"
DKMS_INSTALL = "dkms install "


def record_lines(path):
    """The install record's JSON objects, up to the first line that is none."""
    lines = []
    try:
        with open(path, "rb") as stream:
            for raw in stream:
                try:
                    line = json.loads(raw.decode("utf-8"))
                except ValueError:
                    break
                if not isinstance(line, dict):
                    break
                lines.append(line)
    except OSError:
        pass
    return lines


def built_kernels(lines):
    """The releases the record shows the driver built for: the header's kernel, then each
    kernel build of the hooks and each successful `dkms install ... -k RELEASE`."""
    header = lines[0] if lines and lines[0].get("type") == "header" else {}
    kernels = [header["kernel"]] if header.get("kernel") else []
    for line in lines:
        path, command = line.get("path"), line.get("command")
        release = None
        if isinstance(path, str) and path.startswith(KERNEL_BUILDS):
            release = path[len(KERNEL_BUILDS):].split("/")[0]
        elif isinstance(command, str) and command.startswith(DKMS_INSTALL) and line.get("status") == 0:
            words = command.split()
            release = words[words.index("-k") + 1] if "-k" in words[:-1] else None
        if release and release not in kernels:
            kernels.append(release)
    return kernels


def installed_state(report, lines):
    """The module's result from a verification's report and the record's lines."""
    header = lines[0] if lines and lines[0].get("type") == "header" else {}
    package = report.get("package") or header.get("package")
    return {
        "installed": True,
        "package": package,
        "version": (package or {}).get("version"),
        "components": header.get("components") or [],
        "mechanism": report.get("registration"),
        "kernel_updates": report.get("kernel_updates"),
        "driver": report.get("driver"),
        "kernels": built_kernels(lines) if (report.get("driver") or {}).get("built") else [],
        "verified": report.get("exit_code") == 0,
        "exit_meaning": report.get("exit_meaning"),
        "checked": report.get("checked"),
        "findings": finding_lines(report),
        "record_findings": report.get("record_findings") or [],
        "report": report,
    }


def main():
    module = AnsibleModule(argument_spec={}, supports_check_mode=True)
    if not os.path.exists(UNINSTALLER):
        module.exit_json(changed=False, installed=False)
    command, rc, out, err, report = run_with_report(
        module, lambda path: [UNINSTALLER, "--verify", "-q", "--report", path], home_dir())
    if report is None or rc not in CHECKED:
        meaning = (report or {}).get("exit_meaning", "no report")
        module.fail_json(changed=False, installed=True, rc=rc, cmd=command, report=report,
                         exit_meaning=meaning, msg="%s ended with exit code %s (%s): %s"
                         % (UNINSTALLER, rc, meaning, (err or out).strip()))
    result = installed_state(report, record_lines(RECORD))
    # No rc: Ansible takes a result with an rc other than 0 as failed, and differences are no failure.
    module.exit_json(changed=False, cmd=command, **result)


if __name__ == "__main__":
    main()
