"""Debian roots for the real-kernel tests: made by the tiers' one root builder
(tests/roots/debian_roots.py), kept as disk images.

Each root's cache entry (CACHE/vm-NAME/, CACHE the builder's) holds root.img (ext4, raw; for a
Secure Boot root a GPT disk with an EFI system partition before the ext4 root), vmlinuz and
initrd.img (the root's own kernel and an initramfs that only knows how to reach a virtio disk)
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
# A Secure Boot machine boots through the firmware: Debian's signed shim, MokManager and GRUB, taken
# from their packages (downloaded, never installed), on an EFI system partition before the root.
EFI_PACKAGES = ["shim-signed", "shim-helpers-amd64-signed", "grub-efi-amd64-signed"]
EFI_BINARIES = {  # name on the EFI system partition -> file in the unpacked packages
    "/EFI/BOOT/BOOTX64.EFI": "usr/lib/shim/shimx64.efi.signed",
    "/EFI/BOOT/mmx64.efi": "usr/lib/shim/mmx64.efi.signed",
    "/EFI/BOOT/grubx64.efi": "usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed",
}
EFI_UNPACKED = "var/tmp/efi"  # in the tree, where the hook unpacks them
ESP_SECTORS_KB = 65536
ESP_OFFSET_MB = 1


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
    # A GPT disk that the firmware boots under Secure Boot (shim, GRUB, the signed kernel), the
    # root in its second partition; otherwise a bare ext4 image whose kernel qemu boots itself.
    secure_boot: bool = False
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
            finish=("GPT disk: EFI system partition with shim, MokManager and GRUB booting the "
                    "root's /vmlinuz, ext4 root with %d MB free" if self.secure_boot else
                    "disk image: ext4 with %d MB free, the kernel and initramfs beside it")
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
    # Debian 12 booted under Secure Boot, with mokutil, openssl to make a key of its own, and
    # DKMS, which signs what it builds with its own key; bookworm-backports' signed 6.12 kernel
    # ready to install, for the kernel hooks' update.
    "bookworm-secureboot": RootKind("bookworm-secureboot", "bookworm", "systemd",
                                    ["systemd-sysv", "mokutil", "openssl", "keyutils", "dkms"],
                                    "bookworm-backports", KERNEL_UPDATE, secure_boot=True),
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
    root_device = "LABEL=root" if kind.secure_boot else "/dev/vda"
    return [
        hook, *register,
        'mkdir -p "$1/mnt/share"',
        f'echo vm-{kind.name} >"$1/etc/hostname"',
        f'echo "{root_device} / ext4 rw,errors=remount-ro 0 1" >"$1/etc/fstab"',
        f'printf "{modules}\\n" >"$1/etc/initramfs-tools/modules"',
        'echo MODULES=list >"$1/etc/initramfs-tools/conf.d/vm-modules"',
        'chroot "$1" update-initramfs -u -k all',
        *download_commands(kind),
        *update_install_commands(kind), # its initramfs made by the kernel's own hook
        *efi_commands(kind),
    ]


def efi_commands(kind):
    """Unpacks the signed EFI binaries into the tree, with apt run from outside; the image is
    made from them (make_disk)."""
    if not kind.secure_boot:
        return []
    return [f'mkdir -p "$1/{EFI_UNPACKED}" && cd "$1/{EFI_UNPACKED}" && '
            'APT_CONFIG="$MMDEBSTRAP_APT_CONFIG" apt-get download ' + " ".join(EFI_PACKAGES)
            + f' && for deb in *.deb; do dpkg-deb -x "$deb" .; done && rm -f ./*.deb']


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
    initrd = os.path.join(tree, "boot", "initrd.img-" + release)
    shutil.copyfile(initrd, staged.initrd)
    if kind.secure_boot:
        make_disk(kind, tree, staging, log)
        return
    size_mb = tree_size_mb(tree) + kind.free_mb
    mkfs = ["mkfs.ext4", "-q", "-F", "-L", "root", "-d", tree, staged.image, f"{size_mb}M"]
    with open(log, "ab") as output:
        if subprocess.run(mkfs, stdout=output, stderr=subprocess.STDOUT).returncode != 0:
            raise debian_roots.RootError(f"mkfs.ext4 of the {kind.suite} root failed; see {log}")


def tree_size_mb(tree):
    output = subprocess.run(["du", "-sxm", tree], capture_output=True, text=True, check=True)
    return int(output.stdout.split()[0])


def grub_config():
    """Debian's signed GRUB reads /EFI/debian/grub.cfg (its prefix is built in). It boots the root's
    /vmlinuz and /initrd.img, the links Debian's kernel packages point at the newest kernel, so a
    kernel installed in the machine is the one its next boot starts."""
    return "\n".join([
        "set timeout=0",
        "search --no-floppy --label --set=root root",
        "linux /vmlinuz root=LABEL=root rw console=ttyS0,115200 panic=-1 net.ifnames=0",
        "initrd /initrd.img",
        "boot", ""])


def run_logged(command, log, what):
    with open(log, "ab") as output:
        output.write((" ".join(command) + "\n").encode())
        output.flush()
        if subprocess.run(command, stdout=output, stderr=subprocess.STDOUT).returncode != 0:
            raise debian_roots.RootError(f"{what} failed; see {log}")


def make_esp(tree, esp, log):
    """The EFI system partition as an image of its own: no loop mount, mtools write into it."""
    run_logged(["mkfs.vfat", "-n", "ESP", "-C", esp, str(ESP_SECTORS_KB)], log, "mkfs.vfat")
    image = ["-i", esp]
    for directory in ("::/EFI", "::/EFI/BOOT", "::/EFI/debian"):
        run_logged(["mmd", *image, directory], log, "mmd")
    for name, unpacked in EFI_BINARIES.items():
        run_logged(["mcopy", *image, os.path.join(tree, EFI_UNPACKED, unpacked), "::" + name],
                   log, "mcopy")
    config = esp + ".grub.cfg"
    with open(config, "w", encoding="utf-8") as file:
        file.write(grub_config())
    run_logged(["mcopy", *image, config, "::/EFI/debian/grub.cfg"], log, "mcopy")
    os.remove(config)


def make_disk(kind, tree, staging, log):
    """A GPT disk: the EFI system partition, then the ext4 root, each made as an image and written
    to its offset."""
    for link in ("vmlinuz", "initrd.img"):  # what GRUB boots
        if not os.path.islink(os.path.join(tree, link)):
            raise debian_roots.RootError(f"the {kind.suite} root has no /{link} link")
    esp = os.path.join(staging, "esp.img")
    make_esp(tree, esp, log)
    shutil.rmtree(os.path.join(tree, EFI_UNPACKED))
    root = os.path.join(staging, "ext4.img")
    root_mb = tree_size_mb(tree) + kind.free_mb
    run_logged(["mkfs.ext4", "-q", "-F", "-L", "root", "-d", tree, root, f"{root_mb}M"], log,
               "mkfs.ext4")
    disk = paths(staging).image
    esp_mb = ESP_SECTORS_KB // 1024
    total_mb = ESP_OFFSET_MB + esp_mb + root_mb + 1  # and the backup GPT at the end
    run_logged(["truncate", "-s", f"{total_mb}M", disk], log, "truncate")
    # Not with -q: then sgdisk exits 0 and writes no partitions into an image file.
    run_logged(["sgdisk", "-o", "-n", f"1:{ESP_OFFSET_MB}M:+{esp_mb}M", "-t", "1:ef00",
                "-n", f"2:0:+{root_mb}M", "-t", "2:8304", disk], log, "sgdisk")
    for image, offset_mb in ((esp, ESP_OFFSET_MB), (root, ESP_OFFSET_MB + esp_mb)):
        run_logged(["dd", f"if={image}", f"of={disk}", "bs=1M", f"seek={offset_mb}",
                    "conv=notrunc,sparse", "status=none"], log, "dd")
        os.remove(image)
