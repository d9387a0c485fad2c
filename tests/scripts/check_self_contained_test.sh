#!/usr/bin/env bash
# Tests scripts/check-self-contained on small programs built here: it names the symbols that pin
# a glibc above the limit, refuses an ABI note above the kernel limit and a library besides the
# C library's, and passes a program within all limits.
set -u

check=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check-self-contained
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail()
{
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Runs the check; sets status and the combined output in $work/out.
run_check()
{
    bash "$check" "$@" >"$work/out" 2>&1
    status=$?
}

expect()
{
    local want=$1 text=$2 what=$3
    [ "$status" = "$want" ] || fail "$what: exit status $status, expected $want: $(cat "$work/out")"
    [ -z "$text" ] || grep -qF -- "$text" "$work/out" || fail "$what: no [$text] in: $(cat "$work/out")"
}

# A program built on this machine: __libc_start_main@GLIBC_2.34 from the start files, its ABI
# note from them too (Debian 12: 3.2.0).
echo 'int main(void) { return 0; }' >"$work/plain.c"
gcc -o "$work/plain" "$work/plain.c" || { echo "FAILED: cannot build a test program"; exit 1; }
echo '#include <zlib.h>
int main(void) { return zlibVersion() == 0; }' >"$work/zlib.c"
gcc -o "$work/zlib" "$work/zlib.c" -lz || { echo "FAILED: cannot build a test program with zlib"; exit 1; }

run_check "$work/plain"
expect 0 "glibc 2.34" "no limits: only the versions are told"
expect 0 "kernel 3.2.0" "no limits: the ABI note is told"

run_check "$work/plain" 2.17
expect 1 "__libc_start_main (GLIBC_2.34)" "glibc above the limit: the pinning symbol is named"

run_check "$work/plain" 2.34 2.6.32
expect 1 "needs Linux 3.2.0 (ABI note), more than 2.6.32" "ABI note above the kernel limit"

run_check "$work/plain" 2.34 3.2
expect 0 "" "within both limits"

run_check "$work/zlib" 2.36
expect 1 "besides the C library's: libz.so.1" "a library besides the C library's"

if [ $failures -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "check-self-contained: all cases passed"
