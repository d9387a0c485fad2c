#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time; every input that crashed
# lands in tests/fuzz/regressions/<target>/, where the unit tests walk it again.
#   scripts/fuzz.sh [seconds per target, default 120] [build-dir, default build-fuzz]
# Not part of CI: the time it takes buys coverage, not a verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
build=${2:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -DSETUP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target fuzz_ArchiveWalk fuzz_Placeholders

status=0
for target in ArchiveWalk Placeholders; do
    case $target in
    ArchiveWalk) seeds=tests/fuzz/seeds/archive ;;
    Placeholders) seeds=tests/fuzz/seeds/placeholders ;;
    esac
    findings=tests/fuzz/regressions/${seeds##*/}
    corpus=$build/corpus/$target
    mkdir -p "$corpus" "$findings" "$build/artifacts/$target"
    echo "== $target for ${seconds}s"
    # The corpus grows in the build directory; only the seeds and the findings are kept in git.
    if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 \
        -timeout=20 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" \
        "$corpus" "$seeds"; then
        status=1
    fi
    for artifact in "$build/artifacts/$target"/*; do
        [ -f "$artifact" ] || continue
        name=$(basename "$artifact")
        cp "$artifact" "$findings/$name"
        echo "finding kept: $findings/$name"
    done
done
exit $status
