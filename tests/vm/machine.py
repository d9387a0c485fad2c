"""One boot of a test machine under qemu (TCG), every wait with a limit, qemu always ended.

The machine boots the root's own kernel from a qcow2 overlay of the cached image, with the share
(a host directory over 9p) that carries the step in and its results out. Its test hook runs the
step at the end of boot and reboots or powers off; with -no-reboot either ends qemu, so each boot
is one qemu process.
"""

import ctypes
import os
import signal
import subprocess
import time

QEMU = "qemu-system-x86_64"
MEMORY_MB = 1536
CPUS = 2
KERNEL_ARGUMENTS = "root=/dev/vda rw console=ttyS0 panic=-1 net.ifnames=0"
# Secure Boot: OVMF's firmware that enforces it, and a copy per machine of the variables with
# Microsoft's and Debian's keys enrolled (Secure Boot on; shim's MokList is kept there too).
FIRMWARE_CODE = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"
FIRMWARE_VARS = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd"


PR_SET_PDEATHSIG = 1


def end_with_parent():
    """In the child before exec: the kernel kills qemu when the process that started it dies."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class BootFailure(Exception):
    """A boot that did not run its step to the end; the message says where it stopped."""


class PanicBeforeHook(BootFailure):
    """The guest's kernel panicked before the test hook ran: nothing of the step happened."""


def make_overlay(image, overlay):
    subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b", image, overlay],
                   check=True)


def boot_options(root, firmware_vars):
    """The root's own kernel started by qemu; with firmware_vars, the firmware boots the disk."""
    if not firmware_vars:
        return ["-kernel", root.kernel, "-initrd", root.initrd, "-append", KERNEL_ARGUMENTS]
    return ["-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on",
            "-global", "ICH9-LPC.disable_s3=1",
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={FIRMWARE_CODE}",
            "-drive", f"if=pflash,format=raw,unit=1,file={firmware_vars}"]


def qemu_command(root, overlay, share, console, firmware_vars=None):
    # Never KVM: the /dev/kvm of these machines boots no stock kernel.
    return [QEMU, "-accel", "tcg", "-m", str(MEMORY_MB), "-smp", str(CPUS),
            "-display", "none", "-monitor", "none", "-serial", f"file:{console}", "-nic", "none",
            "-no-reboot", *boot_options(root, firmware_vars),
            "-drive", f"file={overlay},if=virtio,format=qcow2",
            "-virtfs", f"local,path={share},mount_tag=share,security_model=none,id=share"]


def wait_until(condition, process, seconds):
    """True once condition() holds; False when qemu ended first or seconds ran out."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        if process.poll() is not None:
            return condition()
        time.sleep(1)
    return condition()


def console_tail(console, lines=8):
    try:
        with open(console, encoding="utf-8", errors="replace") as file:
            text = [line.rstrip() for line in file.read().splitlines() if line.strip()]
    except OSError:
        return "(no console output)"
    return "\n".join(text[-lines:]) or "(no console output)"


def boot(root, overlay, share, step, directory, limits, firmware_vars=None):
    """Boots once to run step; returns the seconds it took. limits: boot, step, shutdown.
    firmware_vars: the machine's UEFI variables, for a boot through the firmware."""
    results = os.path.join(share, "results", step)
    console = os.path.join(directory, f"console-{step}.log")
    with open(os.path.join(share, "step"), "w", encoding="utf-8") as file:
        file.write(step + "\n")
    started = time.monotonic()
    with open(os.path.join(directory, f"qemu-{step}.log"), "wb") as output:
        process = subprocess.Popen(qemu_command(root, overlay, share, console, firmware_vars),
                                   stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, preexec_fn=end_with_parent)
    try:
        marker = os.path.join(results, "started")
        if not wait_until(lambda: os.path.exists(marker), process, limits["boot"]):
            failure = PanicBeforeHook if panicked(console) else BootFailure
            raise failure(stopped_text(process, f"did not reach the test hook within "
                                       f"{limits['boot']} s", console))
        status = os.path.join(results, "status")
        if not wait_until(lambda: os.path.exists(status), process, limits["step"]):
            raise BootFailure(stopped_text(process, f"step {step} did not end within "
                                           f"{limits['step']} s", console))
        if not wait_until(lambda: process.poll() is not None, process, limits["shutdown"]):
            raise BootFailure(f"the machine did not shut down within {limits['shutdown']} s "
                              f"after step {step}; console:\n{console_tail(console)}")
        return time.monotonic() - started
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()


def panicked(console):
    try:
        with open(console, encoding="utf-8", errors="replace") as file:
            return "Kernel panic" in file.read()
    except OSError:
        return False


def stopped_text(process, what, console):
    ended = "" if process.poll() is None else f" (qemu ended with {process.returncode})"
    return f"{what}{ended}; console:\n{console_tail(console)}"
