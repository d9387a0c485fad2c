#!/usr/bin/env python3
"""The collection's modules without a host: task arguments to setup's command line, a run report
to the task's result, the staging and its lock on a temp directory, what package_info makes of a
report and a record, and the collection's version against the program's."""

import atexit
import importlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load_collection():
    """The collection importable as Ansible names it, ansible_collections.varnox.isdn."""
    tree = tempfile.mkdtemp(prefix="varnox-collection.")
    os.makedirs(os.path.join(tree, "ansible_collections", "varnox"))
    os.symlink(os.path.join(ROOT, "ansible"), os.path.join(tree, "ansible_collections", "varnox", "isdn"))
    sys.path.insert(0, tree)
    atexit.register(shutil.rmtree, tree, True)
    return tree


COLLECTION_TREE = load_collection()
package = importlib.import_module("ansible_collections.varnox.isdn.plugins.modules.package")
package_info = importlib.import_module("ansible_collections.varnox.isdn.plugins.modules.package_info")
staging = importlib.import_module("ansible_collections.varnox.isdn.plugins.module_utils.staging")
REPORT = "/tmp/work/report.json"
SETUP = "/stage/pkg/setup"
UNINSTALL = "/usr/lib/varnox/uninstall"


class CommandLineTest(unittest.TestCase):
    CASES = [
        # state, force, components, check mode, installed -> command line
        ("present", False, ["console"], False, False,
         [SETUP, "-q", "-c", "--if-needed", "--report", REPORT]),
        ("present", True, ["gui", "console"], False, True,
         [SETUP, "-q", "-f", "-c", "-g", "--if-needed", "--report", REPORT]),
        ("present", False, [], True, True,
         [SETUP, "-q", "--if-needed", "--preview", "--report", REPORT]),
        ("absent", False, ["console"], False, True, [UNINSTALL, "-q", "--report", REPORT]),
        ("absent", False, ["console"], True, True,
         [UNINSTALL, "-q", "--preview", "--report", REPORT]),
        ("absent", False, ["console"], False, False, None),
        ("verified", False, ["console"], False, True, [UNINSTALL, "--verify", "-q", "--report", REPORT]),
        ("verified", False, ["console"], True, True, [UNINSTALL, "--verify", "-q", "--report", REPORT]),
        ("verified", False, ["console"], False, False, [SETUP, "--verify", "-q", "--report", REPORT]),
    ]

    def test_arguments_give_the_command_line(self):
        for state, force, components, check, installed, want in self.CASES:
            with self.subTest(state=state, force=force, components=components, check=check,
                              installed=installed):
                self.assertEqual(want, package.setup_command(state, "/stage/pkg", force, components,
                                                             check, REPORT, installed))

    def test_the_signing_paths_go_to_setup_as_they_are(self):
        self.assertEqual(
            [SETUP, "-q", "-c", "--if-needed", "--signing-key", "/root/k.pem", "--signing-cert",
             "/root/c.der", "--preview", "--report", REPORT],
            package.setup_command("present", "/stage/pkg", False, ["console"], True, REPORT, True,
                                  ("/root/k.pem", "/root/c.der")))

    def test_verify_without_installation_or_package_runs_nothing(self):
        self.assertIsNone(package.setup_command("verified", None, False, [], False, REPORT, False))
        failed, result = package.nothing_to_run("verified")
        self.assertTrue(failed)
        self.assertEqual("no-installation", result["exit_meaning"])
        failed, result = package.nothing_to_run("absent")
        self.assertEqual((False, False, "none"), (failed, result["changed"], result["action"]))


def report_of(**fields):
    report = {"schema_version": 2, "mode": "install", "exit_code": 0, "exit_meaning": "ok",
              "changed": True, "action": "installed", "changes": [], "log": "/root/setup.log"}
    report.update(fields)
    return report


class ResultTest(unittest.TestCase):
    COMMAND = [SETUP, "-q", "-c", "--if-needed", "--report", REPORT]

    def test_a_report_gives_changed_action_and_the_facts(self):
        cases = [
            # report fields -> failed, changed, action
            ({}, False, True, "installed"),
            ({"changed": False, "action": "none"}, False, False, "none"),
            ({"mode": "preview", "action": "previewed", "changed": True}, False, True, "previewed"),
            ({"mode": "uninstall", "action": "uninstalled"}, False, True, "uninstalled"),
            ({"exit_code": 2, "exit_meaning": "platform-refused", "changed": False, "action": None},
             True, False, None),
            ({"exit_code": 6, "exit_meaning": "post-install-failed", "action": None}, True, True, None),
        ]
        for fields, failed, changed, action in cases:
            report = report_of(**fields)
            with self.subTest(fields=fields):
                got_failed, result = package.run_result(self.COMMAND, report["exit_code"], report, [])
                self.assertEqual((failed, changed, action),
                                 (got_failed, result["changed"], result["action"]))
                self.assertEqual(report, result["ansible_facts"]["varnox_report"])
                self.assertEqual(report["exit_meaning"], result["exit_meaning"])

    def test_a_failure_names_the_exit_meaning_and_shows_the_log_tail(self):
        report = report_of(exit_code=2, exit_meaning="platform-refused", changed=False, action=None)
        tail = ["--- Installer started on 2027-01-01", "Kernel 6.1.0 is not supported"]
        failed, result = package.run_result(self.COMMAND, 2, report, tail)
        self.assertTrue(failed)
        self.assertEqual(tail, result["log_tail"])
        self.assertIn("setup ended with exit code 2 (platform-refused)", result["msg"])
        self.assertIn("Kernel 6.1.0 is not supported", result["msg"])

    def test_a_driver_that_did_not_start_fails_the_host_with_its_reason(self):
        for reason in ["signature-rejected", "key-not-enrolled", "wrong-kernel", "start-failed"]:
            report = report_of(exit_code=14, exit_meaning="driver-not-started", action=None,
                               driver={"built": True, "started": False, "reason": reason})
            with self.subTest(reason=reason):
                failed, result = package.run_result(self.COMMAND, 14, report, [])
                self.assertTrue(failed)
                self.assertEqual(reason, result["driver_reason"])
                self.assertIn("setup ended with exit code 14 (driver-not-started); driver: " + reason,
                              result["msg"])

    def test_a_running_driver_has_no_reason(self):
        report = report_of(driver={"built": True, "started": True, "reason": None})
        failed, result = package.run_result(self.COMMAND, 0, report, [])
        self.assertFalse(failed)
        self.assertIsNone(result["driver_reason"])

    def test_a_verification_failure_lists_the_differences(self):
        report = report_of(mode="verify", exit_code=9, exit_meaning="differs", changed=False,
                           action="verified", findings=[
                               {"status": "changed", "path": "/usr/lib/varnox/quorvel",
                                "what": ["mode"], "role": None},
                               {"status": "missing", "path": "/usr/bin/marvek", "what": [],
                                "role": None}])
        failed, result = package.run_result([UNINSTALL, "--verify"], 9, report, [])
        self.assertTrue(failed)
        self.assertIn("uninstall ended with exit code 9 (differs)", result["msg"])
        self.assertIn("CHANGED mode /usr/lib/varnox/quorvel", result["msg"])
        self.assertIn("MISSING /usr/bin/marvek", result["msg"])

    def test_a_run_without_a_report_fails_even_with_exit_code_0(self):
        failed, result = package.run_result(self.COMMAND, 0, None, ["usage: setup ..."])
        self.assertTrue(failed)
        self.assertEqual("unknown", result["exit_meaning"])
        self.assertNotIn("ansible_facts", result)
        self.assertIn("(no report)", result["msg"])

    def test_changes_become_the_diff(self):
        report = report_of(mode="preview", changes=[
            {"path": "/usr/lib/varnox/quorvel", "change": "~", "kind": "file", "mode": "755",
             "target": None, "size": 10},
            {"path": "/usr/bin/quorvel", "change": "+", "kind": "link", "mode": None,
             "target": "/usr/lib/varnox/quorvel", "size": None},
            {"path": "/usr/lib/varnox/old", "change": "-", "kind": None, "mode": None,
             "target": None, "size": None}])
        _, result = package.run_result(self.COMMAND, 0, report, [])
        self.assertEqual("~ /usr/lib/varnox/quorvel file 755\n"
                         "+ /usr/bin/quorvel link -> /usr/lib/varnox/quorvel\n"
                         "- /usr/lib/varnox/old\n", result["diff"]["prepared"])
        record = report_of(changes=[
            {"type": "change", "kind": "file", "action": "created", "path": "/usr/include/capi20.h"},
            {"type": "change", "kind": "command", "action": "ran", "path": "", "command": "make",
             "status": 0}])
        _, result = package.run_result(self.COMMAND, 0, record, [])
        self.assertEqual("created file /usr/include/capi20.h\nran make (exit 0)\n",
                         result["diff"]["prepared"])
        _, result = package.run_result(self.COMMAND, 0, report_of(), [])
        self.assertNotIn("diff", result)


class LogTailTest(unittest.TestCase):
    def test_only_the_last_run_and_at_most_the_limit(self):
        text = "\n".join(["--- Installer started on Mon", "first run",
                          "--- Installer started on Tue", "second run", "its end"])
        self.assertEqual(["--- Installer started on Tue", "second run", "its end"],
                         package.log_tail(text))
        self.assertEqual(["its end"], package.log_tail(text, limit=1))
        self.assertEqual(["no header", "at all"], package.log_tail("no header\nat all\n"))


def run_command(command):
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True)
    return process.returncode, process.stdout, process.stderr


class StagingTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="varnox-staging-test.")
        self.addCleanup(shutil.rmtree, self.work)
        self.stage = os.path.join(self.work, "stage")
        staging.make_stage_dir(self.stage)

    def archive(self, files):
        source = os.path.join(self.work, "source")
        os.makedirs(source, exist_ok=True)
        for name, text in files.items():
            with open(os.path.join(source, name), "w") as stream:
                stream.write(text)
        path = os.path.join(self.work, "package.tar")
        with tarfile.open(path, "w") as archive:
            archive.add(source, arcname=".")
        return path, staging.file_sha256(path)

    def test_an_archive_is_unpacked_whole_and_marked(self):
        archive, digest = self.archive({"setup": "program", "data.zip": "payload"})
        target = staging.package_dir(self.stage, "ab" * 32)
        staging.unpack(run_command, archive, digest, "ab" * 32, target)
        self.assertTrue(staging.is_staged(target, "ab" * 32, "setup"))
        self.assertFalse(staging.is_staged(target, "cd" * 32, "setup"))
        self.assertEqual([target], staging.staged_entries(self.stage))

    def test_an_archive_that_is_not_the_one_sent_is_refused_in_words(self):
        archive, digest = self.archive({"setup": "program"})
        target = staging.package_dir(self.stage, "ab" * 32)
        with self.assertRaisesRegex(staging.StagingError, "not the one sent: its SHA-256 is %s, not 00"
                                    % digest):
            staging.unpack(run_command, archive, "00" * 32, "ab" * 32, target)
        self.assertEqual([], staging.staged_entries(self.stage))

    def test_a_damaged_archive_leaves_nothing_and_says_tar_failed(self):
        archive = os.path.join(self.work, "broken.tar")
        with open(archive, "w") as stream:
            stream.write("no tar at all")
        target = staging.package_dir(self.stage, "ab" * 32)
        with self.assertRaisesRegex(staging.StagingError, "tar could not unpack the package"):
            staging.unpack(run_command, archive, staging.file_sha256(archive), "ab" * 32, target)
        self.assertEqual([], os.listdir(self.stage))

    def test_only_the_rollout_s_own_names_are_staged_entries(self):
        for name in ["0123456789abcdef", ".0123456789abcdef.partial", "notes", "0123456789ABCDEF",
                     "0123456789abcdef0", ".lock"]:
            os.mkdir(os.path.join(self.stage, name))
        self.assertEqual([os.path.join(self.stage, ".0123456789abcdef.partial"),
                          os.path.join(self.stage, "0123456789abcdef")],
                         staging.staged_entries(self.stage))

    def test_a_held_lock_makes_the_other_run_wait_then_say_who_holds_it(self):
        with staging.StageLock(self.stage, 5):
            with self.assertRaisesRegex(staging.StagingError,
                                        r"another rollout \(process %d\) has held the staging lock"
                                        % os.getpid()):
                staging.StageLock(self.stage, 0.3).acquire()

    def test_a_waiter_takes_the_lock_anew_after_the_holder_removed_it(self):
        holder = staging.StageLock(self.stage, 5)
        holder.acquire()
        waiter = staging.StageLock(self.stage, 30)
        thread = threading.Thread(target=waiter.acquire)
        thread.start()
        time.sleep(0.3)  # the waiter is blocked meanwhile; the assertions below hold either way
        holder.remove()
        holder.release()
        thread.join(30)
        self.assertFalse(thread.is_alive())
        self.assertTrue(waiter.still_there(waiter.fd))
        waiter.release()


class PackageInfoTest(unittest.TestCase):
    RECORD = [
        {"type": "header", "kernel": "6.1.0-18-amd64", "components": ["driver", "console"],
         "package": {"name": "VarnoX ISDN", "version": "2.4.1"}},
        {"type": "change", "kind": "directory", "action": "created",
         "path": "/usr/lib/varnox/kernel-builds/6.12.9-amd64"},
        {"type": "change", "kind": "file", "action": "built",
         "path": "/usr/lib/varnox/kernel-builds/6.12.9-amd64/tavik.ko"},
        {"type": "change", "kind": "command", "action": "ran", "status": 0,
         "command": "dkms install varnox/2.4.1 -k 5.10.0-28-amd64"},
        {"type": "change", "kind": "command", "action": "ran", "status": 10,
         "command": "dkms install varnox/2.4.1 -k 6.13.0-1-amd64"},
    ]

    def test_the_kernels_are_the_installed_one_and_every_other_build(self):
        self.assertEqual(["6.1.0-18-amd64", "6.12.9-amd64", "5.10.0-28-amd64"],
                         package_info.built_kernels(self.RECORD))

    def test_the_state_comes_from_the_report_and_the_record_s_header(self):
        report = report_of(mode="verify", exit_code=9, exit_meaning="differs", registration="systemd",
                           kernel_updates="dkms", checked=12, record_findings=[],
                           driver={"built": True, "started": False, "reason": None},
                           package={"name": "VarnoX ISDN", "version": "2.4.1"},
                           findings=[{"status": "missing", "path": "/usr/bin/marvek", "what": [],
                                      "role": None}])
        state = package_info.installed_state(report, self.RECORD)
        self.assertEqual(
            (True, "2.4.1", ["driver", "console"], "systemd", "dkms", False, "differs",
             ["MISSING /usr/bin/marvek"], ["6.1.0-18-amd64", "6.12.9-amd64", "5.10.0-28-amd64"]),
            (state["installed"], state["version"], state["components"], state["mechanism"],
             state["kernel_updates"], state["verified"], state["exit_meaning"], state["findings"],
             state["kernels"]))

    def test_without_the_driver_no_kernel_has_it(self):
        report = report_of(mode="verify", driver={"built": False, "started": False,
                                                  "reason": "kernel-unsupported"})
        self.assertEqual([], package_info.installed_state(report, self.RECORD)["kernels"])


class VersionTest(unittest.TestCase):
    def test_the_collection_has_the_program_s_version(self):
        with open(os.path.join(ROOT, "CMakeLists.txt")) as stream:
            program = re.search(r"project\(setup VERSION ([0-9.]+)", stream.read()).group(1)
        with open(os.path.join(ROOT, "ansible", "galaxy.yml")) as stream:
            collection = re.search(r"^version: *([0-9.]+)$", stream.read(), re.M).group(1)
        self.assertEqual(program, collection)


if __name__ == "__main__":
    unittest.main()
