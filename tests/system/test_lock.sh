# One run at a time: install, uninstall and verify hold the installation's lock from before their
# first change to their end. A second run, started while the first waits at each of its stages,
# changes nothing, names the first one's process and exits 13; a killed run leaves no lock.

Lock=/run/varnox-setup/varnox-setup.lock
Busy="arbeitet gerade an der Installation; es wurde nichts geändert."

# The stage NAME of a run on the driver machine holds at gate NAME until the test opens it.
gated_machine()
{
    sb_driver_machine
    printf '#!/bin/sh\necho "update-rc.d $*" >>%s/calls.log\n%s\n' "$SB" "$(sb_gate preinstall)" \
        >"$SB/bin/update-rc.d"
    sed -i "s|^modules:|modules:\n\t$(sb_gate make)|" "/usr/lib/modules/$SB_DEFAULT_RELEASE/build/Makefile"
    printf '#!/bin/sh\necho "rmmod $*" >>%s/calls.log\n%s\n' "$SB" "$(sb_gate rmmod)" >/usr/sbin/rmmod
    local gate
    for gate in preinstall make rmmod; do
        sb_gate_open "$gate"
    done
}

# While the first run waits, each kind of second run is turned away and changes nothing; the
# log gets one line from each.
expect_second_runs_turned_away()
{
    local moment=$1 lines second rc out=$SB/second.out
    for second in "$SB/pkg/setup -s -c" "$SB/pkg/setup --verify" "/usr/lib/varnox/uninstall -s"; do
        [ -x "${second%% *}" ] || continue
        lines=$(wc -l <"$(sb_log)")
        sb_upper_listing >"$SB/second.before"
        # shellcheck disable=SC2086 # program and options
        timeout 60 $second </dev/null >"$out" 2>"$SB/second.err"
        rc=$?
        expect_eq 13 "$rc" "exit code of [$second] at $moment"
        expect_contains "$out" "Ein anderer Lauf (Prozess $SB_PID) $Busy"
        expect_eq $((lines + 1)) "$(wc -l <"$(sb_log)")" "log lines after [$second] at $moment"
        tail -n 1 "$(sb_log)" | grep -qF "another run (process $SB_PID) is working on the installation" ||
            fail "log line of [$second] at $moment: $(tail -n 1 "$(sb_log)")"
        sb_upper_listing >"$SB/second.after"
        sb_upper_listing_without_log "$SB/second.before" "$SB/second.after" ||
            fail "[$second] at $moment changed the system"
    done
    lines=$(wc -l <"$(sb_log)")
    "$SB/pkg/setup" -q --verify </dev/null >"$out" 2>&1
    expect_eq 13 "$?" "exit code of a quiet verification at $moment"
    expect_eq "" "$(cat "$out")" "output of a quiet verification at $moment"
}

# Whether two listings differ only in the log.
sb_upper_listing_without_log()
{
    cmp -s <(tr '\0' '\n' <"$1" | grep -v "^$HOME/setup.log") <(tr '\0' '\n' <"$2" | grep -v "^$HOME/setup.log")
}

# The first run held at each of its stages: a question, PreInstall, the driver build, the
# uninstall's stop of the driver.
test_second_run_at_every_stage_of_the_first_is_turned_away()
{
    gated_machine
    sb_start "$SB/pkg/setup"
    sb_wait_output "Konsolentools installieren? [Y/n] "
    expect_second_runs_turned_away "the first question"
    printf '\n' >&"$SB_FEED"
    sb_wait_output "Soll die Installation durchgeführt werden [Y/n] "
    expect_second_runs_turned_away "the confirmation"
    sb_gate_close preinstall
    sb_gate_close make
    printf 'y\n' >&"$SB_FEED"
    sb_gate_wait preinstall
    expect_second_runs_turned_away "PreInstall"
    sb_gate_open preinstall
    sb_gate_wait make
    expect_second_runs_turned_away "the driver build"
    sb_gate_open make
    sb_finish
    expect_rc 0
    expect_contains "$SB_OUT" "$Installed"

    sb_run_setup "" -q --verify
    expect_rc 0
    sb_gate_close rmmod
    sb_start /usr/lib/varnox/uninstall -s
    sb_gate_wait rmmod
    expect_second_runs_turned_away "the uninstall"
    sb_gate_open rmmod
    sb_finish
    expect_rc 0
    expect_no_path /usr/lib/varnox
}

# The kernel drops a flock with its holder: a run killed in the middle leaves the next one free.
# The file is made when it is missing; a link in its place is moved aside, never followed.
test_killed_run_leaves_no_lock_and_a_link_is_never_followed()
{
    gated_machine
    rm -f "$Lock"
    sb_gate_close make
    sb_start "$SB/pkg/setup" -q -c
    sb_gate_wait make
    expect_file "$Lock"
    kill -KILL "$SB_PID"
    sb_finish
    sb_gate_open make
    sb_wait_until no_make_running || fail "the killed run's make never ended"
    sb_run_setup "" -q -c
    expect_rc 0
    sb_run_setup "" -q --verify
    expect_rc 0

    echo precious >/etc/victim
    rm -f "$Lock"
    ln -s /etc/victim "$Lock"
    sb_run_setup "" -q -c
    expect_rc 0
    expect_eq precious "$(cat /etc/victim)" "the link's target"
    expect_eq "600 0 regular empty file" "$(LC_ALL=C stat -c '%a %u %F' "$Lock")" "the lock file"
    expect_link "$(echo "$Lock".aside.*)" /etc/victim
    expect_not_contains "$(sb_log)" "runs without the installation's lock"
}

# The make a killed run started goes on without it (it never had the lock).
no_make_running()
{
    ! pgrep -x make >/dev/null
}

# A preview only reads the live system: it takes no lock and runs while another run holds it.
test_preview_takes_no_lock()
{
    gated_machine
    sb_start "$SB/pkg/setup"
    sb_wait_output "Konsolentools installieren? [Y/n] "
    "$SB/pkg/setup" -q -c --preview </dev/null >"$SB/preview.out" 2>&1
    expect_eq 0 "$?" "exit code of the preview"
    expect_not_contains "$SB/preview.out" "$Busy"
    expect_contains "$SB/preview.out" "Die Vorschau hat das System nicht verändert."
    printf '\ny\n' >&"$SB_FEED"
    sb_finish
    expect_rc 0
}

# The roll-back inside an installation whose copy failed holds the lock too: the update-rc.d it
# runs in PreInstall passes, the one of the roll-back waits at a gate.
test_second_run_during_a_roll_back_is_turned_away()
{
    sb_stage 1/1/0/a-before 644
    sb_stage 1/1/0/b-damaged 644 200000
    sb_stage_zip "$SB/data.zip"
    sb_zip_corrupt "$SB/data.zip" 1/1/0/b-damaged
    sb_package "$SB/pkg" "$SB/data.zip"
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    cat >"$SB/bin/update-rc.d" <<EOF_STUB
#!/bin/sh
# The first call (PreInstall) passes, every later one (the roll-back) waits at gate rollback.
echo "update-rc.d \$*" >>"$SB/calls.log"
[ "\$(grep -c '^update-rc.d ' "$SB/calls.log")" -gt 1 ] && exec "$(sb_gate rollback)"
exit 0
EOF_STUB
    chmod 755 "$SB/bin/update-rc.d"
    sb_start "$SB/pkg/setup" -s
    sb_gate_wait rollback
    expect_contains "$(sb_log)" "Couldn't extract file /usr/lib/varnox/b-damaged" # stdout: buffered
    expect_second_runs_turned_away "the roll-back"
    sb_gate_open rollback
    sb_finish
    expect_rc 5
    expect_contains "$SB_OUT" "$RolledBack"
    expect_no_path /usr/lib/varnox
}

# The lock lives in a directory of root's alone: another user can neither open the file (so
# hold no flock on it), nor put anything in its place or in its directory's, before the first
# run or after it; a flock on the old world-writable place holds nothing up. A verification by
# such a user changes nothing and takes no lock, so a root run that holds it does not turn it away.
test_another_user_can_neither_block_nor_switch_off_the_lock()
{
    local nobody="setpriv --reuid=65534 --regid=65534 --clear-groups" holder
    gated_machine
    rm -rf "${Lock%/*}"
    $nobody mkdir "${Lock%/*}" 2>/dev/null && fail "another user made the lock directory"
    $nobody ln -s /etc "${Lock%/*}" 2>/dev/null && fail "another user put a link at the lock directory"
    : >/run/lock/varnox-setup.lock
    chown 65534:65534 /run/lock/varnox-setup.lock
    $nobody flock -n /run/lock/varnox-setup.lock sleep 100000 &
    holder=$!
    sb_run_setup "" -q -c
    expect_rc 0
    expect_not_contains "$(sb_log)" "runs without the installation's lock"
    expect_eq "700 0" "$(stat -c '%a %u' "${Lock%/*}")" "the lock directory"
    expect_eq "600 0 regular empty file" "$(LC_ALL=C stat -c '%a %u %F' "$Lock")" "the lock file"
    $nobody flock -n "$Lock" true 2>/dev/null && fail "another user took the lock"
    local attempt
    for attempt in "mkfifo $Lock.new" "mkdir $Lock.new" "ln -s /etc/passwd $Lock.new" "mv $Lock $Lock.old"; do
        # shellcheck disable=SC2086 # the command
        $nobody $attempt 2>/dev/null && fail "another user could: $attempt"
    done
    sb_gate_close make
    sb_start "$SB/pkg/setup" -q -c
    sb_gate_wait make
    HOME=$SB/nobody-home $nobody "$SB/pkg/setup" -q --verify </dev/null >"$SB/nobody.out" 2>&1
    [ $? != 13 ] || fail "a verification by another user was turned away: $(cat "$SB/nobody.out")"
    expect_not_contains "$SB/nobody.out" "$Busy"
    sb_gate_open make
    sb_finish
    expect_rc 0
    kill "$holder"
    wait "$holder" 2>/dev/null
    sb_run_setup "" -q --verify
    expect_rc 0
}
