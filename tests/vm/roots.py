"""Debian roots for the real-kernel tests: made by the tiers' one root builder
(tests/roots/debian_roots.py), kept as disk images.

Each root's cache entry (CACHE/vm-NAME/, CACHE the builder's) holds root.img (ext4, raw), vmlinuz
and initrd.img (the root's own kernel and an initramfs that only knows how to reach a virtio disk)
and the builder's recipe.json; the tree they were made from is not kept. The recipe covers the
packages, the customize hooks, the guest files the hooks copy in and the image's settings, so a
change of any of them makes the root anew.
"""

import dataclasses
import glob
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "roots"))
import debian_roots  # noqa: E402

GUEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest")

# Everything the tests need in the machine: an init, udev, the module tools, and what the
# installer builds the driver with, against the root's own kernel.
COMMON_PACKAGES = ["udev", "kmod", "make", "gcc", "libc6-dev", "linux-image-amd64",
                   "linux-headers-amd64", "initramfs-tools", "procps"]
INITRD_MODULES = ["virtio_pci", "virtio_blk", "ext4", "crc32c"]
FREE_SPACE_MB = 1536  # room in the image for the installation and the driver's build
UPDATE_SPACE_MB = 1536  # and for a kernel update: image, headers, the driver built for it
KERNEL_UPDATE = ["linux-image-amd64", "linux-headers-amd64"]
PRODUCTS = ("root.img", "vmlinuz", "initrd.img")


@dataclasses.dataclass
class RootKind:
    name: str
    suite: str
    init: str  # systemd or sysvinit
    packages: list
    # A later suite whose packages are only downloaded into the root's apt cache, its package
    # lists kept, so that the machine installs them with apt-get and without a network.
    update_suite: str = ""
    update_packages: list = dataclasses.field(default_factory=list)
    # The downloaded update installed in the root too, its kernel not booted (the suite's own is).
    update_installed: bool = False

    @property
    def free_mb(self):
        return FREE_SPACE_MB + (UPDATE_SPACE_MB if self.update_suite else 0)

    def recipe(self):
        """What decides the root: a change of any of it makes a new root."""
        guest_files = sorted(glob.glob(os.path.join(GUEST, "vm-hook*")))
        return debian_roots.recipe(
            "vm-" + self.name, self.suite, "amd64", COMMON_PACKAGES + self.packages,
            customize_commands(self), suites=[self.update_suite] if self.update_suite else [],
            skip=["cleanup/apt"] if self.update_suite else [], inputs=guest_files,
            finish="disk image: ext4 with %d MB free, the kernel and initramfs beside it"
                   % self.free_mb)


ROOT_KINDS = {
    "bookworm": RootKind("bookworm", "bookworm", "systemd", ["systemd-sysv"]),
    "trixie": RootKind("trixie", "trixie", "systemd", ["systemd-sysv"]),
    "bullseye-sysv": RootKind("bullseye-sysv", "bullseye", "sysvinit",
                              ["sysvinit-core", "insserv"]),
    # Debian 12 (6.1) with the 6.12 kernel of bookworm-backports ready to install: with DKMS
    # (openssl for its module signing key) and without, where the kernel's hooks take over.
    "bookworm-dkms": RootKind("bookworm-dkms", "bookworm", "systemd",
                              ["systemd-sysv", "dkms", "openssl"], "bookworm-backports",
                              KERNEL_UPDATE),
    "bookworm-hooks": RootKind("bookworm-hooks", "bookworm", "systemd", ["systemd-sysv"],
                               "bookworm-backports", KERNEL_UPDATE),
    # Debian 12 with bookworm-backports' 6.12 and its headers installed, 6.1 booted.
    "bookworm-kernels": RootKind("bookworm-kernels", "bookworm", "systemd", ["systemd-sysv"],
                                 "bookworm-backports", KERNEL_UPDATE, update_installed=True),
}
# A kernel update without its headers needs nothing but the hooks' root: its 6.12 packages are
# in the root's apt cache, the image is installed alone.
ROOT_KINDS["bookworm-noheaders"] = ROOT_KINDS["bookworm-hooks"]


@dataclasses.dataclass
class Root:
    image: str
    kernel: str
    initrd: str


def paths(directory):
    return Root(*(os.path.join(directory, name) for name in PRODUCTS))


def ensure(kind, log):
    """The cached root of kind, made first when it is missing or out of date."""
    def say(text):
        print("vm: " + text, file=sys.stderr, flush=True)

    directory = debian_roots.ensure(kind.recipe(), say, lambda tree, staging:
                                    make_image(kind, tree, staging, log), PRODUCTS)
    return paths(directory)


def customize_commands(kind):
    """Shell commands mmdebstrap runs on the finished tree ($1): the test hook, the initramfs."""
    hook = f'install -m 0755 {GUEST}/vm-hook "$1/usr/local/sbin/vm-hook"'
    if kind.init == "systemd":
        register = [f'install -m 0644 {GUEST}/vm-hook.service "$1/etc/systemd/system/"',
                    'chroot "$1" systemctl enable vm-hook.service']
    else:
        register = [f'install -m 0755 {GUEST}/vm-hook.init "$1/etc/init.d/vm-hook"',
                    'chroot "$1" update-rc.d vm-hook defaults']
    modules = "\\n".join(INITRD_MODULES)
    return [
        hook, *register,
        'mkdir -p "$1/mnt/share"',
        f'echo vm-{kind.name} >"$1/etc/hostname"',
        'echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" >"$1/etc/fstab"',
        f'printf "{modules}\\n" >"$1/etc/initramfs-tools/modules"',
        'echo MODULES=list >"$1/etc/initramfs-tools/conf.d/vm-modules"',
        'chroot "$1" update-initramfs -u -k all',
        *download_commands(kind),
        *update_install_commands(kind), # its initramfs made by the kernel's own hook
    ]


def download_commands(kind):
    """Puts the update's packages into the root's apt cache, with apt run from outside; with
    their recommendations, which the machine's apt-get installs (mmdebstrap's apt leaves them)."""
    if not kind.update_suite:
        return []
    return ['APT_CONFIG="$MMDEBSTRAP_APT_CONFIG" apt-get install --download-only -y '
            f'-o APT::Install-Recommends=true -t {kind.update_suite} '
            + " ".join(kind.update_packages)]


def update_install_commands(kind):
    """Installs the downloaded update in the root, from its apt cache."""
    if not kind.update_installed:
        return []
    return ['chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-download '
            f'-t {kind.update_suite} ' + " ".join(kind.update_packages)]


def version_key(path):
    """vmlinuz-6.1.0-28-amd64 before vmlinuz-6.12.9+bpo-amd64: the numbers compared as numbers."""
    return [int(part) for part in re.findall(r"\d+", os.path.basename(path))]


def make_image(kind, tree, staging, log):
    """The finished tree as a disk image, with its kernel and initramfs beside it."""
    kernels = sorted(glob.glob(os.path.join(tree, "boot", "vmlinuz-*")), key=version_key)
    initrds = glob.glob(os.path.join(tree, "boot", "initrd.img-*"))
    wanted = 2 if kind.update_installed else 1
    if len(kernels) != wanted or len(initrds) != wanted:
        raise debian_roots.RootError(f"the {kind.suite} root holds {len(kernels)} kernels and "
                                     f"{len(initrds)} initramfs images, not {wanted} of each")
    # The suite's own kernel, the older one, is the one the machine boots.
    release = os.path.basename(kernels[0])[len("vmlinuz-"):]
    staged = paths(staging)
    shutil.copyfile(kernels[0], staged.kernel)
    shutil.copyfile(os.path.join(tree, "boot", "initrd.img-" + release), staged.initrd)
    size_mb = tree_size_mb(tree) + kind.free_mb
    mkfs = ["mkfs.ext4", "-q", "-F", "-L", "root", "-d", tree, staged.image, f"{size_mb}M"]
    with open(log, "ab") as output:
        if subprocess.run(mkfs, stdout=output, stderr=subprocess.STDOUT).returncode != 0:
            raise debian_roots.RootError(f"mkfs.ext4 of the {kind.suite} root failed; see {log}")


def tree_size_mb(tree):
    output = subprocess.run(["du", "-sxm", tree], capture_output=True, text=True, check=True)
    return int(output.stdout.split()[0])
