# setup --verify and --report: an installation checked against its record, one finding per
# difference, and the JSON report of every kind of run checked against its schema.

Record=/usr/lib/varnox/install-record.jsonl
Schema=$SETUP_SOURCE_DIR/docs/report-schema.json
WantsLink=/etc/systemd/system/multi-user.target.wants/varnox.service

# A verification in English, so the lines read as the documentation shows them.
run_verify()
{
    LANG=en_US.UTF-8 sb_run_setup "" --verify "$@"
}

# The verification's lines after the title and its empty line.
verify_lines()
{
    tail -n +3 "$SB_OUT"
}

test_clean_installation_verifies_and_quiet_prints_nothing()
{
    installed_system
    run_verify
    expect_rc 0
    verify_lines | grep -qE '^[1-9][0-9]* entries checked, 0 differ$' ||
        fail "summary: $(verify_lines)"
    expect_eq 1 "$(verify_lines | wc -l)" "lines besides the summary"
    run_verify -q
    expect_rc 0
    expect_eq "" "$(cat "$SB_OUT")" "output in quiet mode"
    sb_log_messages | grep -qE '^[1-9][0-9]* entries checked, 0 differ$' ||
        fail "the log has no summary of the verification"
    expect_contains "$(sb_log)" "Verify finished"
}

test_each_alteration_is_one_finding()
{
    local alteration expected
    # how the installation is altered | the finding
    while IFS='|' read -r alteration expected; do
        installed_system
        eval "$alteration" || fail "cannot alter: $alteration"
        run_verify
        expect_eq 9 "$SB_RC" "exit code after [$alteration]"
        expect_eq "$expected" "$(verify_lines | head -n 1)" "finding after [$alteration]"
        verify_lines | sed -n 2p | grep -qE '^[1-9][0-9]* entries checked, 1 differ$' ||
            fail "summary after [$alteration]: $(verify_lines)"
        expect_contains "$(sb_log)" "$expected"
    done <<'EOF_CASES'
echo edited >>/usr/include/capi20.h|CHANGED content /usr/include/capi20.h
chmod 600 /usr/lib/varnox/libcapi20.so.2|CHANGED mode /usr/lib/varnox/libcapi20.so.2
chown 1:1 /usr/lib/varnox/en/readme.txt|CHANGED owner /usr/lib/varnox/en/readme.txt
chmod 700 /usr/lib/varnox/driver|CHANGED mode /usr/lib/varnox/driver
rm /usr/lib/varnox/en/readme.txt|MISSING /usr/lib/varnox/en/readme.txt
ln -sfn /usr/lib/varnox/libcapi20_64.so.2 /usr/lib/libcapi20.so.3|CHANGED target /usr/lib/libcapi20.so.3
rm /usr/lib/libcapi20.so.2 && echo distribution >/usr/lib/libcapi20.so.2|CHANGED kind /usr/lib/libcapi20.so.2
rm /etc/systemd/system/multi-user.target.wants/varnox.service|MISSING /etc/systemd/system/multi-user.target.wants/varnox.service (start-up registration)
cp /usr/lib/varnox/build/linux.o /usr/lib/varnox/driver/tavik.o|CHANGED content /usr/lib/varnox/driver/tavik.o (driver module)
EOF_CASES
}

test_several_differences_are_listed_by_path()
{
    installed_system
    chmod 600 /usr/include/capi20.h
    echo more >>/usr/include/capi20.h
    rm /usr/bin/quorvel
    run_verify
    expect_rc 9
    expect_eq "MISSING /usr/bin/quorvel
CHANGED content,mode /usr/include/capi20.h" "$(verify_lines | head -n 2)" "findings, by path"
    verify_lines | sed -n 3p | grep -qE ' entries checked, 2 differ$' || fail "summary: $(verify_lines)"
    LANG=de_DE.UTF-8 sb_run_setup "" --verify
    expect_contains "$SB_OUT" "GEÄNDERT Inhalt,Rechte /usr/include/capi20.h"
}

test_no_installation_or_no_record_exits_10()
{
    sb_driver_package
    local shape
    # how the system is shaped
    while IFS= read -r shape; do
        eval "$shape" || fail "cannot shape: $shape"
        run_verify
        expect_eq 10 "$SB_RC" "exit code with [$shape]"
        expect_eq "No installation with an install record found ($Record)." "$(verify_lines)" \
            "output with [$shape]"
    done <<'EOF_CASES'
rm -rf /usr/lib/varnox
mkdir -p /usr/lib/varnox
echo '{"type":"change","kind":"file","action":"created","path":"/etc/x"}' >/usr/lib/varnox/install-record.jsonl
EOF_CASES
    run_verify -q
    expect_rc 10
    expect_eq "" "$(cat "$SB_OUT")" "output in quiet mode"
}

test_verify_changes_nothing_and_the_uninstaller_verifies_too()
{
    installed_system
    echo edited >>/usr/include/capi20.h
    rm "$WantsLink"
    cp "$SB/calls.log" "$SB/calls.before"
    sb_begin
    sb_run /usr/lib/varnox/uninstall "" --verify
    expect_rc 9
    expect_contains "$SB_OUT" "GEÄNDERT Inhalt /usr/include/capi20.h"
    expect_contains "$SB_OUT" "FEHLT $WantsLink (Start-Registrierung)"
    expect_eq "" "$(sb_changes | grep -v -E '^~ /root/setup.log file 644$')" "changes of a verification"
    cmp -s "$SB/calls.before" "$SB/calls.log" || fail "the verification started programs"
}

test_reports_of_every_run_follow_the_schema()
{
    installed_system --report "$SB/install.json"
    expect_eq true "$(json_field "$SB/install.json" changed)" "first install changed"
    expect_eq '"systemd"' "$(json_field "$SB/install.json" registration)" "registration"
    expect_eq '{"built": true, "reason": null, "started": true}' "$(json_field "$SB/install.json" driver)" "driver"
    expect_eq "\"$Record\"" "$(json_field "$SB/install.json" record)" "record"
    sb_run_setup "" -q -c --report "$SB/again.json"
    expect_rc 0
    expect_eq false "$(json_field "$SB/again.json" changed)" "identical second install changed"
    echo edited >>/usr/include/capi20.h
    sb_run_setup "" -q --verify --report "$SB/verify.json"
    expect_rc 9
    expect_eq '"differs"' "$(json_field "$SB/verify.json" exit_meaning)" "verify's meaning"
    expect_eq '{"path": "/usr/include/capi20.h", "role": null, "status": "changed", "what": ["content"]}' \
        "$(json_field "$SB/verify.json" findings 0)" "verify's finding"
    sb_run /usr/lib/varnox/uninstall "" -q --report "$SB/uninstall.json"
    expect_rc 0
    expect_eq true "$(json_field "$SB/uninstall.json" changed)" "uninstall changed"
    expect_eq '"uninstall"' "$(json_field "$SB/uninstall.json" mode)" "uninstall's mode"
    sb_run_setup "" -q --verify --report "$SB/none.json"
    expect_rc 10
    sb_run_setup "" -q -c --preview --report "$SB/preview.json"
    expect_rc 0
    expect_eq '"preview"' "$(json_field "$SB/preview.json" mode)" "preview's mode"
    json_field "$SB/preview.json" changes |
        grep -qF '"change": "+", "kind": "file", "mode": "644", "path": "/usr/lib/varnox/driver/tavik.o"' ||
        fail "the preview's report lacks the driver module: $(json_field "$SB/preview.json" changes)"
    expect_no_path /usr/lib/varnox
    expect_valid_reports "$SB/install.json" "$SB/again.json" "$SB/verify.json" "$SB/uninstall.json" \
        "$SB/none.json" "$SB/preview.json"
}

test_report_replaces_a_link_at_its_path()
{
    installed_system
    # An earlier report: a file that is no report is refused (test_report_target.sh).
    local kept='{"schema_version": 2, "run_id": "kept"}'
    echo "$kept" >"$SB/elsewhere"
    ln -s "$SB/elsewhere" "$SB/report.json"
    sb_run_setup "" -q --verify --report "$SB/report.json"
    expect_rc 0
    expect_eq "$kept" "$(cat "$SB/elsewhere")" "the link's target"
    [ -f "$SB/report.json" ] && [ ! -L "$SB/report.json" ] || fail "the report did not replace the link"
    expect_valid_reports "$SB/report.json"
}

test_schema_document_agrees_with_the_schema_file()
{
    # The JSON blocks of docs/report-schema.md: the examples, then the schema itself.
    python3 - "$SETUP_SOURCE_DIR/docs/report-schema.md" "$Schema" "$SB" <<'EOF_PY' || fail "docs/report-schema.md"
import json, re, sys
blocks = re.findall(r"^```json\n(.*?)^```$", open(sys.argv[1]).read(), re.S | re.M)
*examples, schema = [json.loads(block) for block in blocks]
if schema != json.load(open(sys.argv[2])):
    sys.exit("its schema differs from docs/report-schema.json")
for number, example in enumerate(examples):
    json.dump(example, open(f"{sys.argv[3]}/example{number}.json", "w"))
EOF_PY
    expect_valid_reports "$SB"/example*.json
}

test_a_user_verifies_what_the_files_let_him_read()
{
    installed_system
    chmod 700 /usr/lib/varnox/driver
    sb_run setpriv "" --reuid=65534 --regid=65534 --clear-groups \
        env LANG=en_US.UTF-8 "$SB/pkg/setup" --verify
    expect_rc 9
    expect_eq "CHANGED mode /usr/lib/varnox/driver
UNREADABLE /usr/lib/varnox/driver/release
UNREADABLE /usr/lib/varnox/driver/tavik.o (driver module)" "$(verify_lines | head -n 3)" "findings"
    verify_lines | sed -n 4p | grep -qE ' entries checked, 3 differ$' || fail "summary: $(verify_lines)"
}

# Paths are bytes: an installation into a working directory whose name is no UTF-8 verifies
# clean; a path with control characters shows them escaped, on the console and in the log.
test_paths_of_any_bytes_verify_and_show_escaped()
{
    local latin1 control
    latin1="$SB/work/caf"$'\xe9'
    control="$SB/work/esc"$'\x1b'"[2Jdir"
    sb_driver_payload_with_notes "$SB/data.zip"
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d "$latin1" "$control"
    cd "$latin1" || fail "no $latin1"
    sb_run_setup "" -q -c
    expect_rc 0
    cd "$SB/work" || fail "no work directory"
    expect_file "$latin1/notes.txt"
    run_verify
    expect_rc 0
    cd "$control" || fail "no $control"
    sb_run_setup "" -q -c
    expect_rc 0
    cd "$SB/work" || fail "no work directory"
    expect_file "$control/notes.txt"
    rm "$control/notes.txt"
    run_verify
    expect_rc 9
    expect_contains "$SB_OUT" 'MISSING '"$SB/work"'/esc\x1b[2Jdir/notes.txt'
    ! grep -q $'\x1b' "$SB_OUT" "$(sb_log)" || fail "a control character reached the output or the log"
    expect_contains "$(sb_log)" 'MISSING '"$SB/work"'/esc\x1b[2Jdir/notes.txt'
}
