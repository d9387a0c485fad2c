#!/usr/bin/env python3
"""The self-contained program in real Debian userlands: 11 (bullseye, glibc 2.31), 12 (bookworm,
glibc 2.36) and 13 (trixie, glibc 2.41).

Each userland is a minbase root from the machine's Debian mirror, cached (debian_roots.py:
userland, the roots the real kbuild runs in too), with GTK 2, the de_DE.UTF-8 locale and what
the sandbox's stand-in kernel build compiles the sample driver with (make, gcc). In a throw-away overlay of the root, chrooted, in mount and PID namespaces of
its own, the test sandbox runs tests/system/test_portable.sh there: the sample package's program
refused as nobody, installed and uninstalled as root with the sandbox's stand-ins for the
kernel-side commands, and the compatibility probe (constructors, exceptions, threads, GTK 2,
German dates). Nothing of a run is left in the cached root or on the machine.

usage: run_roots.py [--portable-dir DIR] [--arch amd64|i386] [SUITE...]
DIR (default $SETUP_PORTABLE_DIR) is the self-contained build: its setup, compat_probe and
catalogs. --arch i386 makes 32-bit roots for the i686 program (tests/i386/run.sh), run as an
i686 machine (setarch). Exit status 0 when every case passed in every root, 77 (skipped) when not root.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import debian_roots

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SUITES = ["bullseye", "bookworm", "trixie"]
CASE_SCRIPT = "tests/system/test_portable.sh"
# The device nodes a program and the sandbox use: name, major, minor.
DEVICES = [("null", 1, 3), ("zero", 1, 5), ("full", 1, 7), ("random", 1, 8), ("urandom", 1, 9),
           ("tty", 5, 0)]

# Runs inside fresh mount and PID namespaces: the root overlaid on a tmpfs at $WORK, its own /proc
# and /dev, the source, the program's build and the sample package read-only below /mnt; then the
# sandbox's runner chrooted there. The namespaces end with it, and every mount with them.
IN_NAMESPACE = r"""
set -eu
mount -t tmpfs -o mode=755 tmpfs "$WORK"
mkdir "$WORK/upper" "$WORK/work" "$WORK/root"
mount -t overlay overlay -o "lowerdir=$ROOT,upperdir=$WORK/upper,workdir=$WORK/work" "$WORK/root"
root=$WORK/root
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=755 tmpfs "$root/dev"
for device in $DEVICES; do
    IFS=: read -r name major minor <<<"$device"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
done
mkdir -m 1777 "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
for pair in "source:$SOURCE" "portable:$PORTABLE" "package:$PACKAGE"; do
    mkdir -p "$root/mnt/${pair%%:*}"
    mount --bind "${pair#*:}" "$root/mnt/${pair%%:*}"
    mount -o remount,bind,ro "$root/mnt/${pair%%:*}"
done
exec $PERSONALITY chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 SETUP_SOURCE_DIR=/mnt/source SETUP_BUILD_DIR=/mnt/portable \
    SETUP_PORTABLE_DIR=/mnt/portable SETUP_SAMPLE_PACKAGE=/mnt/package SETUP_EXPECT_GTK=1 \
    SB_CASE_TIMEOUT="$CASE_TIMEOUT" SB_KEEP_FAILED=0 \
    bash /mnt/source/tests/sandbox/run.sh "/mnt/source/$CASES"
"""


def say(text):
    print("roots: " + text, flush=True)


def make_sample_package(portable_dir, out_dir, arch):
    """The sample package with the self-contained program, made on this machine: a minbase root
    has no msgfmt or zip. For i386 roots its driver core and tools are 32-bit code too, which
    the roots' own compiler links the driver with."""
    command = [os.path.join(SOURCE_DIR, "scripts", "make-sample-package"), out_dir, portable_dir]
    environment = dict(os.environ)
    if arch == "i386":
        environment["CC"] = "gcc -m32"
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=environment)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
        raise RuntimeError("cannot make the sample package with " + portable_dir)


def run_cases_in(root, arch, portable_dir, package_dir):
    """Runs the case script's sandboxed cases in an overlay of root; True when all passed."""
    work = tempfile.mkdtemp(prefix="setup-root.")
    environment = dict(os.environ, WORK=work, ROOT=root, SOURCE=SOURCE_DIR, PORTABLE=portable_dir,
                       PACKAGE=package_dir, CASES=CASE_SCRIPT,
                       PERSONALITY="setarch i686" if arch == "i386" else "",
                       CASE_TIMEOUT=os.environ.get("SB_CASE_TIMEOUT", "600"),
                       DEVICES=" ".join("%s:%d:%d" % device for device in DEVICES))
    command = ["unshare", "--mount", "--pid", "--fork", "--propagation", "private", "--kill-child",
               "bash", "-c", IN_NAMESPACE]
    try:
        result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL)
    finally:
        os.rmdir(work) # empty again: the tmpfs on it went with the namespace
    return result.returncode == 0


def glibc_of(root):
    """The C library version of a root, as its ldd says."""
    result = subprocess.run(["chroot", root, "ldd", "--version"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    first = result.stdout.splitlines()[0] if result.stdout else "?"
    return first.split()[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--portable-dir", default=os.environ.get("SETUP_PORTABLE_DIR"))
    parser.add_argument("--arch", choices=["amd64", "i386"], default="amd64",
                        help="the roots' Debian architecture, the program's (default amd64)")
    parser.add_argument("suites", nargs="*", default=SUITES)
    arguments = parser.parse_args()
    if os.geteuid() != 0:
        print("SKIP: real roots need root (mounts, chroot)")
        return 77
    if not arguments.portable_dir:
        parser.error("no --portable-dir and no SETUP_PORTABLE_DIR")
    portable_dir = os.path.abspath(arguments.portable_dir)
    for name in ["setup", "compat_probe", "de/setup.mo", "en/setup.mo"]:
        if not os.path.isfile(os.path.join(portable_dir, name)):
            print("roots: no %s in %s (scripts/build-portable makes it)" % (name, portable_dir))
            return 1

    package_dir = tempfile.mkdtemp(prefix="setup-roots-package.")
    failed = []
    try:
        make_sample_package(portable_dir, package_dir, arguments.arch)
        for suite in arguments.suites:
            started = time.monotonic()
            try:
                root = debian_roots.ensure_root(debian_roots.userland(suite, arguments.arch), say)
            except debian_roots.RootError as error:
                say("%s: FAILED: %s" % (suite, error))
                failed.append(suite)
                continue
            say("%s %s (glibc %s): running %s" % (suite, arguments.arch, glibc_of(root),
                                                  CASE_SCRIPT))
            passed = run_cases_in(root, arguments.arch, portable_dir, package_dir)
            say("%s: %s in %.0f s" % (suite, "passed" if passed else "FAILED",
                                      time.monotonic() - started))
            if not passed:
                failed.append(suite)
    finally:
        shutil.rmtree(package_dir)
    print("%d passed, %d failed" % (len(arguments.suites) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
