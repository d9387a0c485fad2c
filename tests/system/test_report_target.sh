# --report FILE writes only a regular file: a target that is none stops the run before it begins
# (exit 12, nothing changed), "-" sends the report to standard output, and a report that cannot
# be written when the run ends says so on standard error without changing the exit code.

Record=/usr/lib/varnox/install-record.jsonl

# A 64-bit machine with systemd and the driver package.
report_machine()
{
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d
}

# Whether FILE holds exactly one JSON object and nothing else.
expect_only_json()
{
    python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$1" ||
        fail "$1 is not one JSON document: $(head -c 300 "$1")"
}

test_a_target_that_is_no_regular_file_stops_every_run()
{
    report_machine
    sb_run_setup "" -q -c
    expect_rc 0
    mkfifo "$SB/fifo"
    mkdir -p "$SB/dir"
    ln -s /dev/stdout "$SB/to-stdout"
    ln -s "$SB/dir" "$SB/to-dir"
    ln -s /etc/passwd "$SB/to-passwd"
    [ -s /etc/fstab ] || echo "proc /proc proc defaults 0 0" >/etc/fstab
    printf '{"schema_version": 2}\n' >"$SB/no-run-id.json"
    local passwd fstab
    passwd=$(sha256sum /etc/passwd)
    fstab=$(sha256sum /etc/fstab)
    sb_begin
    local target reason run
    # the target | the reason's words on standard error
    while IFS='|' read -r target reason; do
        for run in "-q -c" "-q -c --preview" "-q --verify" "UNINSTALL -q"; do
            local program=$SB/pkg/setup options=$run
            if [ "${run%% *}" == UNINSTALL ]; then
                program=/usr/lib/varnox/uninstall options=${run#UNINSTALL }
            fi
            # shellcheck disable=SC2086 # the options
            sb_run "$program" "" $options --report "$target"
            expect_rc 12
            expect_contains "$SB_ERR" "Der Bericht kann nicht nach $target geschrieben werden: $reason"
            expect_eq "" "$(sb_changes)" "changes of [$run --report $target]"
        done
    done <<EOF_CASES
/dev/null|Dort liegt keine gewöhnliche Datei.
/dev/full|Dort liegt keine gewöhnliche Datei.
$SB/fifo|Dort liegt keine gewöhnliche Datei.
$SB/dir|Dort liegt keine gewöhnliche Datei.
$SB/to-stdout|Dort liegt eine Verknüpfung, die zu keiner gewöhnlichen Datei führt.
$SB/to-dir|Dort liegt eine Verknüpfung, die zu keiner gewöhnlichen Datei führt.
$SB/missing/report.json|Das Verzeichnis gibt es nicht.
$Record|Dort liegt der Installationsnachweis.
/usr/lib/../lib/varnox/install-record.jsonl|Dort liegt der Installationsnachweis.
/etc/passwd|Dort liegt eine Datei, die kein Bericht ist.
/etc/fstab|Dort liegt eine Datei, die kein Bericht ist.
$SB/to-passwd|Dort liegt eine Datei, die kein Bericht ist.
$SB/no-run-id.json|Dort liegt eine Datei, die kein Bericht ist.
EOF_CASES
    expect_eq "$passwd" "$(sha256sum /etc/passwd)" "/etc/passwd"
    expect_eq "$fstab" "$(sha256sum /etc/fstab)" "/etc/fstab"
    [ -c /dev/null ] && [ -c /dev/full ] && [ -p "$SB/fifo" ] || fail "a device or the FIFO was replaced"
    sb_run_setup "" -q --verify
    expect_rc 0
}

# An earlier run's report, and an empty file, are what a report may replace.
test_a_report_or_an_empty_file_is_replaced()
{
    report_machine
    : >"$SB/report.json"
    local run
    for run in "-q -c" "-q --verify" "-q -c --preview" "-q -c"; do
        # shellcheck disable=SC2086 # the options
        sb_run_setup "" $run --report "$SB/report.json"
        expect_rc 0
        expect_only_json "$SB/report.json"
    done
}

# "-": the report on standard output; with -q nothing else is there.
test_report_to_standard_output()
{
    report_machine
    local run
    for run in "-q -c" "-q --verify" "-q -c --preview"; do
        # shellcheck disable=SC2086 # the options
        sb_run_setup "" $run --report -
        expect_rc 0
        expect_only_json "$SB_OUT"
        expect_no_path "$SB/work/-"
    done
    sb_run_setup "" -s -c --report -
    expect_rc 0
    expect_contains "$SB_OUT" "wurde vollständig installiert und gestartet"
    sed -n '/^{$/,$p' "$SB_OUT" >"$SB/tail.json"
    expect_only_json "$SB/tail.json"
}

# A directory that takes no file when the run ends: read-only, or full.
test_report_that_cannot_be_written_is_told_on_standard_error()
{
    report_machine
    mkdir -p "$SB/ro" "$SB/full"
    mount -t tmpfs -o ro,size=64k tmpfs "$SB/ro" || fail "cannot mount a read-only tmpfs"
    mount -t tmpfs -o size=64k tmpfs "$SB/full" || fail "cannot mount a small tmpfs"
    head -c 1M /dev/zero >"$SB/full/filler" 2>/dev/null
    local dir
    for dir in ro full; do
        sb_run_setup "" -q -c --report "$SB/$dir/report.json"
        expect_rc 0
        expect_contains "$SB_ERR" "Der Bericht $SB/$dir/report.json konnte nicht geschrieben werden."
        expect_contains "$(sb_log)" "couldn't write the report $SB/$dir/report.json"
        expect_no_path "$SB/$dir/report.json"
    done
    umount "$SB/ro" "$SB/full"
}
