#!/usr/bin/env bash
# Builds the project and runs every test: unit tests and, as root, the sandboxed system tests.
#   scripts/test.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

summary=$(mktemp)
status=0
(cd "$build" && ctest --output-on-failure) | tee "$summary" || status=$?

# As root nothing may be skipped: a skipped system test would hide a broken sandbox.
if [ "$(id -u)" = 0 ] && grep -qE '\*\*\*Skipped|Not Run' "$summary"; then
    echo "system tests were skipped although running as root" >&2
    status=1
fi
rm -f "$summary"
exit $status
