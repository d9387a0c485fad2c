#!/usr/bin/env bash
# Installs what building, testing and the sandboxed demo need on Debian 12; safe to run again.
#   scripts/install-deps.sh [--list ARCH]   # --list: print the packages for a Debian ARCH, install nothing
set -euo pipefail

arch=$(dpkg --print-architecture)
list_only=
if [ "${1:-}" = --list ]; then
    arch=${2:?--list needs a Debian architecture}
    list_only=1
fi

packages=(
    build-essential cmake make git pkg-config
    libwxgtk3.2-dev            # wx-config and the wxWidgets base library
    libisal-dev                # the payload copy's inflater and CRC-32
    nlohmann-json3-dev nettle-dev # the install record's JSON lines and SHA-256 digests
    googletest libgtest-dev
    gettext                    # msgfmt, xgettext
    zip unzip libarchive-tools # package builder, benchmark references
    locales util-linux time
    systemd init-system-helpers # the real systemctl and update-rc.d for the sandbox
    groff-base man-db
    python3-jsonschema         # the system tests validate run reports against the schema
    ansible-core               # builds the Ansible collection every package carries; the fleet test
    openssh-server openssh-client iproute2 jq # the fleet test: hosts with sshd in network namespaces
    pylint yamllint pycodestyle python3-voluptuous # ansible-test sanity (scripts/ansible-sanity)
    clang                      # fuzz targets
    mmdebstrap                 # Debian roots: the kbuild, real-kernel and older-userland tiers
    arch-test                  # mmdebstrap's check of a foreign architecture (the i386 roots)
    e2fsprogs qemu-system-x86 qemu-utils # the real-kernel tier's machines (tests/vm)
    ovmf gdisk mtools dosfstools # its Secure Boot machine: firmware, GPT, EFI system partition,
    openssl python3-pefile python3-importlib-resources python3-cryptography # its key and MokList
    # The self-contained program: static wxWidgets and ISA-L built from Debian's source packages
    # (scripts/build-static-deps), static pcre2, zlib and expat from Debian's -dev packages.
    dpkg-dev python3 autoconf automake libtool nasm libpcre2-dev zlib1g-dev libexpat1-dev binutils
)
if [ "$arch" = amd64 ]; then
    # The i386 tests (tests/i386/run.sh) first ask whether a static 32-bit program runs here.
    packages+=(gcc-multilib)
fi
if [ "$arch" = i386 ]; then
    # Debian has no i386 libisal-dev: the i386 build root makes a static ISA-L from the source
    # package (scripts/build-static-deps); nasm, the fuzzers' clang, and what the real roots, the
    # booted kernels, the fleet and the collection's sanity check need (all run from the x86_64
    # machine) are of no use there.
    for unused in libisal-dev nasm clang mmdebstrap arch-test qemu-system-x86 qemu-utils \
        openssh-server openssh-client jq ovmf gdisk mtools dosfstools openssl python3-pefile \
        python3-importlib-resources python3-cryptography pylint yamllint pycodestyle \
        python3-voluptuous; do
        packages=(${packages[@]/#$unused/})
    done
fi
if [ -n "$list_only" ]; then
    echo "${packages[@]}"
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The locales the language tests switch between.
wanted=(de_DE.UTF-8 en_US.UTF-8 en_GB.UTF-8 fr_FR.UTF-8)
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
for name in "${wanted[@]}"; do
    short=$(echo "$name" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
    if ! grep -qx "$short" <<<"$have"; then
        if [ "$(id -u)" != 0 ]; then
            echo "locale $name missing (run as root to generate it)" >&2
            exit 1
        fi
        localedef -i "${name%%.*}" -f UTF-8 "$name"
    fi
done
