#!/usr/bin/env bash
# Builds the project and runs every test: unit tests and, as root, the sandboxed system tests.
#   scripts/test.sh [--sanitize] [build-dir]
# --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer (default directory
# build-asan) and runs the same tests there, leaving out (by their CTest labels) the package
# preflight matrix (preflight), which only repeats the sandboxed runs on more system shapes, the
# self-contained program's tests (portable: on this machine, in real older userlands and on booted
# kernels), whose program is built without the sanitizers anyway, the real kbuild of the sample
# driver (kbuild), which adds nothing the sandboxed installations do not show the sanitizers, and
# the fleet test (fleet), whose installer runs are the sandboxed ones again, driven by Ansible
# over SSH.
# SETUP_WERROR=ON makes warnings errors; SETUP_JOBS limits the parallel build jobs (default nproc);
# SETUP_TEST_LABELS, a regular expression, runs only the CTest tests with a label it matches
# (ctest -L: SETUP_TEST_LABELS='^(unit|sandbox)$'); SETUP_TEST_EXCLUDE_LABELS leaves out those with
# a label it matches, SETUP_TEST_EXCLUDE those whose names it matches;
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
# Several -LE options exclude only the tests that match all of them: each list is one alternation.
excludedLabels=()
[ $sanitize = OFF ] || excludedLabels+=('^(preflight|portable|roots|vm|kbuild|fleet)$')
[ -z "${SETUP_TEST_EXCLUDE_LABELS:-}" ] || excludedLabels+=("$SETUP_TEST_EXCLUDE_LABELS")
select=()
[ -z "${SETUP_TEST_LABELS:-}" ] || select+=(-L "$SETUP_TEST_LABELS")
[ ${#excludedLabels[@]} = 0 ] || select+=(-LE "$(IFS='|' && echo "${excludedLabels[*]}")")
[ -z "${SETUP_TEST_EXCLUDE:-}" ] || select+=(-E "$SETUP_TEST_EXCLUDE")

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
(cd "$build" && ctest -j"$jobs" --output-on-failure "${select[@]}") | tee "$summary" || status=$?

# As root nothing may be skipped: a skipped system test would hide a broken sandbox.
if [ "$(id -u)" = 0 ] && grep -qE '\*\*\*Skipped|Not Run' "$summary"; then
    echo "system tests were skipped although running as root" >&2
    status=1
fi
rm -f "$summary"
exit $status
