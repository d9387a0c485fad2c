#!/usr/bin/env bash
# The i386 tier: the project built natively in a Debian 12 i386 root (scripts/i386-root, cached)
# and its whole suite run there, as scripts/test.sh runs it: unit tests, the sandboxed system
# tests, the self-contained 32-bit program's test and the package preflight; then that program
# in real Debian 11, 12 and 13 i386 roots (tests/roots, cached).
#   tests/i386/run.sh [BUILD_DIR]        # default build-i386, inside the source tree
# Needs root. A machine whose kernel refuses 32-bit programs runs them under qemu-user instead
# (binfmt_misc), 10 to 20 times slower: then only the unit tests and the system cases of i686
# machines run, and the output says so. SETUP_I386_QEMU=1 takes that way on any machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-i386}
qemu=/usr/bin/qemu-i386-static
binfmt=/proc/sys/fs/binfmt_misc

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: the i386 tests need root (chroot, namespaces)"
    exit 77
fi

# Whether this kernel starts a static 32-bit program itself.
runs_32bit_programs()
{
    local probe
    probe=$(mktemp -d)
    printf 'int main(void) { return 0; }\n' >"$probe/probe.c"
    gcc -m32 -static -o "$probe/probe" "$probe/probe.c" || {
        rm -rf "$probe"
        echo "cannot build the 32-bit probe (gcc-multilib)" >&2
        exit 1
    }
    local status=0
    "$probe/probe" 2>/dev/null || status=$?
    rm -rf "$probe"
    return $status
}

# Lets the kernel hand i386 programs to qemu-user. Debian's qemu-user-static does not register
# i386 on amd64 itself; flag F opens the interpreter now, so it works inside the root too.
register_qemu()
{
    [ -x "$qemu" ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static >/dev/null
    mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
    [ -e "$binfmt/qemu-i386" ] && return 0
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-i386:M::$magic:$mask:$qemu:F" >"$binfmt/register"
}

# The system cases whose machine is an i686 one: the test_* functions that name it.
i686_cases()
{
    awk '/^test_[A-Za-z0-9_]+\(\)/ { name = $1; sub(/\(\)$/, "", name) }
         name != "" && /i686/ { print name; name = "" }
         /^}/ { name = "" }' "$1"
}

native=1
if [ -n "${SETUP_I386_QEMU:-}" ] || ! runs_32bit_programs; then
    native=
    echo "i386 tests: this machine does not run 32-bit programs itself: they run under qemu-user" \
        "(binfmt_misc), only the unit tests and the system cases of i686 machines"
    register_qemu
fi
bash scripts/i386-root ensure

if [ -n "$native" ]; then
    status=0
    # The real Debian roots are made from this machine instead, as i386 ones, for the 32-bit
    # program the suite has just built (build.portable). The real kbuild, the booted kernels and
    # the fleet test the x86_64 kernel side and the x86_64 package: nothing of them is 32-bit.
    SETUP_TEST_EXCLUDE_LABELS='^(roots|fleet|kbuild|vm)$' \
        bash scripts/i386-root run bash scripts/test.sh "$build" ||
        status=1
    python3 tests/roots/run_roots.py --arch i386 --portable-dir "$build/portable" || status=1
    exit $status
fi
bash scripts/i386-root run cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSETUP_WERROR="${SETUP_WERROR:-OFF}" >/dev/null
bash scripts/i386-root run cmake --build "$build" -j"${SETUP_JOBS:-$(nproc)}"
status=0
bash scripts/i386-root run "$build/setup_tests" || status=1
for script in tests/system/test_*.sh; do
    mapfile -t cases < <(i686_cases "$script")
    [ ${#cases[@]} -gt 0 ] || continue
    echo "== $script: ${cases[*]}"
    bash scripts/i386-root run env SETUP_BUILD_DIR="$build" SB_CASE_TIMEOUT=1800 \
        bash tests/sandbox/run.sh "$script" "${cases[@]}" || status=1
done
exit $status
