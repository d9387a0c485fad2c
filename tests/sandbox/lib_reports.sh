# Helpers of the tests that read run reports and install records.
#   installed_system [OPTIONS...]  a 64-bit machine with systemd, the driver built, registered and
#                                  started by an unattended install (setup -q -c OPTIONS)
#   expect_valid_reports FILE...   the reports pass docs/report-schema.json
#   json_field FILE KEY...         the value of a JSON file's field (a number indexes a list), as
#                                  JSON with sorted keys

installed_system()
{
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d
    sb_use_real systemctl
    sb_run_setup "" -q -c "$@"
    expect_rc 0
}

expect_valid_reports()
{
    python3 "$SETUP_SOURCE_DIR/tests/scripts/validate_report.py" \
        "$SETUP_SOURCE_DIR/docs/report-schema.json" "$@" >"$SB/schema.out" ||
        fail "reports break the schema:"$'\n'"$(cat "$SB/schema.out")"
}

json_field()
{
    python3 -c 'import json, sys
value = json.load(open(sys.argv[1]))
for key in sys.argv[2:]:
    value = value[int(key)] if isinstance(value, list) else value[key]
print(json.dumps(value, sort_keys=True))' "$@"
}
