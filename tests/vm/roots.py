"""Debian roots for the real-kernel tests: built with mmdebstrap, kept as disk images.

Each root lives in CACHE/NAME/ as root.img (ext4, raw), vmlinuz and initrd.img (the root's own
kernel and an initramfs that only knows how to reach a virtio disk) and recipe.txt, the text the
root was built from. A root is rebuilt only when one of them is missing or its recipe changed;
a lock keeps two runs from building the same root at once.
"""

import dataclasses
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile

CACHE = "/var/cache/varnox-setup/vm"
GUEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest")
MIRROR = "http://deb.debian.org/debian"

# Everything the tests need in the machine: an init, udev, the module tools, and what the
# installer builds the driver with, against the root's own kernel.
COMMON_PACKAGES = ["udev", "kmod", "make", "gcc", "libc6-dev", "linux-image-amd64",
                   "linux-headers-amd64", "initramfs-tools", "procps"]
INITRD_MODULES = ["virtio_pci", "virtio_blk", "ext4", "crc32c"]
FREE_SPACE_MB = 1536  # room in the image for the installation and the driver's build
UPDATE_SPACE_MB = 1536  # and for a kernel update: image, headers, the driver built for it
KERNEL_UPDATE = ["linux-image-amd64", "linux-headers-amd64"]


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

    @property
    def free_mb(self):
        return FREE_SPACE_MB + (UPDATE_SPACE_MB if self.update_suite else 0)

    def recipe(self):
        """The text that decides the root: a change of any of it makes a new root."""
        lines = [f"suite {self.suite}", f"mirror {MIRROR}", f"init {self.init}",
                 "packages " + " ".join(COMMON_PACKAGES + self.packages),
                 "initrd-modules " + " ".join(INITRD_MODULES), f"free-mb {self.free_mb}"]
        lines += [f"update {line}" for line in download_commands(self)]
        for name in sorted(os.listdir(GUEST)):
            if name.startswith("vm-hook"):
                with open(os.path.join(GUEST, name), encoding="utf-8") as file:
                    lines.append(f"--- {name}\n{file.read()}")
        return "\n".join(lines) + "\n"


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
}


@dataclasses.dataclass
class Root:
    image: str
    kernel: str
    initrd: str


def paths(directory):
    return Root(os.path.join(directory, "root.img"), os.path.join(directory, "vmlinuz"),
                os.path.join(directory, "initrd.img"))


def is_current(directory, recipe):
    root = paths(directory)
    try:
        with open(os.path.join(directory, "recipe.txt"), encoding="utf-8") as file:
            kept = file.read()
    except OSError:
        return False
    return kept == recipe and all(os.path.isfile(p) for p in (root.image, root.kernel, root.initrd))


def ensure(kind, log):
    """The cached root of kind, built first when it is missing or out of date."""
    directory = os.path.join(CACHE, kind.name)
    os.makedirs(directory, exist_ok=True)
    recipe = kind.recipe()
    with open(os.path.join(CACHE, f".{kind.name}.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not is_current(directory, recipe):
            build(kind, directory, recipe, log)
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
    ]


def download_commands(kind):
    """Puts the update's packages into the root's apt cache, with apt run from outside; with
    their recommendations, which the machine's apt-get installs (mmdebstrap's apt leaves them)."""
    if not kind.update_suite:
        return []
    return ['APT_CONFIG="$MMDEBSTRAP_APT_CONFIG" apt-get install --download-only -y '
            f'-o APT::Install-Recommends=true -t {kind.update_suite} '
            + " ".join(kind.update_packages)]


def build(kind, directory, recipe, log):
    print(f"vm: building the {kind.name} root (mmdebstrap {kind.suite}; a few minutes)",
          file=sys.stderr, flush=True)
    work = tempfile.mkdtemp(prefix=f"vm-root-{kind.name}.", dir=os.path.dirname(directory))
    try:
        tree = os.path.join(work, "tree")
        sources = [f"deb {MIRROR} {kind.suite} main"]
        if kind.update_suite:
            sources.append(f"deb {MIRROR} {kind.update_suite} main")
        command = ["mmdebstrap", "--mode=root", "--variant=minbase",
                   "--include=" + ",".join(COMMON_PACKAGES + kind.packages),
                   *(["--skip=cleanup/apt"] if kind.update_suite else []),
                   *[f"--customize-hook={line}" for line in customize_commands(kind)],
                   kind.suite, tree, *sources]
        with open(log, "ab") as output:
            if subprocess.run(command, stdout=output, stderr=subprocess.STDOUT).returncode != 0:
                raise RuntimeError(f"mmdebstrap of {kind.suite} failed; see {log}")
            kernels = glob.glob(os.path.join(tree, "boot", "vmlinuz-*"))
            initrds = glob.glob(os.path.join(tree, "boot", "initrd.img-*"))
            if len(kernels) != 1 or len(initrds) != 1:
                raise RuntimeError(f"the {kind.suite} root holds {len(kernels)} kernels and "
                                   f"{len(initrds)} initramfs images, not one of each")
            staged = paths(work)
            shutil.copyfile(kernels[0], staged.kernel)
            shutil.copyfile(initrds[0], staged.initrd)
            size_mb = tree_size_mb(tree) + kind.free_mb
            mkfs = ["mkfs.ext4", "-q", "-F", "-L", "root", "-d", tree, staged.image, f"{size_mb}M"]
            if subprocess.run(mkfs, stdout=output, stderr=subprocess.STDOUT).returncode != 0:
                raise RuntimeError(f"mkfs.ext4 of the {kind.suite} root failed; see {log}")
        for name in ("root.img", "vmlinuz", "initrd.img"):
            os.replace(os.path.join(work, name), os.path.join(directory, name))
        with open(os.path.join(directory, "recipe.txt"), "w", encoding="utf-8") as file:
            file.write(recipe)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def tree_size_mb(tree):
    output = subprocess.run(["du", "-sxm", tree], capture_output=True, text=True, check=True)
    return int(output.stdout.split()[0])
