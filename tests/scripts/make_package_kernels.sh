#!/usr/bin/env bash
# make-package --kernels: the list lands in the package's file "kernels" one blank apart, a
# malformed series is refused before anything is written, and a package made without the option
# has no such file, also where an earlier one had it.
#   make_package_kernels.sh BUILD_DIR
set -u

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:?usage: make_package_kernels.sh BUILD_DIR}
work=$(mktemp -d /tmp/make-package-kernels.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fail()
{
    echo "FAILED: $*"
    failures=$((failures + 1))
}

make_package()
{
    "$source_dir/scripts/make-package" -b "$build" "$@" "$work/staging" "$work/pkg" \
        >"$work/out" 2>&1
}

mkdir -p "$work/staging/1/2/0"
echo tool >"$work/staging/1/2/0/quorvel"

make_package --kernels "  6.*   5.* 2.6.* " || fail "a good list was refused: $(cat "$work/out")"
[ "$(cat "$work/pkg/kernels" 2>&1)" = "6.* 5.* 2.6.*" ] ||
    fail "kernels file: [$(cat "$work/pkg/kernels" 2>&1)]"

for bad in "6" "6.x" "*" "6.1*" "6.*;rm" "v6.*"; do
    rm -rf "$work/pkg"
    if make_package --kernels "$bad"; then
        fail "series [$bad] was taken"
    elif ! grep -q "kernel series" "$work/out"; then
        fail "series [$bad]: no reason given: $(cat "$work/out")"
    fi
    [ ! -e "$work/pkg/data.zip" ] || fail "series [$bad]: a package was written"
done

make_package --kernels "4.*" || fail "one series was refused"
make_package || fail "no list was refused: $(cat "$work/out")"
[ ! -e "$work/pkg/kernels" ] || fail "a package made without --kernels kept the old list"

[ $failures = 0 ] || exit 1
echo "make-package --kernels: all checks passed"
