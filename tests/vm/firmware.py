"""A certificate written into a Secure Boot machine's UEFI variables as shim's MokList, the state
MokManager leaves after `mokutil --import` and the administrator's confirmation at the next boot.

The writer is virt-fw-vars of Debian 13's python3-virt-firmware (Debian 12 has none): its package
is fetched once with an apt state of its own (the machine's apt configuration is never touched),
unpacked, and kept in the roots' cache; it runs on Debian 12's python3 with python3-pefile,
python3-importlib-resources and python3-cryptography.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "roots"))
import debian_roots  # noqa: E402

SUITE = "trixie"
PACKAGE = "python3-virt-firmware"
MOK_GUID = "605dab50-e046-4300-abb6-3dd810dd8b23"  # shim's vendor GUID, MokList's namespace
TOOL = os.path.join("usr", "bin", "virt-fw-vars")
LIBRARY = os.path.join("usr", "lib", "python3", "dist-packages")


def tool_dir():
    return os.path.join(debian_roots.CACHE_DIR, "virt-firmware-" + SUITE)


def apt_options(state):
    return ["-o", f"Dir::State::Lists={state}/lists", "-o", f"Dir::Etc::SourceList={state}/sources",
            "-o", f"Dir::Etc::SourceParts={state}/parts", "-o", f"Dir::Cache={state}/cache",
            "-o", "Dir::State::status=/var/lib/dpkg/status"]


def fetch(log):
    """Downloads and unpacks the package into the cache, unless it is there."""
    directory = tool_dir()
    if os.path.isfile(os.path.join(directory, TOOL)):
        return directory
    work = tempfile.mkdtemp(prefix=".virt-firmware.", dir=debian_roots.CACHE_DIR)
    try:
        state = os.path.join(work, "apt")
        for part in ("lists/partial", "cache/archives/partial", "parts"):
            os.makedirs(os.path.join(state, part))
        with open(os.path.join(state, "sources"), "w", encoding="utf-8") as file:
            file.write(f"deb {debian_roots.apt_mirror()} {SUITE} main\n")
        options = apt_options(state)
        with open(log, "ab") as output:
            for command in (["apt-get", *options, "update"],
                            ["apt-get", *options, "download", PACKAGE]):
                subprocess.run(command, cwd=work, stdout=output, stderr=subprocess.STDOUT,
                               check=True)
            debs = [name for name in os.listdir(work) if name.endswith(".deb")]
            unpacked = os.path.join(work, "unpacked")
            subprocess.run(["dpkg-deb", "-x", os.path.join(work, debs[0]), unpacked],
                           stdout=output, stderr=subprocess.STDOUT, check=True)
        os.replace(unpacked, directory)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return directory


def add_mok(firmware_vars, certificate, log):
    """Writes certificate (PEM) into firmware_vars' MokList, in place."""
    directory = fetch(log)
    written = firmware_vars + ".new"
    environment = dict(os.environ, PYTHONPATH=os.path.join(directory, LIBRARY))
    with open(log, "ab") as output:
        subprocess.run(["/usr/bin/python3", os.path.join(directory, TOOL), "-i", firmware_vars,
                        "-o", written, "--add-mok", MOK_GUID, certificate], env=environment,
                       stdout=output, stderr=subprocess.STDOUT, check=True)
    os.replace(written, firmware_vars)
