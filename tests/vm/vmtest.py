#!/usr/bin/python3
"""Installs a package for real on booted Debian kernels under qemu and reports per system shape.

Per shape, on a machine of its own (a cached Debian root, see roots.py, booted with TCG): boot 1
installs with `setup -q -c` and checks the driver, its device node, the registration, the udev
rules, the journal and `--verify`; boot 2 checks that the registration alone loaded the driver,
then uninstalls and checks what is left; boot 3 checks that the system comes up clean (the kernel
update's and the Secure Boot shapes have steps of their own). Prints a table; writes Markdown or
JSON on request. Needs root (mmdebstrap, the root cache). Exit status:
0 every shape passed, 1 some shape failed, 2 wrong use.
"""

import argparse
import dataclasses
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import firmware  # noqa: E402
import machine  # noqa: E402
import roots  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
LEFTOVERS_RULE = os.path.join(SOURCE, "tests", "sandbox", "lib_leftovers.sh")

SHAPES = {
    "bookworm": "Debian 12, kernel 6.1, systemd",
    "trixie": "Debian 13, kernel 6.12, systemd",
    "bullseye-sysv": "Debian 11, kernel 5.10, sysvinit-core with insserv",
    "bookworm-dkms": "Debian 12, kernel 6.1 updated to 6.12 from bookworm-backports, with DKMS",
    "bookworm-hooks": "Debian 12, kernel 6.1 updated to 6.12 from bookworm-backports, kernel hooks",
    "bookworm-secureboot": "Debian 12, kernel 6.1 booted through shim and GRUB under Secure Boot",
    "bookworm-kernels": "Debian 12, kernel 6.1 with bookworm-backports' 6.12 and its headers "
                        "installed but not booted, kernel hooks",
    "bookworm-noheaders": "Debian 12, kernel 6.1 updated to 6.12 without its headers, kernel hooks",
}
STEPS = ["install", "after-reboot", "last-boot"]
# The kernel update's shapes: install, apt-get the new kernel, boot it; their own guest steps
# (guest/update-steps.sh) use the base steps' checks.
UPDATE_SHAPES = {"bookworm-dkms": True, "bookworm-hooks": False}  # shape -> DKMS signs
UPDATE_STEPS = ["install", "updated", "last-boot"]
# The Secure Boot shapes (guest/secureboot-steps.sh): a boot with installations the kernel
# refuses; the host's certificate then written into the machine's MokList; a boot that installs
# with its key; a reboot that finds the driver loaded by the registration alone; without DKMS, an
# installation with that key, then a kernel update whose hook builds and signs; a boot of the new
# kernel, through shim and GRUB, that finds that build loaded.
SECURE_BOOT_SHAPES = {"bookworm-secureboot"}
SECURE_BOOT_STEPS = ["install", "enrolled", "enrolled-reboot", "hooks-update", "hooks-updated"]
SIGNING_SUBJECT = "VarnoX test signing key"
# The shapes with a second kernel: installed before the installation, or by an update without
# its headers; their guest steps (guest/kernels-steps.sh) reuse the update's and the base steps'
# checks, their steps are the update's.
KERNELS_SHAPES = ["bookworm-kernels", "bookworm-noheaders"]
# Seconds each boot may take: to the test hook, for the step, to power off. Under TCG a boot
# takes 25-70 s and the driver's build 35-130 s; the limits leave room for a busy machine.
LIMITS = {
    "install": {"boot": 420, "step": 1200, "shutdown": 180},
    "after-reboot": {"boot": 420, "step": 600, "shutdown": 180},
    "last-boot": {"boot": 420, "step": 300, "shutdown": 180},
    "updated": {"boot": 420, "step": 600, "shutdown": 180},
    "enrolled": {"boot": 420, "step": 900, "shutdown": 180},
    "enrolled-reboot": {"boot": 420, "step": 600, "shutdown": 180},
    # The install, then the new kernel's image, initramfs and headers, and the hook's build.
    "hooks-update": {"boot": 420, "step": 2700, "shutdown": 180},
    "hooks-updated": {"boot": 420, "step": 600, "shutdown": 180},
}
# Installing the new kernel builds its initramfs and the driver for it on top of the install.
UPDATE_INSTALL_LIMITS = {"boot": 420, "step": 2700, "shutdown": 180}
# On the new kernel without its headers: their installation and the hook's build come first.
HEADERS_LIMITS = {"boot": 420, "step": 1800, "shutdown": 180}

# Table columns: heading and the check keys of the guest's steps (guest/steps.sh) they show.
COLUMNS = [
    ("Install", ["install"]),
    ("Driver", ["driver"]),
    ("Device", ["device"]),
    ("Registration", ["registration"]),
    ("Unit", ["unit", "restart"]),
    ("Udev", ["udev"]),
    ("Journal", ["journal", "reboot-journal", "last-journal", "previous-journal"]),
    ("Verify", ["verify"]),
    ("Reboot", ["reboot"]),
    ("Uninstall", ["uninstall"]),
    ("Unloaded", ["unloaded"]),
    ("Leftovers", ["leftovers"]),
    ("Last boot", ["last-boot"]),
]
# The kernel update's own columns, after the others.
UPDATE_COLUMNS = [
    ("Update", ["kernel-update", "rebuilt"]),
    ("New kernel", ["kernel-booted", "verify-updated"]),
    ("Signed", ["signed"]),
]
# The Secure Boot shapes' columns, instead of the others.
SECURE_BOOT_COLUMNS = [
    ("Secure Boot", ["secureboot"]),
    ("Unsigned", ["unsigned"]),
    ("Not enrolled", ["not-enrolled"]),
    ("PEM cert", ["pem", "pem-asked"]),
    ("Enrolled", ["enrolled", "enrolled-signer"]),
    ("DKMS given key", ["dkms-given"]),
    ("Signed reboot", ["signed-reboot"]),
    ("Removed", ["signed-uninstall"]),
    ("DKMS key", ["dkms-enrolled"]),
    ("Hooks update", ["hooks-install", "hooks-kernel", "hooks-signed"]),
    ("Hooks new kernel", ["hooks-booted", "hooks-loaded", "hooks-uninstall"]),
]
# The columns of the shapes with a second kernel, by shape.
KERNELS_COLUMNS = {
    "bookworm-kernels": [("Kernels", ["other-built", "reinstall-kept", "reinstall-noheaders"]),
                         ("New kernel", ["kernel-booted", "verify-updated"])],
    "bookworm-noheaders": [("Update", ["kernel-update", "hook-line"]),
                           ("New kernel", ["kernel-booted", "clear-line", "headers-built",
                                           "verify-updated"])],
}
# Title and file (in the share's results) of each detail block of the Markdown report.
DETAILS = [
    ("Leftovers that should not be there", "after-reboot/leftovers.unexpected"),
    ("How the files of /etc among them changed", "after-reboot/leftovers.diff"),
    ("Journal warnings after the installation", "install/journal-warnings"),
    ("Journal warnings after the reboot", "after-reboot/journal-warnings"),
    ("The unit after the reboot", "after-reboot/unit-status"),
    ("The restart after the installation", "install/restart"),
    ("Journal warnings of the boot before the last", "last-boot/previous-journal-warnings"),
    ("setup.log of the installation", "install/setup.log"),
    ("setup.log after the uninstall", "after-reboot/setup.log"),
    ("The kernel update's apt-get", "install/apt.log"),
    ("The headers' apt-get", "updated/apt-headers.log"),
    ("The unit on the new kernel", "updated/unit-status"),
    ("The kernel hooks' log", "install/kernel-updates.log"),
    ("setup.log after the kernel update's uninstall", "updated/setup.log"),
    ("Output of the install without a key", "install/unsigned.out"),
    ("Output of the install with a key not enrolled", "install/not-enrolled.out"),
    ("Output of the install with a PEM certificate", "install/pem.out"),
    ("Output of the install with the enrolled key", "enrolled/enrolled.out"),
    ("setup.log of the install with the enrolled key", "enrolled/setup.log"),
    ("Output of the install with DKMS's key", "enrolled-reboot/dkms-key.out"),
    ("setup.log of the install with DKMS's key", "enrolled-reboot/setup.log"),
    ("setup.log of the install with the hooks", "hooks-update/setup.log"),
    ("The hooks' kernel update", "hooks-update/apt.log"),
    ("The kernel hooks' log of the update", "hooks-update/kernel-updates.log"),
] + [(f"Output of step {step}", f"{step}/output") for step in STEPS + ["updated"]]
ALL_COLUMNS = (COLUMNS + UPDATE_COLUMNS
               + [("Kernels", KERNELS_COLUMNS["bookworm-kernels"][0][1])] + SECURE_BOOT_COLUMNS)
HEADINGS = ["Shape", "Kernel"] + [heading for heading, _ in ALL_COLUMNS] + ["Result"]


def steps_of(shape):
    if shape in SECURE_BOOT_SHAPES:
        return SECURE_BOOT_STEPS
    return UPDATE_STEPS if shape in UPDATE_SHAPES or shape in KERNELS_SHAPES else STEPS


def columns_of(shape):
    """The columns a shape's checks fill; the others of the table are "n/a" for it."""
    if shape in SECURE_BOOT_SHAPES:
        return SECURE_BOOT_COLUMNS
    if shape in KERNELS_COLUMNS:
        return COLUMNS + KERNELS_COLUMNS[shape]
    if shape not in UPDATE_SHAPES:
        return COLUMNS
    return COLUMNS + [column for column in UPDATE_COLUMNS
                      if column[0] != "Signed" or UPDATE_SHAPES[shape]]


class UsageError(Exception):
    """Wrong use: a message for standard error and exit status 2."""


@dataclasses.dataclass
class Check:
    key: str
    ok: bool
    text: str


@dataclasses.dataclass
class Verdict:
    shape: str
    about: str
    kernel: str
    cells: dict  # heading -> text
    bad: list  # headings of the failed cells
    reasons: list
    seconds: dict  # step or "root" -> seconds it took

    @property
    def ok(self):
        return not self.reasons


def read_checks(results, steps=tuple(STEPS)):
    checks = {}
    for step in steps:
        try:
            with open(os.path.join(results, step, "checks"), encoding="utf-8") as file:
                lines = file.read().splitlines()
        except OSError:
            continue
        for line in lines:
            key, _, rest = line.partition(" ")
            verdict, _, text = rest.partition(" ")
            checks[key] = Check(key, verdict == "ok", text)
    return checks


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read().strip()
    except OSError:
        return ""


def judge(shape, results, failure, seconds):
    checks = read_checks(results, steps_of(shape))
    cells, bad, reasons = {}, [], []
    columns = columns_of(shape)
    for heading, _ in ALL_COLUMNS:
        cells[heading] = "n/a"
    for heading, keys in columns:
        found = [checks[key] for key in keys if key in checks]
        failed = [check for check in found if not check.ok]
        if failed:
            cells[heading] = failed[0].text
            bad.append(heading)
            reasons.append(f"{heading.lower()}: {failed[0].text}")
        elif found and len(found) == len(keys):
            cells[heading] = found[0].text
        else:
            cells[heading] = "-"
            bad.append(heading)
    if failure:
        reasons.append(failure)
    elif any(cells[heading] == "-" for heading, _ in columns):
        reasons.append("some checks did not run")
    for step in steps_of(shape):
        status = read_text(os.path.join(results, step, "status"))
        if status not in ("", "0"):
            reasons.append(f"step {step} ended with {status}")
    kernel = read_text(os.path.join(results, "install", "release")) or "-"
    return Verdict(shape, SHAPES[shape], kernel, cells, bad, reasons, seconds)


def prepare_share(share, package, shape):
    os.makedirs(os.path.join(share, "results"))
    shutil.copytree(package, os.path.join(share, "package"), symlinks=True)
    if shape in KERNELS_SHAPES:
        shutil.copy(os.path.join(HERE, "guest", "kernels-steps.sh"),
                    os.path.join(share, "steps.sh"))
        shutil.copy(os.path.join(HERE, "guest", "update-steps.sh"), share)
        shutil.copy(os.path.join(HERE, "guest", "steps.sh"), os.path.join(share, "base-steps.sh"))
        with open(os.path.join(share, "shape"), "w", encoding="utf-8") as file:
            file.write(shape + "\n")
    elif shape in UPDATE_SHAPES:
        shutil.copy(os.path.join(HERE, "guest", "update-steps.sh"), os.path.join(share, "steps.sh"))
    elif shape in SECURE_BOOT_SHAPES:
        shutil.copy(os.path.join(HERE, "guest", "secureboot-steps.sh"),
                    os.path.join(share, "steps.sh"))
        shutil.copy(os.path.join(HERE, "guest", "steps.sh"), os.path.join(share, "base-steps.sh"))
    else:
        shutil.copy(os.path.join(HERE, "guest", "steps.sh"), share)
    shutil.copy(LEFTOVERS_RULE, share)
    if shape in SECURE_BOOT_SHAPES:
        make_signing_pair(os.path.join(share, "signing"))


def make_signing_pair(directory):
    """A module signing key and its certificate (DER for the machine, PEM for the MokList)."""
    os.makedirs(directory)
    key, der, pem = (os.path.join(directory, name) for name in ("key.pem", "cert.der", "cert.pem"))
    subprocess.run(["openssl", "req", "-new", "-x509", "-nodes", "-days", "36500",
                    "-subj", f"/CN={SIGNING_SUBJECT}/", "-newkey", "rsa:2048", "-keyout", key,
                    "-outform", "DER", "-out", der], capture_output=True, check=True)
    subprocess.run(["openssl", "x509", "-inform", "DER", "-in", der, "-out", pem],
                   capture_output=True, check=True)
    os.chmod(key, 0o600)


def prepare_firmware(shape, step, directory, share, log):
    """The machine's UEFI variables (a Secure Boot shape's only): a fresh copy of the firmware's
    with Secure Boot on; before step enrolled, with the share's certificate in MokList."""
    if shape not in SECURE_BOOT_SHAPES:
        return None
    firmware_vars = os.path.join(directory, "efi-vars.fd")
    if not os.path.exists(firmware_vars):
        shutil.copyfile(machine.FIRMWARE_VARS, firmware_vars)
    if step == "enrolled":
        firmware.add_mok(firmware_vars, os.path.join(share, "signing", "cert.pem"), log)
    return firmware_vars


def boot_step(shape, root, overlay, share, step, directory, limits, firmware_vars=None):
    """One boot for step. Debian's kernels now and then panic early under TCG, before anything
    of the step ran: such a boot is tried once more, and said so; its console is kept."""
    try:
        return machine.boot(root, overlay, share, step, directory, limits, firmware_vars)
    except machine.PanicBeforeHook as error:
        print(f"vm: {shape}: the kernel panicked before step {step}, booting once more: "
              f"{str(error).splitlines()[0]}", file=sys.stderr, flush=True)
        console = os.path.join(directory, f"console-{step}.log")
        os.replace(console, os.path.join(directory, f"console-{step}-panic.log"))
        return machine.boot(root, overlay, share, step, directory, limits, firmware_vars)


def kernel_for(step, root, results):
    """The root's kernel, or after a kernel update the new one the machine left in the share."""
    if step == "install" or not os.path.isfile(os.path.join(results, "install", "vmlinuz")):
        return root
    return roots.Root(root.image, os.path.join(results, "install", "vmlinuz"),
                      os.path.join(results, "install", "initrd.img"))


def limits_of(shape, step):
    second_kernel = shape in UPDATE_SHAPES or shape in KERNELS_SHAPES
    if second_kernel and step == "install":
        return UPDATE_INSTALL_LIMITS
    return HEADERS_LIMITS if shape == "bookworm-noheaders" and step == "updated" else LIMITS[step]


def run_shape(shape, package, directory, log):
    """Builds or takes the shape's root, boots it once per step; returns its verdict."""
    os.makedirs(directory)
    seconds, failure = {}, ""
    share = os.path.join(directory, "share")
    results = os.path.join(share, "results")
    try:
        started = time.monotonic()
        root = roots.ensure(roots.ROOT_KINDS[shape], log)
        seconds["root"] = round(time.monotonic() - started)
        prepare_share(share, package, shape)
        overlay = os.path.join(directory, "overlay.qcow2")
        machine.make_overlay(root.image, overlay)
        for step in steps_of(shape):
            print(f"vm: {shape}: boot for step {step}", file=sys.stderr, flush=True)
            firmware_vars = prepare_firmware(shape, step, directory, share, log)
            seconds[step] = round(boot_step(shape, kernel_for(step, root, results), overlay, share,
                                            step, directory, limits_of(shape, step),
                                            firmware_vars))
    except (machine.BootFailure, RuntimeError, OSError, subprocess.SubprocessError) as error:
        failure = f"{shape}: {error}"
        print(f"vm: {failure}", file=sys.stderr, flush=True)
    return judge(shape, results, failure.splitlines()[0] if failure else "", seconds)


def row(verdict):
    return [verdict.shape, verdict.kernel] + [verdict.cells[heading] for heading, _ in ALL_COLUMNS]


def result_text(verdict):
    return "ok" if verdict.ok else "FAIL: " + "; ".join(verdict.reasons)


def short(text, width=36):
    return text if len(text) <= width else text[:width - 1] + "…"


def print_table(verdicts):
    rows = [[short(cell) for cell in row(verdict)] for verdict in verdicts]
    widths = [max([len(HEADINGS[i])] + [len(cells[i]) for cells in rows])
              for i in range(len(HEADINGS) - 1)]
    print("  ".join(h.ljust(w) for h, w in zip(HEADINGS, widths)) + "  " + HEADINGS[-1])
    for verdict, cells in zip(verdicts, rows):
        print("  ".join(text.ljust(width) for text, width in zip(cells, widths)) + "  "
              + result_text(verdict))


def md_cell(text):
    return text.replace("|", "\\|")


def write_markdown(path, package, verdicts, work):
    out = [f"# Real-kernel test of {package}", "",
           f"{time.strftime('%Y-%m-%d %H:%M')}; each shape boots its own Debian root under qemu "
           "(TCG): install, reboot and uninstall, a last boot.", "",
           "| " + " | ".join(HEADINGS) + " |", "|" + " --- |" * len(HEADINGS)]
    for verdict in verdicts:
        cells = [f"❌ **{md_cell(text)}**" if heading in verdict.bad else md_cell(text)
                 for heading, text in zip(HEADINGS, row(verdict))]
        cells.append("✅ ok" if verdict.ok else "❌ " + md_cell("; ".join(verdict.reasons)))
        out.append("| " + " | ".join(cells) + " |")
    for verdict in verdicts:
        out += ["", f"## {verdict.shape}", "", f"{verdict.about}. Seconds: "
                + ", ".join(f"{name} {value}" for name, value in verdict.seconds.items()) + "."]
        results = os.path.join(work, verdict.shape, "share", "results")
        for title, name in DETAILS:
            text = read_text(os.path.join(results, name))
            if text:
                out += ["", f"<details><summary>{title}</summary>", "", "```", text, "```", "",
                        "</details>"]
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(out) + "\n")


def write_json(path, package, verdicts):
    results = [{"shape": v.shape, "about": v.about, "kernel": v.kernel, "ok": v.ok,
                "reasons": v.reasons, "bad": v.bad, "cells": v.cells, "seconds": v.seconds}
               for v in verdicts]
    document = {"package": package, "passed": sum(v.ok for v in verdicts),
                "total": len(verdicts), "results": results}
    with open(path, "w", encoding="utf-8") as file:
        json.dump(document, file, indent=2, ensure_ascii=False)
        file.write("\n")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="kernel-preflight", description="Installs, reboots and uninstalls a package on "
        "booted Debian kernels under qemu, one machine per system shape.")
    parser.add_argument("package", metavar="PACKAGE_DIR")
    parser.add_argument("--only", metavar="SHAPE", nargs="+", default=[],
                        help="run only these shapes, in this order: " + ", ".join(SHAPES))
    parser.add_argument("--markdown", metavar="FILE", help="also write the report as Markdown")
    parser.add_argument("--json", metavar="FILE", help="also write the results as JSON")
    parser.add_argument("--keep", action="store_true",
                        help="keep the machines' overlays, consoles and results")
    return parser.parse_args(argv)


def check_arguments(arguments):
    package = os.path.abspath(arguments.package)
    if not os.access(os.path.join(package, "setup"), os.X_OK):
        raise UsageError(f"{package} holds no program setup")
    unknown = [name for name in arguments.only if name not in SHAPES]
    if unknown:
        raise UsageError(f"no shape {unknown[0]} (shapes: {', '.join(SHAPES)})")
    if os.geteuid() != 0:
        raise UsageError("building the machines' roots needs root")
    shapes = arguments.only or list(SHAPES)
    programs = ["mmdebstrap", "mkfs.ext4", "qemu-img", machine.QEMU]
    if SECURE_BOOT_SHAPES.intersection(shapes):
        programs += ["sgdisk", "mkfs.vfat", "mcopy", "mmd", "openssl", "dpkg-deb"]
        for firmware in (machine.FIRMWARE_CODE, machine.FIRMWARE_VARS):
            if not os.path.isfile(firmware):
                raise UsageError(f"{firmware} is missing (scripts/install-deps.sh installs ovmf)")
    for program in programs:
        if not shutil.which(program):
            raise UsageError(f"{program} is missing (scripts/install-deps.sh installs it)")
    return package, shapes


def remove_file(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def run(arguments):
    package, shapes = check_arguments(arguments)
    work = tempfile.mkdtemp(prefix="vmtest.", dir="/var/tmp")
    started = time.monotonic()
    verdicts = []
    for count, shape in enumerate(shapes, 1):
        print(f"vm: [{count}/{len(shapes)}] {shape}", file=sys.stderr, flush=True)
        directory = os.path.join(work, shape)
        verdicts.append(run_shape(shape, package, directory,
                                  os.path.join(work, f"{shape}-root.log")))
    print_table(verdicts)
    passed = sum(verdict.ok for verdict in verdicts)
    print(f"{passed} of {len(verdicts)} shapes passed ({round(time.monotonic() - started)} s)")
    if arguments.markdown:
        write_markdown(arguments.markdown, package, verdicts, work)
    if arguments.json:
        write_json(arguments.json, package, verdicts)
    if arguments.keep:
        print(f"machines' records kept in {work}")
    elif passed < len(verdicts):
        for shape in shapes:  # the consoles and results tell what went wrong, not the disks
            remove_file(os.path.join(work, shape, "overlay.qcow2"))
            shutil.rmtree(os.path.join(work, shape, "share", "package"), ignore_errors=True)
        print(f"machines' consoles and results kept in {work}")
    else:
        shutil.rmtree(work)
    return 0 if passed == len(verdicts) else 1


def stop(signal_number, frame):
    raise SystemExit(128 + signal_number)  # unwinds, so the running qemu is killed on the way


def main(argv):
    for signal_number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signal_number, stop)
    try:
        return run(parse_arguments(argv))
    except UsageError as error:
        print(f"kernel-preflight: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
