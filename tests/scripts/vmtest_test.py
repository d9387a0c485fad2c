"""The real-kernel tier's own parts: how it judges a machine's results and how the guest's steps
tell the changes between two listings of the system. Boots nothing.
    python3 tests/scripts/vmtest_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
VM = os.path.join(HERE, "..", "vm")
sys.path.insert(0, VM)
import machine  # noqa: E402
import vmtest  # noqa: E402

ALL_OK = {
    "install": ["install ok exit 0", "driver ok loaded", "device ok char 660 root:uucp 44:0",
                "registration ok enabled", "udev ok rules reloaded", "journal ok quiet",
                "unit ok active", "restart ok restarted", "verify ok exit 0"],
    "after-reboot": ["reboot ok loaded", "reboot-journal ok quiet", "uninstall ok exit 0",
                     "unloaded ok unloaded", "leftovers ok 3 expected"],
    "last-boot": ["last-boot ok clean", "last-journal ok quiet", "previous-journal ok quiet"],
}


class JudgeTest(unittest.TestCase):
    def setUp(self):
        self.results = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.results)

    def write_step(self, step, checks, status="0"):
        directory = os.path.join(self.results, step)
        os.makedirs(directory)
        with open(os.path.join(directory, "checks"), "w", encoding="utf-8") as file:
            file.write("".join(line + "\n" for line in checks))
        with open(os.path.join(directory, "status"), "w", encoding="utf-8") as file:
            file.write(status + "\n")

    def judge(self, failure=""):
        return vmtest.judge("bookworm", self.results, failure, {})

    def test_every_check_passed(self):
        for step, checks in ALL_OK.items():
            self.write_step(step, checks)
        verdict = self.judge()
        self.assertTrue(verdict.ok, verdict.reasons)
        self.assertEqual("char 660 root:uucp 44:0", verdict.cells["Device"])
        self.assertEqual([], verdict.bad)

    def test_failed_check_makes_its_cell_and_the_shape_red(self):
        self.write_step("install", [line if not line.startswith("device") else
                                    "device bad char 766 root:root 44:0 (expected ...)"
                                    for line in ALL_OK["install"]])
        self.write_step("after-reboot", ALL_OK["after-reboot"])
        self.write_step("last-boot", ALL_OK["last-boot"])
        verdict = self.judge()
        self.assertFalse(verdict.ok)
        self.assertEqual(["Device"], verdict.bad)
        self.assertIn("device: char 766 root:root", verdict.reasons[0])

    def test_journal_column_is_red_when_any_boot_warned(self):
        for step, checks in ALL_OK.items():
            self.write_step(step, [line if not line.startswith("reboot-journal") else
                                   "reboot-journal bad varnox.service is marked executable"
                                   for line in checks])
        verdict = self.judge()
        self.assertEqual(["Journal"], verdict.bad)
        self.assertEqual("varnox.service is marked executable", verdict.cells["Journal"])

    def test_steps_that_never_ran_fail_with_the_boots_reason(self):
        self.write_step("install", ALL_OK["install"])
        verdict = self.judge("bookworm: did not reach the test hook within 420 s")
        self.assertFalse(verdict.ok)
        self.assertIn("Reboot", verdict.bad)
        self.assertEqual("-", verdict.cells["Last boot"])
        self.assertIn("bookworm: did not reach the test hook within 420 s", verdict.reasons)

    def test_a_step_that_failed_itself_fails_the_shape(self):
        for step, checks in ALL_OK.items():
            self.write_step(step, checks, status="2" if step == "last-boot" else "0")
        verdict = self.judge()
        self.assertEqual(["step last-boot ended with 2"], verdict.reasons)


class PanicTest(unittest.TestCase):
    """A boot that ended in an early kernel panic is told from one that hung or failed."""

    def test_a_console_with_a_panic_and_one_without(self):
        with tempfile.TemporaryDirectory() as directory:
            console = os.path.join(directory, "console.log")
            with open(console, "w", encoding="utf-8") as file:
                file.write("[    4.6] Kernel panic - not syncing: Fatal exception in interrupt\n")
            self.assertTrue(machine.panicked(console))
            with open(console, "w", encoding="utf-8") as file:
                file.write("[   30.1] systemd[1]: Reached target multi-user.target\n")
            self.assertFalse(machine.panicked(console))
            self.assertFalse(machine.panicked(os.path.join(directory, "absent.log")))
UPDATE_OK = {
    "install": ALL_OK["install"] + ["kernel-update ok exit 0",
                                    "rebuilt ok dkms built for 6.12.12+bpo-amd64"],
    "updated": ["kernel-booted ok 6.12.12+bpo-amd64", "reboot ok loaded",
                "reboot-journal ok quiet", "verify-updated ok exit 0",
                "signed ok VarnoX test signing key", "uninstall ok exit 0",
                "unloaded ok unloaded", "leftovers ok gone from both kernels"],
    "last-boot": ALL_OK["last-boot"],
}


class UpdateJudgeTest(unittest.TestCase):
    """The kernel update's shapes: their own steps and columns; a signature only where DKMS."""

    setUp = JudgeTest.setUp
    write_step = JudgeTest.write_step

    def write_update(self, drop=""):
        for step, checks in UPDATE_OK.items():
            self.write_step(step, [line for line in checks if not drop or not line.startswith(drop)])

    def test_dkms_shape_passes_with_every_check_and_fills_its_columns(self):
        self.write_update()
        verdict = vmtest.judge("bookworm-dkms", self.results, "", {})
        self.assertTrue(verdict.ok, verdict.reasons)
        self.assertEqual("VarnoX test signing key", verdict.cells["Signed"])
        self.assertEqual("6.12.12+bpo-amd64", verdict.cells["New kernel"])

    def test_dkms_shape_without_a_signature_check_fails(self):
        self.write_update(drop="signed")
        verdict = vmtest.judge("bookworm-dkms", self.results, "", {})
        self.assertEqual(["Signed"], verdict.bad)
        self.assertFalse(verdict.ok)

    def test_hooks_shape_has_no_signature_column(self):
        self.write_update(drop="signed")
        verdict = vmtest.judge("bookworm-hooks", self.results, "", {})
        self.assertTrue(verdict.ok, verdict.reasons)
        self.assertEqual("n/a", verdict.cells["Signed"])

    def test_base_shape_shows_the_update_columns_as_not_applicable(self):
        for step, checks in ALL_OK.items():
            self.write_step(step, checks)
        verdict = vmtest.judge("bookworm", self.results, "", {})
        self.assertTrue(verdict.ok, verdict.reasons)
        self.assertEqual("n/a", verdict.cells["Update"])


SECURE_BOOT_OK = {
    "install": ["secureboot ok on, sig_enforce Y, lockdown none [integrity] confidentiality",
                "unsigned ok exit 14, signature-rejected",
                "not-enrolled ok exit 14, key-not-enrolled", "pem ok exit 14, key-not-enrolled",
                "pem-asked ok mokutil: not enrolled"],
    "enrolled": ["enrolled ok exit 0", "enrolled-signer ok VarnoX test signing key",
                 "dkms-given ok VarnoX test signing key"],
    "enrolled-reboot": ["signed-reboot-loaded ok loaded", "signed-reboot ok loaded, signed",
                        "signed-uninstall ok exit 0", "dkms-enrolled ok VarnoX test signing key"],
    "hooks-update": ['hooks-install ok exit 0, "hooks"',
                     "hooks-kernel ok exit 0, /vmlinuz /boot/vmlinuz-6.12.9+bpo-amd64",
                     "hooks-signed ok VarnoX test signing key"],
    "hooks-updated": ["hooks-booted ok 6.12.9+bpo-amd64", "hooks-loaded ok loaded",
                      "hooks-uninstall ok exit 0"],
}


class SecureBootJudgeTest(unittest.TestCase):
    """The Secure Boot shape: one boot, its own columns only."""

    setUp = JudgeTest.setUp
    write_step = JudgeTest.write_step

    def write_all(self):
        for step, checks in SECURE_BOOT_OK.items():
            self.write_step(step, checks)

    def test_passes_with_its_checks_and_shows_the_others_as_not_applicable(self):
        self.write_all()
        verdict = vmtest.judge("bookworm-secureboot", self.results, "", {})
        self.assertTrue(verdict.ok, verdict.reasons)
        self.assertEqual("exit 14, key-not-enrolled", verdict.cells["Not enrolled"])
        self.assertEqual("n/a", verdict.cells["Driver"])
        self.assertEqual("n/a", verdict.cells["Update"])

    def test_a_refusal_not_told_fails_its_column(self):
        self.write_all()
        checks = SECURE_BOOT_OK["install"][:1] + ["unsigned bad exit 0;says started"] + \
            SECURE_BOOT_OK["install"][2:]
        shutil.rmtree(os.path.join(self.results, "install"))
        self.write_step("install", checks)
        verdict = vmtest.judge("bookworm-secureboot", self.results, "", {})
        self.assertEqual(["Unsigned"], verdict.bad)
        self.assertFalse(verdict.ok)

    def test_base_shapes_show_the_secure_boot_columns_as_not_applicable(self):
        for step, checks in ALL_OK.items():
            self.write_step(step, checks)
        verdict = vmtest.judge("bookworm", self.results, "", {})
        self.assertTrue(verdict.ok, verdict.reasons)
        self.assertEqual("n/a", verdict.cells["Secure Boot"])


    def test_a_signed_driver_that_did_not_load_after_the_reboot_fails(self):
        self.write_all()
        shutil.rmtree(os.path.join(self.results, "enrolled-reboot"))
        self.write_step("enrolled-reboot", ["signed-reboot bad unit failed; not loaded",
                                            "signed-uninstall ok exit 0",
                                            "dkms-enrolled ok VarnoX test signing key"])
        verdict = vmtest.judge("bookworm-secureboot", self.results, "", {})
        self.assertEqual(["Signed reboot"], verdict.bad)

    def test_a_hook_build_left_unsigned_fails_the_update(self):
        self.write_all()
        shutil.rmtree(os.path.join(self.results, "hooks-update"))
        self.write_step("hooks-update", SECURE_BOOT_OK["hooks-update"][:2]
                        + ["hooks-signed bad the hook's log does not say signed"])
        verdict = vmtest.judge("bookworm-secureboot", self.results, "", {})
        self.assertEqual(["Hooks update"], verdict.bad)


class FirmwareBootTest(unittest.TestCase):
    """A Secure Boot machine boots through the firmware from its disk, never a kernel of qemu's."""

    def test_the_firmware_boots_the_disk_and_the_others_boot_their_kernel(self):
        root = vmtest.roots.Root("root.img", "vmlinuz", "initrd.img")
        firmware = machine.qemu_command(root, "o.qcow2", "share", "c.log", "vars.fd")
        self.assertNotIn("-kernel", firmware)
        self.assertIn("if=pflash,format=raw,unit=1,file=vars.fd", firmware)
        self.assertIn(f"if=pflash,format=raw,unit=0,readonly=on,file={machine.FIRMWARE_CODE}",
                      firmware)
        plain = machine.qemu_command(root, "o.qcow2", "share", "c.log")
        self.assertIn("-kernel", plain)
        self.assertFalse(any("pflash" in word for word in plain))
        self.assertNotIn("-accel kvm", " ".join(firmware + plain))


class ChangesTest(unittest.TestCase):
    """The guest's `changes`, between two listings made like its `snapshot`."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        for name, source in (("steps.sh", os.path.join(VM, "guest", "steps.sh")),
                             ("lib_leftovers.sh",
                              os.path.join(HERE, "..", "sandbox", "lib_leftovers.sh"))):
            shutil.copy(source, os.path.join(self.work, name))

    def listing(self, name, rows, digests):
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write("".join("\t".join(row) + "\n" for row in sorted(rows)))
        with open(path + ".etc", "w", encoding="utf-8") as file:
            file.write("".join(f"{p}\t{d}\n" for p, d in sorted(digests.items())))
        return path

    def changes(self, before, after):
        script = f'source {self.work}/steps.sh --functions; changes "$1" "$2"'
        output = subprocess.run(["bash", "-c", script, "changes", before, after],
                                capture_output=True, text=True, check=True)
        return output.stdout.splitlines()

    def test_added_removed_and_changed_paths(self):
        same = [("/etc/hostname", "f", "644", "", "12.100"), ("/usr/bin", "d", "755", "", "4096.1")]
        before = self.listing("before", same + [
            ("/etc/old", "f", "644", "", "3.100"),
            ("/etc/rewritten", "f", "644", "", "5.100"),
            ("/etc/touched", "f", "644", "", "5.100"),
            ("/usr/lib/libx.so", "l", "777", "libx.so.1", "9.100"),
            ("/usr/share/doc/x", "f", "644", "", "7.100"),
            ("/usr/bin/tool", "f", "755", "", "7.100"),
        ], {"/etc/hostname": "a", "/etc/old": "b", "/etc/rewritten": "c", "/etc/touched": "d"})
        after = self.listing("after", same + [
            ("/etc/rewritten", "f", "644", "", "5.200"),
            ("/etc/touched", "f", "644", "", "5.300"),
            ("/usr/lib/libx.so", "l", "777", "libx.so.2", "9.200"),
            ("/usr/share/doc/x", "f", "644", "", "8.100"),
            ("/usr/bin/tool", "f", "700", "", "7.100"),
            ("/root/setup.log", "f", "644", "", "80.100"),
            ("/usr/lib/link", "l", "777", "target", "6.100"),
        ], {"/etc/hostname": "a", "/etc/rewritten": "e", "/etc/touched": "d"})
        self.assertEqual(sorted([
            "- /etc/old",
            "~ /etc/rewritten file 644",  # same size, other digest
            "~ /usr/lib/libx.so link -> libx.so.2",
            "~ /usr/share/doc/x file 644",  # outside /etc: size and time tell
            "~ /usr/bin/tool file 700",
            "+ /root/setup.log file 644",
            "+ /usr/lib/link link -> target",
        ]), sorted(self.changes(before, after)))

    def test_insserv_dependencies_in_another_order_are_the_same(self):
        files = {"before": "TARGETS = a b c\nx: a b\ny: c\n",
                 "reordered": "TARGETS = b a c\ny: c\nx: b a\n",
                 "changed": "TARGETS = a b c\nx: a\ny: c b\n"}
        digests = {}
        for name, text in files.items():
            path = os.path.join(self.work, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            script = f'source {self.work}/steps.sh --functions; insserv_order_free "$1"'
            digests[name] = subprocess.run(["bash", "-c", script, "digest", path],
                                           capture_output=True, text=True, check=True).stdout
        self.assertEqual(digests["before"], digests["reordered"])
        self.assertNotEqual(digests["before"], digests["changed"])

    def test_no_changes_between_equal_listings(self):
        rows = [("/etc/a", "f", "600", "", "1.1"), ("/var/lib/x", "d", "755", "", "4096.2")]
        before = self.listing("before", rows, {"/etc/a": "z"})
        after = self.listing("after", rows, {"/etc/a": "z"})
        self.assertEqual([], self.changes(before, after))



KERNELS_OK = {
    "install": ALL_OK["install"] + ["other-built ok built for 6.12.12+bpo-amd64",
                                    "reinstall-kept ok re-install kept 6.12.12+bpo-amd64's",
                                    "reinstall-noheaders ok without its headers, 6.12.12+bpo-amd64's"
                                    " build kept"],
    "updated": ["kernel-booted ok 6.12.12+bpo-amd64", "reboot ok loaded",
                "reboot-journal ok quiet", "verify-updated ok exit 0", "uninstall ok exit 0",
                "unloaded ok unloaded", "leftovers ok gone from both kernels"],
    "last-boot": ALL_OK["last-boot"],
}
NOHEADERS_OK = {
    "install": ALL_OK["install"] + ["kernel-update ok exit 0", "hook-line ok apt shows: ..."],
    "updated": ["kernel-booted ok 6.12.12+bpo-amd64",
                "clear-line ok systemctl status: no driver built for kernel ...",
                "reboot-journal ok only the start's failure", "headers-built ok the hook built",
                "reboot ok loaded", "verify-updated ok exit 0", "uninstall ok exit 0",
                "unloaded ok unloaded", "leftovers ok gone from both kernels"],
    "last-boot": ALL_OK["last-boot"],
}


class KernelsJudgeTest(unittest.TestCase):
    """The shapes with a second kernel: each judged by its own columns."""

    setUp = JudgeTest.setUp
    write_step = JudgeTest.write_step

    def write(self, checks, drop=""):
        for step, lines in checks.items():
            self.write_step(step, [line for line in lines if not drop or not line.startswith(drop)])

    def test_each_shape_passes_with_every_check_of_its_own(self):
        for shape, checks in (("bookworm-kernels", KERNELS_OK),
                              ("bookworm-noheaders", NOHEADERS_OK)):
            with self.subTest(shape=shape):
                shutil.rmtree(self.results)
                os.makedirs(self.results)
                self.write(checks)
                verdict = vmtest.judge(shape, self.results, "", {})
                self.assertTrue(verdict.ok, verdict.reasons)
                self.assertEqual("n/a", verdict.cells["Signed"])

    def test_a_missing_check_of_a_shapes_own_column_fails_it(self):
        for shape, checks, drop, column in (
                ("bookworm-kernels", KERNELS_OK, "reinstall-kept", "Kernels"),
                ("bookworm-kernels", KERNELS_OK, "reinstall-noheaders", "Kernels"),
                ("bookworm-noheaders", NOHEADERS_OK, "hook-line", "Update"),
                ("bookworm-noheaders", NOHEADERS_OK, "clear-line", "New kernel")):
            with self.subTest(shape=shape, drop=drop):
                shutil.rmtree(self.results)
                os.makedirs(self.results)
                self.write(checks, drop)
                verdict = vmtest.judge(shape, self.results, "", {})
                self.assertFalse(verdict.ok)
                self.assertEqual([column], verdict.bad)

if __name__ == "__main__":
    unittest.main()
