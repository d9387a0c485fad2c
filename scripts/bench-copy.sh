#!/usr/bin/env bash
# Times the installer's copy stage against unzip and bsdtar on one synthetic payload (not a test).
set -euo pipefail

usage()
{
    cat <<'EOF'
usage: bench-copy.sh [--runs N] [--scale D] [BUILD_DIR]

Builds a synthetic payload: 200 MB of text in 2,000 files, every other one stored and the rest
deflated, plus one single 500 MB deflated entry; --scale D divides every size by D. Then, in the
test sandbox (tests/sandbox/run.sh; needs root), installs it N times (default 5) with a quiet
install and times each run, subtracting the median of as many quiet installs of a payload of
one small file, so that what remains is the copy stage. On the same archive in the same sandbox it
times `unzip -o -q` and `bsdtar -xf` N times each. Prints each tool's median time and peak
resident memory and the medians' ratios. BUILD_DIR defaults to $SETUP_BUILD_DIR. BENCH_KEEP=1
keeps the payload and the raw figures in /tmp/bench-copy.*.
EOF
}

runs=5
scale=1
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
    esac
done
buildDir=$(cd "${1:-${SETUP_BUILD_DIR:?give BUILD_DIR or set SETUP_BUILD_DIR}}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in unzip bsdtar zip /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench-copy: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

bench=$(mktemp -d /tmp/bench-copy.XXXXXX)
chmod 755 "$bench"
[ -n "${BENCH_KEEP:-}" ] || trap 'rm -rf "$bench"' EXIT

# The payload: entries named for the installation directory and the driver component, so that
# the installer takes them all; one build-directory file lets the driver build step find its dir.
make_payload()
{
    local stage=$bench/stage small=$((200 * 1024 * 1024 / scale)) big=$((500 * 1024 * 1024 / scale))
    mkdir -p "$stage/1/1/0" "$stage/4/1/0"
    { base64 -w 76 /dev/urandom || true; } | head -c "$small" |
        split -b $((small / 2000)) -d -a 4 - "$stage/1/1/0/part"
    local file n=0
    for file in "$stage"/1/1/0/part*; do
        if [ $((n % 2)) = 0 ]; then mv "$file" "$file.bin"; else mv "$file" "$file.txt"; fi
        n=$((n + 1))
    done
    { base64 -w 76 /dev/urandom || true; } | head -c "$big" >"$stage/1/1/0/single.txt"
    echo "int sample;" >"$stage/4/1/0/linux.c"
    (cd "$stage" && zip -q -D "$bench/baseline.zip" 4/1/0/linux.c)
    # .bin files are stored, the rest deflated
    (cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort |
        zip -q -D -n .bin "$bench/data.zip" -@)
    rm -rf "$stage"
}

# The case that run.sh starts in a fresh sandbox: every timed run, results into $BENCH_DIR.
write_case()
{
    cat >"$bench/bench_case.sh" <<'EOF'
# One timed run: "seconds peak-kB" appended to $BENCH_DIR/NAME.
bench_time()
{
    local name=$1
    shift
    sync # no run pays for the write-back of the one before
    /usr/bin/time -f '%e %M' -o "$BENCH_DIR/time.out" "$@" >/dev/null 2>"$BENCH_DIR/last.err" ||
        { cat "$BENCH_DIR/last.err" >&2; fail "$name run failed"; }
    tail -n 1 "$BENCH_DIR/time.out" >>"$BENCH_DIR/$name"
}

test_bench()
{
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    sb_write_stub make
    sb_package "$SB/pkg"
    local i
    for i in $(seq "$BENCH_RUNS"); do
        rm -f "$SB/pkg/data.zip" # a link to the big archive: cp would write through it
        cp "$BENCH_DIR/baseline.zip" "$SB/pkg/data.zip"
        bench_time baseline "$SB/pkg/setup" -q
        rm -rf /usr/lib/varnox
        rm -f "$SB/pkg/data.zip"
        ln -s "$BENCH_DIR/data.zip" "$SB/pkg/data.zip"
        bench_time setup "$SB/pkg/setup" -q
        rm -rf /usr/lib/varnox /usr/lib/bench-ref
        mkdir -p /usr/lib/bench-ref
        (cd /usr/lib/bench-ref && bench_time unzip unzip -o -q "$BENCH_DIR/data.zip")
        rm -rf /usr/lib/bench-ref
        mkdir -p /usr/lib/bench-ref
        (cd /usr/lib/bench-ref && bench_time bsdtar bsdtar -xf "$BENCH_DIR/data.zip")
        rm -rf /usr/lib/bench-ref
    done
}
EOF
}

# The median of the first or second column of a results file.
median()
{
    cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "making the payload (scale 1/$scale)..."
make_payload
write_case
echo "archive: $(du -m "$bench/data.zip" | cut -f1) MB, $(zipinfo -1 "$bench/data.zip" | wc -l) entries," \
    "$(unzip -Zt "$bench/data.zip" | sed 's/.*files, //')"
echo "timing $runs runs of each in the sandbox..."
# The sandbox's layers stay on disk: the copy writes far more than memory should hold.
BENCH_DIR=$bench BENCH_RUNS=$runs SETUP_BUILD_DIR=$buildDir SB_CASE_TIMEOUT=7200 SB_LAYER_SIZE=disk \
    bash "$here/../tests/sandbox/run.sh" "$bench/bench_case.sh" test_bench >"$bench/run.log" ||
    { cat "$bench/run.log" >&2; echo "bench-copy: the sandboxed runs failed" >&2; exit 1; }

baseline=$(median "$bench/baseline" 1)
copy=$(awk -v b="$baseline" '{ print $1 - b }' "$bench/setup" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
unzipTime=$(median "$bench/unzip" 1)
bsdtarTime=$(median "$bench/bsdtar" 1)
printf '%-28s %10s %14s\n' "" "median s" "peak RSS MB"
printf '%-28s %10.2f %14.1f\n' "setup -q, whole run" "$(median "$bench/setup" 1)" \
    "$(awk '{ print $1 / 1024 }' <<<"$(median "$bench/setup" 2)")"
printf '%-28s %10.2f %14.1f\n' "setup -q, one-file payload" "$baseline" \
    "$(awk '{ print $1 / 1024 }' <<<"$(median "$bench/baseline" 2)")"
printf '%-28s %10.2f %14s\n' "setup copy stage" "$copy" "-"
printf '%-28s %10.2f %14.1f\n' "unzip -o -q" "$unzipTime" \
    "$(awk '{ print $1 / 1024 }' <<<"$(median "$bench/unzip" 2)")"
printf '%-28s %10.2f %14.1f\n' "bsdtar -xf" "$bsdtarTime" \
    "$(awk '{ print $1 / 1024 }' <<<"$(median "$bench/bsdtar" 2)")"
awk -v c="$copy" -v u="$unzipTime" -v b="$bsdtarTime" 'BEGIN {
    printf "copy stage / bsdtar: %.2f   copy stage / unzip: %.2f\n", c / b, c / u }'
