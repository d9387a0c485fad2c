#!/usr/bin/env bash
# CTest's real-kernel case: the sample package, with the program a package ships, installed,
# rebooted and removed on the booted system shape SHAPE under qemu (tests/vm/vmtest.py).
#   tests/vm/test_vm.sh SHAPE
# Needs root and SETUP_BUILD_DIR (the program from $SETUP_PORTABLE_DIR when CTest built it);
# exits 77 (skipped) without root.
set -u
shape=${1:?usage: test_vm.sh SHAPE}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
if [ "$(id -u)" != 0 ]; then
    echo "needs root" >&2
    exit 77
fi
work=$(mktemp -d /tmp/test_vm.XXXXXX)
trap 'rm -rf "$work"' EXIT
bash "$source_dir/scripts/make-sample-package" "$work/sample" \
    "${SETUP_PORTABLE_DIR:-${SETUP_BUILD_DIR:?SETUP_BUILD_DIR is not set}}" >/dev/null ||
    { echo "cannot make the sample package" >&2; exit 1; }
/usr/bin/python3 "$here/vmtest.py" "$work/sample" --only "$shape" --markdown "$work/report.md"
status=$?
[ $status = 0 ] || cat "$work/report.md"
exit $status
