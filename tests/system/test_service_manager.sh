# The driver's unit as the service manager sees it: where systemd is the running init the
# installer starts the unit and the removal stops it through systemctl, so that is-active tells
# the truth after every install, re-install and uninstall; elsewhere the start script runs itself.

Unit=/etc/systemd/system/varnox.service
StartScript=/usr/lib/varnox/runcapi.rc

# Installed with the driver after COMMAND (sb_systemd_running, true), ending with exit code RC.
installed_ending()
{
    local rc=$1
    shift
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_module_list
    "$@"
    sb_run_setup "" -q -c --report "$SB/install.json"
    expect_rc "$rc"
}

installed_under()
{
    installed_ending 0 "$@"
}

report_driver_reason()
{
    python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))["driver"]["reason"]))' "$1"
}

report_driver_started()
{
    python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))["driver"]["started"]))' "$1"
}

expect_loaded()
{
    [ -d /sys/module/tavik ] || fail "${1:-driver} not loaded"
}

expect_unit()
{
    expect_eq "$1" "$(sb_unit_state)" "unit state ${2:-}"
}

test_install_reinstall_and_uninstall_leave_the_unit_as_the_driver_is()
{
    installed_under sb_systemd_running
    expect_unit active "after the install"
    expect_loaded
    expect_contains "$(sb_log)" "Exec(systemctl start varnox) returned 0:"
    expect_not_contains "$(sb_log)" "Exec($StartScript start)"
    expect_eq true "$(report_driver_started "$SB/install.json")" "report's driver.started"
    # An administrator's restart right after the installation works.
    sb_run systemctl "<closed>" restart varnox
    expect_rc 0
    expect_unit active "after a restart"
    expect_loaded "after a restart"
    : >"$SB/calls.log"
    sb_run_setup "" -q -c
    expect_rc 0
    expect_eq "systemctl is-active varnox
systemctl stop varnox
systemctl disable varnox
systemctl is-failed varnox
systemctl enable varnox
systemctl start varnox" "$(sb_calls systemctl)" "the re-install's systemctl calls"
    expect_eq "rmmod tavik
insmod /usr/lib/varnox/driver/tavik.o" "$(grep -E '^(insmod|rmmod)' "$SB/calls.log")" "driver reloaded"
    expect_unit active "after a re-install"
    expect_loaded "after a re-install"
    sb_run /usr/lib/varnox/uninstall "" -q
    expect_rc 0
    expect_unit inactive "after the uninstall"
    expect_no_path /sys/module/tavik
}

test_failed_start_fails_the_unit_and_leaves_its_journal_in_the_log()
{
    sb_stub_exit insmod 1
    installed_ending 14 sb_systemd_running
    expect_unit failed "after a failed start"
    expect_contains "$(sb_log)" "Exec(systemctl start varnox) returned 1:"
    expect_contains "$(sb_log)" "Exec(journalctl _SYSTEMD_UNIT=varnox.service -o cat -n 20 --no-pager) returned 0:"
    expect_not_contains "$(sb_log)" "   varnox.service: Main process exited, status=1/FAILURE"
    expect_eq false "$(report_driver_started "$SB/install.json")" "report's driver.started"
    expect_eq '"start-failed"' "$(report_driver_reason "$SB/install.json")" "report's driver.reason"
    sb_run /usr/lib/varnox/uninstall "" -q
    expect_rc 0
    expect_unit inactive "after the uninstall: no failed unit of ours"
    expect_eq "systemctl is-failed varnox
systemctl reset-failed varnox" "$(sb_calls systemctl | grep -E 'is-failed|reset-failed')" \
        "the uninstall's clearing of the failed unit"
}

# Under systemd the cause comes from the unit's journal: the start script's refusal is there.
refusing_under_systemd()
{
    sb_systemd_running
    sb_module_refuses insmod 1 "Key was rejected by service"
}

test_a_refused_module_under_systemd_is_named_from_the_journal()
{
    installed_ending 14 refusing_under_systemd
    expect_unit failed "after a refused start"
    expect_eq '"signature-rejected"' "$(report_driver_reason "$SB/install.json")" "report's driver.reason"
    expect_contains "$(sb_log)" "the driver did not start: signature-rejected"
}

# A cause the installer does not know is told by the start script's own last line, not by
# systemd's lines about the unit, which come after it in the unit's journal.
test_an_unknown_cause_under_systemd_quotes_the_start_script()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_module_list
    sb_systemd_running
    sb_module_refuses insmod 1 "Unknown symbol in module"
    sb_run_setup "" -s -c --report "$SB/install.json"
    expect_rc 14
    expect_contains "$SB_OUT" "Das Startskript meldet: insmod: ERROR: could not insert module /usr/lib/varnox/driver/tavik.o: Unknown symbol in module"
    expect_not_contains "$SB_OUT" "Failed to start varnox.service"
    expect_eq '"start-failed"' "$(report_driver_reason "$SB/install.json")" "report's driver.reason"
}

# A start through systemd of a driver that is loaded already succeeds: it counts as started.
test_a_driver_loaded_already_counts_as_started_under_systemd()
{
    installed_under sb_systemd_running
    : >"$SB/calls.log"
    sb_run_setup "" -q -c --report "$SB/install.json"
    expect_rc 0
    expect_eq true "$(report_driver_started "$SB/install.json")" "report's driver.started"
    expect_eq null "$(report_driver_reason "$SB/install.json")" "report's driver.reason"
    expect_unit active "after the re-install"
}

# An installation made before the unit was started through systemd: the unit inactive, the
# driver loaded by the start script itself. The next installation unloads it all the same.
test_reinstall_over_a_unit_never_started_stops_with_the_start_script()
{
    installed_under true
    expect_loaded "by the start script"
    expect_contains "$(sb_log)" "Exec($StartScript start) returned 0:"
    sb_systemd_running
    : >"$SB/calls.log"
    sb_run_setup "" -q -c
    expect_rc 0
    expect_eq "systemctl is-active varnox
systemctl disable varnox
systemctl is-failed varnox
systemctl enable varnox
systemctl start varnox" "$(sb_calls systemctl)" "systemctl calls"
    expect_eq "rmmod tavik
insmod /usr/lib/varnox/driver/tavik.o" "$(grep -E '^(insmod|rmmod)' "$SB/calls.log")" "driver reloaded"
    expect_unit active
}

# A second start while the driver is loaded succeeds without loading it again: the service
# manager's first start after the installer's own (a machine that booted into systemd since).
test_start_script_start_is_idempotent()
{
    installed_under true
    expect_loaded "by the installation"
    rm /dev/capi20
    : >"$SB/calls.log"
    sb_run "$StartScript" "<closed>" start
    expect_rc 0
    expect_eq "" "$(sb_calls insmod)" "insmod of a second start"
    [ -c /dev/capi20 ] || fail "no device node /dev/capi20 after a second start"
    sb_systemd_running
    sb_run systemctl "<closed>" start varnox
    expect_rc 0
    expect_unit active "after systemctl start"
    expect_eq "" "$(sb_calls insmod)" "insmod of systemctl's start"
}

test_without_a_running_systemd_no_unit_is_started_or_stopped()
{
    installed_under true
    expect_eq "systemctl enable varnox" "$(sb_calls systemctl)" "systemctl calls of the first install"
    expect_contains "$Unit" "Type=oneshot"
    sb_run /usr/lib/varnox/uninstall "" -q
    expect_rc 0
    expect_eq "" "$(sb_calls systemctl | grep -E 'start|stop|is-failed|reset-failed|is-active')" "calls"
    expect_contains "$(sb_log)" "Exec($StartScript stop) returned 0:"
}
