# The driver's first start reported as it happened, and modules signed where the kernel wants it.

NotRunning="wurde installiert, aber der Treiber läuft nicht:"
Unsigned="hat das unsignierte Treibermodul abgelehnt"
NotTrusted="Der Kernel vertraut dem Schlüssel nicht"
OtherKernel="für einen anderen Kernel gebaut"
EnrolHint="Registrieren Sie das Zertifikat mit \"mokutil --import"

# An unattended install of the driver machine with a report; the report's file is $SB/report.json.
install_with_report()
{
    sb_run_setup "" -s -c --report "$SB/report.json" "$@"
}

expect_driver_report()
{
    local started=$1 reason=$2 meaning=$3
    expect_eq "$started" "$(json_field "$SB/report.json" driver started)" "driver.started"
    expect_eq "$reason" "$(json_field "$SB/report.json" driver reason)" "driver.reason"
    expect_eq "\"$meaning\"" "$(json_field "$SB/report.json" exit_meaning)" "exit_meaning"
    expect_valid_reports "$SB/report.json"
}

# What the start printed decides: the kernel's refusals by their words, anything else by the start
# script's last line; a driver loaded already ("File exists") counts as started.
test_a_failed_first_start_ends_with_14_and_says_why()
{
    local name code text rc reason words
    while IFS='|' read -r code text rc reason words; do
        rm -rf /usr/lib/varnox /dev/capi /dev/capi20
        : >"$(sb_log)"
        sb_driver_machine
        sb_module_refuses insmod "$code" "$text"
        install_with_report
        expect_rc "$rc"
        if [ "$rc" = 0 ]; then
            expect_contains "$SB_OUT" "$Installed"
            expect_driver_report true null ok
            expect_contains "$(sb_log)" "the driver was loaded already; it counts as started"
            continue
        fi
        expect_contains "$SB_OUT" "$NotRunning $words"
        expect_not_contains "$SB_OUT" "$Installed"
        expect_driver_report false "\"$reason\"" driver-not-started
        expect_contains "$(sb_log)" "insmod: ERROR: could not insert module /usr/lib/varnox/driver/tavik.o: $text"
        expect_contains "$(sb_log)" "the driver did not start: $reason"
    done <<'EOF_CASES'
1|Key was rejected by service|14|signature-rejected|Der Kernel lässt nur signierte Module zu und hat das unsignierte Treibermodul abgelehnt.
1|Invalid module format|14|wrong-kernel|Das Treibermodul wurde für einen anderen Kernel gebaut als den laufenden.
1|Unknown symbol in module|14|start-failed|Das Startskript meldet: insmod: ERROR: could not insert module /usr/lib/varnox/driver/tavik.o: Unknown symbol in module
1|File exists|0|-|-
EOF_CASES
}

test_a_failed_first_start_is_quiet_under_q_and_english_in_english()
{
    sb_driver_machine
    sb_module_refuses insmod 1 "Key was rejected by service"
    sb_run_setup "" -q -c
    expect_rc 14
    expect_eq "" "$(cat "$SB_OUT" "$SB_ERR")" "output under -q"

    rm -rf /usr/lib/varnox
    export LANG=en_US.UTF-8
    sb_run_setup "" -s -c
    expect_rc 14
    expect_contains "$SB_OUT" "has been installed, but the driver is not running: the kernel accepts signed modules only"
}

# Without the driver (a platform that is not supported, -f) nothing is started: no failed start.
test_without_a_first_start_the_exit_code_is_as_before()
{
    sb_driver_machine
    sb_module_refuses insmod 1 "Key was rejected by service"
    sb_uname 9.9.9-unknown x86_64
    sb_run_setup "" -s -c -f --report "$SB/report.json"
    expect_rc 0
    expect_contains "$SB_OUT" "$InstalledWithoutDriver"
    expect_eq false "$(json_field "$SB/report.json" driver started)" "driver.started"
}

# Where DKMS builds, the start script keeps modprobe's refusal of DKMS's module in the log.
test_the_start_script_keeps_modprobes_message()
{
    sb_driver_machine
    sb_dkms
    sb_module_refuses modprobe 1 "Key was rejected by service"
    sb_module_refuses insmod 1 "Key was rejected by service"
    install_with_report
    expect_rc 14
    expect_contains "$(sb_log)" "modprobe: ERROR: could not insert module tavik: Key was rejected by service"
    expect_driver_report false '"signature-rejected"' driver-not-started
}
