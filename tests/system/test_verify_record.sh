# --verify tells the truth about what the record itself shows: a run that failed, a run that
# never finished, damaged lines and a record without entries each give a finding and exit 9.

Record=/usr/lib/varnox/install-record.jsonl
Schema=$SETUP_SOURCE_DIR/docs/report-schema.json

record_machine()
{
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d
}

# A verification in English with its report; VERIFY_LINES = its lines after the title and its empty
# line.
run_verify()
{
    LANG=en_US.UTF-8 sb_run_setup "" --verify --report "$SB/verify.json"
    VERIFY_LINES=$(tail -n +3 "$SB_OUT")
}

expect_valid_report()
{
    python3 "$SETUP_SOURCE_DIR/tests/scripts/validate_report.py" "$Schema" "$1" >"$SB/schema.out" ||
        fail "the report breaks the schema:"$'\n'"$(cat "$SB/schema.out")"
}

# The record findings of the report, as "fault exit_code lines" lines.
report_record_findings()
{
    python3 -c 'import json, sys
for f in json.load(open(sys.argv[1]))["record_findings"]:
    print(f["fault"], f.get("exit_code", ""), ",".join(map(str, f.get("lines", []))))' "$SB/verify.json"
}

test_a_failed_build_is_a_finding()
{
    record_machine
    sed -i 's|^modules:|modules:\n\tfalse|' "/usr/lib/modules/$SB_DEFAULT_RELEASE/build/Makefile"
    sb_run_setup "" -q -c
    expect_rc 6
    run_verify
    expect_rc 9
    grep -qxF "FAILED $Record: the last run ended with exit code 6 (post-install-failed)." <<<"$VERIFY_LINES" ||
        fail "no finding of the failed run: $VERIFY_LINES"
    expect_eq "failed 6 " "$(report_record_findings)" "the report's record findings"
    expect_valid_report "$SB/verify.json"
    expect_contains "$(sb_log)" "FAILED $Record: the last run ended with exit code 6"
}

test_a_killed_run_did_not_finish()
{
    record_machine
    sed -i "s|^modules:|modules:\n\t$(sb_gate make)|" "/usr/lib/modules/$SB_DEFAULT_RELEASE/build/Makefile"
    sb_start "$SB/pkg/setup" -q -c
    sb_gate_wait make
    kill -KILL "$SB_PID"
    sb_finish
    sb_gate_open make
    sb_wait_until no_make_running || fail "the killed run's make never ended"
    run_verify
    expect_rc 9
    grep -qxF "UNFINISHED $Record: the last run did not finish." <<<"$VERIFY_LINES" ||
        fail "no finding of the unfinished run: $VERIFY_LINES"
    expect_eq "did-not-finish  " "$(report_record_findings)" "the report's record findings"
    expect_valid_report "$SB/verify.json"
}

no_make_running()
{
    ! pgrep -x make >/dev/null
}

# Line 2 no longer UTF-8: nothing after it can be taken, so the record lists no entries either.
test_damaged_lines_and_no_entries_are_findings()
{
    record_machine
    sb_run_setup "" -q -c
    expect_rc 0
    python3 -c 'import sys
lines = open(sys.argv[1], "rb").read().split(b"\n")
lines[1] = b"\xff" + lines[1]
open(sys.argv[1], "wb").write(b"\n".join(lines))' "$Record"
    run_verify
    expect_rc 9
    grep -qxF "DAMAGED $Record: lines 2 cannot be read." <<<"$VERIFY_LINES" || fail "no damaged line: $VERIFY_LINES"
    grep -qxF "EMPTY $Record: the install record lists no entries." <<<"$VERIFY_LINES" ||
        fail "no empty record: $VERIFY_LINES"
    grep -qxF "0 entries checked, 0 differ" <<<"$VERIFY_LINES" || fail "summary: $VERIFY_LINES"
    expect_eq $'damaged-lines  2\nno-entries  ' "$(report_record_findings)" "the report's record findings"
    expect_valid_report "$SB/verify.json"

    sb_run_setup "" -q -c # a record made anew
    expect_rc 0
    tail -n 1 "$Record" >>"$Record" # a second end line
    run_verify
    expect_rc 9
    grep -qE "^DAMAGED $Record: lines [0-9]+ cannot be read.$" <<<"$VERIFY_LINES" || fail "no damaged end: $VERIFY_LINES"
    grep -qE '^[1-9][0-9]* entries checked, 0 differ$' <<<"$VERIFY_LINES" || fail "summary: $VERIFY_LINES"
}
