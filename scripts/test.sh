#!/usr/bin/env bash
# Builds the project and runs every test: unit tests and, as root, the sandboxed system tests.
#   scripts/test.sh [--sanitize] [build-dir]
# --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer (default directory
# build-asan) and runs the same tests there, leaving out the package preflight matrix, which
# only repeats the sandboxed runs on more system shapes, the self-contained program's tests (on
# this machine, in real older userlands and on booted kernels), whose program is built without
# the sanitizers anyway, the real kbuild of the sample driver, which adds nothing the sandboxed
# installations do not show the sanitizers, and the fleet test, whose installer runs are the
# sandboxed ones again, driven by Ansible over SSH.
# SETUP_WERROR=ON makes warnings errors; SETUP_JOBS limits the parallel build jobs (default nproc);
# SETUP_TEST_EXCLUDE, a regular expression, leaves out the CTest tests whose names it matches;
# SETUP_TEST_JOBS, how many tests run at once (default: the processors, at most four).
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
if [ "${1:-}" = --sanitize ]; then
    sanitize=ON
    shift
fi
build=${1:-build}
[ $sanitize = OFF ] || build=${1:-build-asan}
excluded=()
[ $sanitize = OFF ] || excluded+=('^(system\.test_preflight|system\.test_portable|system\.test_roots|system\.test_fleet|build\.portable|kbuild\..*|vm\..*)$')
[ -z "${SETUP_TEST_EXCLUDE:-}" ] || excluded+=("$SETUP_TEST_EXCLUDE")
skip=()
[ ${#excluded[@]} = 0 ] || skip=(-E "$(IFS='|' && echo "${excluded[*]}")")

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETUP_SANITIZE=$sanitize \
    -DSETUP_WERROR="${SETUP_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"${SETUP_JOBS:-$(nproc)}"

summary=$(mktemp)
status=0
# The sanitizers make every run several times slower: the sandbox's waits get three minutes.
[ $sanitize = OFF ] || export SB_WAIT_LIMIT=${SB_WAIT_LIMIT:-180}
# A sanitizer finding ends the program at once with an exit code no test expects.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each system test works in sandboxes of its own, so tests run side by side: up to four, never
# more than the processors (the tiers under qemu and the fleet mostly wait on one core).
cores=$(nproc)
jobs=${SETUP_TEST_JOBS:-$((cores < 4 ? cores : 4))}
(cd "$build" && ctest -j"$jobs" --output-on-failure "${skip[@]}") | tee "$summary" || status=$?

# As root nothing may be skipped: a skipped system test would hide a broken sandbox.
if [ "$(id -u)" = 0 ] && grep -qE '\*\*\*Skipped|Not Run' "$summary"; then
    echo "system tests were skipped although running as root" >&2
    status=1
fi
rm -f "$summary"
exit $status
