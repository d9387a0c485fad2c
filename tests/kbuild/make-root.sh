#!/bin/bash
# Builds, once per suite, a Debian root with the kernel headers, compiler and make that the real
# kbuild of the sample driver needs, and prints its path. Later calls reuse the cached root.
# Usage: make-root.sh SUITE   (bookworm, trixie, bullseye)
set -euo pipefail

suite=${1:?usage: make-root.sh SUITE}
cache=${KBUILD_ROOT_CACHE:-/var/cache/varnox-setup/roots}
root=$cache/kbuild-$suite
packages=linux-headers-amd64,gcc,make,kmod

mkdir -p "$cache"
exec 9>"$root.lock"
flock 9 # another test building the same root at the same time waits for it
if [ ! -d "$root" ]; then
    rm -rf "$root.new"
    echo "make-root: building $root (mmdebstrap $suite, $packages)" >&2
    mmdebstrap --quiet --variant=minbase --include="$packages" "$suite" "$root.new" \
        http://deb.debian.org/debian >&2
    mv "$root.new" "$root" # whole or not at all: an interrupted build leaves only .new
fi
echo "$root"
