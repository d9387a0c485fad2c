# Sandbox helpers for packages and payload archives.
#   sb_sample_package [DIR]     the sample package (tests/sample-package) built into DIR
#                               (default $SB/pkg) with scripts/make-sample-package
#   sb_stage ENTRY MODE [BYTES] a file in the staging tree $SB/stage at the entry name ENTRY
#                               (target/components/platform/name) with MODE; BYTES bytes of
#                               text, or the entry name and a newline when BYTES is not given
#   sb_stage_zip ZIP            ZIP made of $SB/stage with Info-ZIP zip, as make-package makes
#                               it but without its name checks, so that tests can break rules
#   sb_zip_corrupt ZIP ENTRY    flips one byte inside ENTRY's data in ZIP
#   sb_mtime PATH               modification time of PATH in seconds since 1970

sb_sample_package()
{
    local dir=${1:-$SB/pkg}
    "$SETUP_SOURCE_DIR/scripts/make-sample-package" "$dir" "$SETUP_BUILD_DIR" >/dev/null ||
        fail "cannot build the sample package"
    chmod -R a+rX "$dir"
}

sb_stage()
{
    local entry=$1 mode=$2 bytes=${3:-}
    mkdir -p "$(dirname "$SB/stage/$entry")"
    if [ -n "$bytes" ]; then
        seq 1 "$bytes" | head -c "$bytes" >"$SB/stage/$entry"
    else
        printf '%s\n' "$entry" >"$SB/stage/$entry"
    fi
    chmod "$mode" "$SB/stage/$entry"
}

sb_stage_zip()
{
    local zip=$1
    rm -f "$zip"
    (cd "$SB/stage" && find . -type f -printf '%P\n' | LC_ALL=C sort | zip -q -D "$zip" -@) ||
        fail "cannot zip $SB/stage"
}

sb_zip_corrupt()
{
    local zip=$1 entry=$2 offset
    # The local header: 30 bytes, the name, the extra field; the data follows.
    offset=$(grep -aboF -- "$entry" "$zip" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || fail "no entry $entry in $zip"
    local extra
    extra=$(od -An -tu2 -j $((offset - 2)) -N 2 "$zip" | tr -d ' ')
    offset=$((offset + ${#entry} + extra + 8))
    local byte
    byte=$(od -An -tu1 -j "$offset" -N 1 "$zip" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 0x55)))" |
        dd of="$zip" bs=1 seek="$offset" conv=notrunc status=none
}

sb_mtime()
{
    stat -c %Y "$1"
}
