#!/usr/bin/env bash
# Runs the test_* functions of one script, each in a sandbox of its own (tests/sandbox/sandbox.sh).
# The system tests, the preflight, the demo and the copy benchmark all start their cases here.
#   tests/sandbox/run.sh tests/system/test_flow.sh [test_name...]
# Needs root (for the namespaces and overlays) and SETUP_BUILD_DIR; exits 77 (skipped) without root.
# SB_VERBOSE=1 shows each case's output while it runs; SB_CASE_TIMEOUT limits a case (seconds);
# SB_KEEP_FAILED=0 removes the sandbox of a failed case too.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift

if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
    echo "SKIP: system tests need root and unshare"
    exit 77
fi
: "${SETUP_BUILD_DIR:?set SETUP_BUILD_DIR to the build directory}"
export SETUP_BUILD_DIR=$(cd "$SETUP_BUILD_DIR" && pwd)
export SETUP_SOURCE_DIR=${SETUP_SOURCE_DIR:-$(cd "$here/../.." && pwd)}

if [ $# -gt 0 ]; then
    cases=("$@")
else
    mapfile -t cases < <(grep -oE '^test_[A-Za-z0-9_]+' "$script")
fi

failed=()
for name in "${cases[@]}"; do
    sandbox=$(mktemp -d /tmp/setup-sandbox.XXXXXX)
    chmod 755 "$sandbox"
    log="$sandbox/test.log"
    timeout --kill-after=10 "${SB_CASE_TIMEOUT:-300}" \
        unshare --mount --pid --fork --propagation private --mount-proc \
        env SB="$sandbox" SB_HOST_MNTNS="$(readlink /proc/self/ns/mnt)" SB_LIB="$here/sandbox.sh" SB_SCRIPT="$script" SB_CASE="$name" \
        bash -c 'source "$SB_LIB" && source "$SB_SCRIPT" && sb_enter && "$SB_CASE" && sb_leave' \
        > >(if [ -n "${SB_VERBOSE:-}" ]; then tee "$log"; else cat >"$log"; fi) 2>&1
    status=$?
    wait # for the output to reach the log
    if [ $status = 0 ]; then
        echo "PASS $name"
        [ ! -f "$sandbox/notes" ] || sed 's/^/    /' "$sandbox/notes"
        rm -rf "$sandbox"
    else
        echo "FAIL $name (status $status)"
        sed 's/^/    /' "$log" | tail -n 60
        if [ "${SB_KEEP_FAILED:-1}" = 0 ]; then
            rm -rf "$sandbox"
        else
            echo "    (sandbox kept: $sandbox)"
        fi
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "${#failed[@]} of ${#cases[@]} failed: ${failed[*]}"
    exit 1
fi
echo "all ${#cases[@]} passed"
