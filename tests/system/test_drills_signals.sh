# Interruption drills: SIGINT and SIGTERM at every moment of a run, each held there by a gate so
# that the signal arrives exactly then. Before the start a run ends at once with code 8; from the
# start on only the copy stops (code 5 and the roll-back); later stages finish their run.
# (The copy itself and the two ordinary questions are drilled in test_payload.sh and test_flow.sh.)

# The last three lines of an abandoned run: the line that was open, an empty line, the notice.
expect_abandoned_after()
{
    expect_rc 8
    expect_eq "$(printf '%s\n\n%s' "$1" "$Abandoned")" "$(tail -n 3 "$SB_OUT")" "end of the output"
    expect_not_contains "$SB_OUT" "System wird für die Installation vorbereitet..."
    expect_eq "+ /root/setup.log file 644" "$(sb_changes)" "changes of an abandoned run"
}

test_signal_at_the_platform_question_abandons_the_run()
{
    local signal
    sb_package "$SB/pkg"
    sb_uname 5.10.0-9-amd64 x86_64
    sb_begin
    for signal in INT TERM; do
        rm -f /root/setup.log
        sb_start "$SB/pkg/setup"
        sb_wait_output "Wollen Sie mit der Installation dennoch fortfahren? [Y/n] "
        kill -s $signal "$SB_PID"
        sb_finish
        expect_abandoned_after "Wollen Sie mit der Installation dennoch fortfahren? [Y/n] "
    done
}

test_signal_at_the_platform_check_abandons_the_run()
{
    local signal
    sb_driver_machine
    sb_uname_delay 30
    for signal in INT TERM; do
        rm -f "$SB/stub/uname.asked"
        sb_start "$SB/pkg/setup"
        sb_wait_file "$SB/stub/uname.asked"
        kill -s $signal "$SB_PID"
        sb_finish
        expect_rc 8
        expect_eq "$(printf '\n\n%s' "$Abandoned")" "$(cat "$SB_OUT")" "whole output"
    done
}

# The space report reads the archive; a named pipe that the test holds open without writing
# keeps it there; the report line never appears.
test_signal_during_the_space_report_abandons_the_run()
{
    local signal pipe
    sb_driver_machine
    rm -f "$SB/pkg/data.zip"
    mkfifo "$SB/pkg/data.zip"
    exec {pipe}<>"$SB/pkg/data.zip"
    sb_begin
    for signal in INT TERM; do
        rm -f /root/setup.log
        sb_start "$SB/pkg/setup"
        echo >&$SB_FEED # the console tools: yes
        sb_wait_reading "$SB/pkg/data.zip"
        kill -s $signal "$SB_PID"
        sb_finish
        expect_rc 8
        expect_eq "$(printf '\n%s' "$Abandoned")" "$(tail -n 2 "$SB_OUT")" "end of the output"
        expect_not_contains "$SB_OUT" "System wird für die Installation vorbereitet..."
        expect_not_contains "$SB_OUT" "Verfügbarer Platz"
        expect_eq "+ /root/setup.log file 644" "$(sb_changes)" "changes of an abandoned run"
    done
    exec {pipe}<&-
}

# PreInstall is held in "update-rc.d varnox remove": the signal only marks the run, PreInstall
# ends normally, and the copy stops at its first file (whose progress line shows, the file is
# not written); the roll-back leaves the system clean.
test_signal_during_pre_install_stops_at_the_copy()
{
    local signal
    sb_driver_machine
    printf '#!/bin/sh\necho "update-rc.d $*" >>%s/calls.log\n%s\n' "$SB" "$(sb_gate preinstall)" \
        >"$SB/bin/update-rc.d"
    sb_begin
    for signal in INT TERM; do
        rm -f /root/setup.log
        sb_gate_close preinstall
        sb_start "$SB/pkg/setup" -s
        sb_gate_wait preinstall
        kill -s $signal "$SB_PID"
        sb_gate_open preinstall
        sb_finish
        expect_rc 5
        expect_eq "$(printf '%s\n%s\n    %s\n%s' "System wird für die Installation vorbereitet..." \
            "Dateien werden kopiert..." "Kopiere Datei 3/1/0/readme.txt" "$RolledBack")" \
            "$(tail -n 4 "$SB_OUT")" "end of the output"
        expect_contains "$(sb_log)" "PreInstall finished"
        expect_contains "$(sb_log)" ": UICopyFiles returned FALSE"
        expect_eq "+ /root/setup.log file 644" "$(sb_changes)" "changes after the roll-back"
    done
}

# An installation whose driver build waits at a gate inside make, signalled there, installs just
# like one that nobody disturbed: same output, same changes. Each install follows an uninstall,
# whose leftovers (header copies, library links) the install then backs up.
test_signal_during_post_install_lets_the_run_finish()
{
    local signal
    sb_driver_machine
    sed -i "s|^modules:|modules:\n\t$(sb_gate make)|" "/usr/lib/modules/$SB_DEFAULT_RELEASE/build/Makefile"
    sb_begin
    sb_gate_open make
    sb_run_setup "" -s -c
    expect_rc 0
    for signal in none INT TERM; do
        sb_run /usr/lib/varnox/uninstall "" -q
        expect_rc 0
        sb_gate_close make
        sb_watch_start
        sb_start "$SB/pkg/setup" -s -c
        sb_gate_wait make
        [ $signal == none ] || kill -s $signal "$SB_PID"
        sb_gate_open make
        sb_finish
        sb_watch_stop "install signalled in make"
        expect_rc 0
        expect_contains "$(sb_log)" "Exec(make) returned 0:"
        if [ $signal == none ]; then
            cp "$SB_OUT" "$SB/reference.out"
            sb_changes >"$SB/reference.changes"
            continue
        fi
        cmp -s "$SB/reference.out" "$SB_OUT" || fail "output differs: $(diff "$SB/reference.out" "$SB_OUT")"
        expect_eq "$(cat "$SB/reference.changes")" "$(sb_changes)" "changes after SIG$signal in make"
    done
}

# An uninstall held while the driver is stopped (rmmod) removes everything all the same.
test_signal_during_an_uninstall_lets_it_finish()
{
    local signal
    sb_driver_machine
    printf '#!/bin/sh\necho "rmmod $*" >>%s/calls.log\n%s\n' "$SB" "$(sb_gate rmmod)" >/usr/sbin/rmmod
    sb_begin
    sb_gate_open rmmod
    sb_run_setup "" -s -c
    sb_run /usr/lib/varnox/uninstall ""
    expect_rc 0
    sb_changes >"$SB/reference.changes"
    for signal in INT TERM; do
        sb_gate_close rmmod
        sb_run_setup "" -s -c
        expect_rc 0
        sb_watch_start
        sb_start /usr/lib/varnox/uninstall
        sb_gate_wait rmmod
        kill -s $signal "$SB_PID"
        sb_gate_open rmmod
        sb_finish
        sb_watch_stop "uninstall signalled in rmmod"
        expect_rc 0
        expect_contains "$SB_OUT" "$Removed"
        expect_eq "$(cat "$SB/reference.changes")" "$(sb_changes)" "changes after SIG$signal in rmmod"
    done
}
