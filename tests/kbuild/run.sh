#!/usr/bin/env bash
# Builds the sample driver with the real kbuild of Debian's kernels: bookworm (6.1), trixie (6.12),
# bullseye (5.10), or the suites given. Takes each suite's userland root first, the one the
# self-contained program's real-root tests run in as well (tests/roots/debian_roots.py: made once,
# about 2 minutes and 0.5 to 0.7 GB each, in /var/cache/varnox-setup/roots), then installs the
# sample package in the test sandbox with the build running in that root (tests/kbuild/cases.sh).
#   SETUP_BUILD_DIR=build tests/kbuild/run.sh [SUITE...]
# Needs root, SETUP_BUILD_DIR and, for a root not yet cached, the machine's Debian mirror. Exits 77
# (skipped) without root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -gt 0 ] || set -- bookworm trixie bullseye
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: the kbuild tier needs root"
    exit 77
fi
: "${SETUP_BUILD_DIR:?set SETUP_BUILD_DIR to the build directory}"
cases=()
for suite in "$@"; do
    [[ "$suite" =~ ^(bookworm|trixie|bullseye)$ ]] || { echo "unknown suite $suite" >&2; exit 2; }
    root=$(python3 "$here/../roots/debian_roots.py" ensure "userland-$suite-amd64") || exit 1
    export "SETUP_KBUILD_ROOT_$suite=$root"
    cases+=("test_kbuild_$suite")
done
SB_CASE_TIMEOUT=${SB_CASE_TIMEOUT:-900} exec bash "$here/../sandbox/run.sh" "$here/cases.sh" "${cases[@]}"
