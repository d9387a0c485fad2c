# -*- coding: utf-8 -*-
# What the collection's modules share about the installed package: its places on the host, and
# one run of setup (or the installed uninstall) that writes its JSON run report.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import pwd
import shutil
import tempfile

INSTALL_DIR = "/usr/lib/varnox"
UNINSTALLER = INSTALL_DIR + "/uninstall"
RECORD = INSTALL_DIR + "/install-record.jsonl"
SETUP_NAME = "setup"
REPORT_NAME = "report.json"


def home_dir():
    """The home directory of the user the module runs as, where setup writes setup.log."""
    return os.environ.get("HOME") or pwd.getpwuid(os.getuid()).pw_dir


def read_report(path):
    """The JSON report at path, or None when the run wrote none (or not a readable one)."""
    try:
        with open(path, "rb") as stream:
            report = json.loads(stream.read().decode("utf-8"))
    except (OSError, ValueError):
        return None
    return report if isinstance(report, dict) else None


def run_with_report(module, command_for, cwd):
    """Runs command_for(report_path) in cwd; returns (command, rc, out, err, report), or a
    command of None when command_for says nothing needs to run."""
    work = tempfile.mkdtemp(prefix="varnox-report.")
    try:
        report_path = os.path.join(work, REPORT_NAME)
        command = command_for(report_path)
        if command is None:
            return None, None, "", "", None
        rc, out, err = module.run_command(command, cwd=cwd)
        return command, rc, out, err, read_report(report_path)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def driver_reason(report):
    """Why the report says the driver does not run (signature-rejected, ...), or None."""
    driver = (report or {}).get("driver")
    return driver.get("reason") if isinstance(driver, dict) else None


def finding_lines(report):
    """One line per difference a verification found, as setup prints them."""
    lines = []
    for finding in report.get("findings") or []:
        words = [finding.get("status", "").upper(), ",".join(finding.get("what") or []),
                 finding.get("path", "")]
        lines.append(" ".join(word for word in words if word))
    return lines
