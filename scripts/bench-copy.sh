#!/usr/bin/env bash
# Times the installer's copy stage against unzip and bsdtar on synthetic payloads (not a test).
set -euo pipefail

usage()
{
    cat <<'EOF'
usage: bench-copy.sh [--rounds N] [--scale D] [BUILD_DIR]

Builds three payloads: "mixed", 2,000 files of 50 KB (every other one stored, the rest deflated)
plus one deflated 300 MB entry; "small", the 2,000 files alone; "big", the 300 MB entry alone
(text, so that deflate packs it to about three quarters). --scale D divides every size by D.
Each package has a manifest.json naming data.zip's SHA-256, as make-package writes it.
In the test sandbox (tests/sandbox/run.sh; needs root) it then runs N rounds (default 5); each
round times, one after the other, a quiet install of each payload and of a one-file payload,
`unzip -o -q` and `bsdtar -xf` of each payload, and the three on the mixed payload again under
`taskset -c 0` (one core). Interleaving the rounds spreads the noise of a shared machine over all
tools alike. The copy stage is an install's time less the median one-file install. Prints the
medians, the ratios of the copy stage to bsdtar and unzip, the processor time the copy stage and
bsdtar take (all threads, user and system), and the installer's peak resident memory with the
one-file and the mixed payload. BUILD_DIR defaults to $SETUP_BUILD_DIR.
BENCH_KEEP=1 keeps the payloads and the raw figures in /tmp/bench-copy.*; bench-copy-stats DIR N
prints the table of such a directory again.
EOF
}

rounds=5
scale=1
while [ $# -gt 0 ]; do
    case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
    esac
done
buildDir=$(cd "${1:-${SETUP_BUILD_DIR:?give BUILD_DIR or set SETUP_BUILD_DIR}}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in unzip bsdtar zip taskset /usr/bin/time python3; do
    command -v "$tool" >/dev/null || { echo "bench-copy: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

bench=$(mktemp -d /tmp/bench-copy.XXXXXX)
chmod 755 "$bench"
[ -n "${BENCH_KEEP:-}" ] || trap 'rm -rf "$bench"' EXIT

# Entries for the installation directory and the driver component, which every install takes;
# each payload has the build directory's file, so that the driver build step finds its place.
make_payloads()
{
    local stage=$bench/stage small=$((50 * 1024 / scale)) big=$((300 * 1024 * 1024 / scale)) n
    mkdir -p "$stage/1/1/0" "$stage/4/1/0"
    { base64 -w 76 /dev/urandom || true; } | head -c $((2000 * small)) |
        split -b "$small" -d -a 4 - "$stage/1/1/0/part"
    for n in $(seq 0 1999); do
        mv "$stage/1/1/0/part$(printf %04d "$n")" "$stage/1/1/0/part$n.$([ $((n % 2)) = 0 ] && echo bin || echo txt)"
    done
    { base64 -w 76 /dev/urandom || true; } | head -c "$big" >"$stage/1/1/0/single.txt"
    echo "int sample;" >"$stage/4/1/0/linux.c"
    # .bin files are stored, the rest deflated; zip adds the files in the order given.
    (cd "$stage" && zip -q -D "$bench/one.zip" 4/1/0/linux.c &&
        find . -type f -printf '%P\n' | LC_ALL=C sort | zip -q -D -n .bin "$bench/mixed.zip" -@ &&
        find . -type f -name 'part*' -printf '%P\n' | LC_ALL=C sort |
        zip -q -D -n .bin "$bench/small.zip" 4/1/0/linux.c -@ &&
        zip -q -D "$bench/big.zip" 1/1/0/single.txt 4/1/0/linux.c)
    rm -rf "$stage"
    # Each package has its manifest, as make-package writes it: the install checks data.zip's
    # digest against it.
    local zip
    for zip in "$bench"/*.zip; do
        printf '{"name": "bench", "version": "1", "data_sha256": "%s", "setup_version": null}\n' \
            "$(sha256sum "$zip" | cut -d' ' -f1)" >"${zip%.zip}.manifest.json"
    done
}

# The case that run.sh starts in a fresh sandbox: every timed run, "seconds peak-kB cpu-seconds"
# appended to $BENCH_DIR/NAME.
write_case()
{
    cat >"$bench/bench_case.sh" <<'EOF'
bench_time()
{
    local name=$1
    shift
    sync # no run pays for the write-back of the one before
    /usr/bin/time -f '%e %M %U %S' -o "$BENCH_DIR/time.out" "$@" >/dev/null 2>"$BENCH_DIR/last.err" ||
        { cat "$BENCH_DIR/last.err" >&2; fail "$name run failed"; }
    tail -n 1 "$BENCH_DIR/time.out" | LC_ALL=C awk '{ print $1, $2, $3 + $4 }' >>"$BENCH_DIR/$name"
}

# One install of payload with the command prefix given ("" or "taskset -c 0").
bench_setup()
{
    local name=$1 payload=$2
    shift 2
    rm -rf /usr/lib/varnox
    rm -f "$SB/pkg/data.zip"
    ln -s "$BENCH_DIR/$payload.zip" "$SB/pkg/data.zip"
    cp "$BENCH_DIR/$payload.manifest.json" "$SB/pkg/manifest.json"
    bench_time "$name" "$@" "$SB/pkg/setup" -q
}

bench_unpack()
{
    local name=$1 tool=$2 payload=$3
    shift 3
    rm -rf /usr/lib/bench-ref
    mkdir -p /usr/lib/bench-ref
    if [ "$tool" == unzip ]; then
        (cd /usr/lib/bench-ref && bench_time "$name" "$@" unzip -o -q "$BENCH_DIR/$payload.zip")
    else
        (cd /usr/lib/bench-ref && bench_time "$name" "$@" bsdtar -xf "$BENCH_DIR/$payload.zip")
    fi
}

test_bench()
{
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    sb_write_stub make
    sb_package "$SB/pkg"
    local round payload tool
    for round in $(seq "$BENCH_ROUNDS"); do
        bench_setup setup-one one
        bench_setup setup-one-1cpu one taskset -c 0
        for payload in mixed small big; do
            bench_setup "setup-$payload" $payload
            for tool in unzip bsdtar; do
                bench_unpack "$tool-$payload" $tool $payload
            done
        done
        bench_setup setup-mixed-1cpu mixed taskset -c 0
        for tool in unzip bsdtar; do
            bench_unpack "$tool-mixed-1cpu" $tool mixed taskset -c 0
        done
    done
    rm -rf /usr/lib/varnox /usr/lib/bench-ref
}
EOF
}

echo "making the payloads (scale 1/$scale)..."
make_payloads
write_case
for payload in mixed small big; do
    echo "$payload: $(du -m "$bench/$payload.zip" | cut -f1) MB archive, $(unzip -Zt "$bench/$payload.zip")"
done
echo "timing $rounds rounds in the sandbox..."
# The sandbox's layers stay on disk: the copy writes far more than memory should hold.
BENCH_DIR=$bench BENCH_ROUNDS=$rounds SETUP_BUILD_DIR=$buildDir SB_CASE_TIMEOUT=7200 SB_LAYER_SIZE=disk \
    bash "$here/../tests/sandbox/run.sh" "$bench/bench_case.sh" test_bench >"$bench/run.log" ||
    { cat "$bench/run.log" >&2; echo "bench-copy: the sandboxed runs failed" >&2; exit 1; }

# The table: medians, ratios and peak memory from the raw figures.
python3 "$here/bench-copy-stats" "$bench" "$rounds"
