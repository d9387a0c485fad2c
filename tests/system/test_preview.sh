# setup --preview: the whole installation inside the program's own namespaces, here nested in
# the sandbox's. On every shape its change list must be what a real run changes, and the shape
# must stay exactly as it was, whatever happens to the preview.

Heading="Vorschau: Änderungen am System (+ neu, ~ geändert, - entfernt):"
ExitLine="Exit-Code:"
CommandsRun="Ausgeführte Befehle (Exit-Code):"
WouldRun="Nicht ausgeführt, da sie das laufende System ansprechen:"

# The sandbox's layers as they are now: every entry with kind, mode, size, times and target.
keep_shape()
{
    sb_upper_listing >"$SB/shape.$1"
}

expect_shape_kept()
{
    sb_upper_listing >"$SB/shape.now"
    cmp -s "$SB/shape.$1" "$SB/shape.now" ||
        fail "the preview changed the system ($2):"$'\n'"$(diff <(tr '\0' '\n' <"$SB/shape.$1") \
            <(tr '\0' '\n' <"$SB/shape.now"))"
}

# The lines of one section of the last preview's report, from its heading to the next one.
preview_section()
{
    awk -v heading="$1" '$0 == heading { inside = 1; next } /^[^ ]/ { inside = 0 } inside' \
        "$SB_OUT"
}

# The change list of the last preview's output in sb_changes' form (a file's size left out).
preview_changes()
{
    preview_section "$Heading" | grep -v '^  (keine)$' |
        awk '{ line = $1 " " $2; last = ($3 == "file") ? 4 : NF
               for (i = 3; i <= last; i++) line = line " " $i
               print line }'
}

# Previews the run with ARGS, checks that nothing changed, then makes the real run on the same
# shape: the preview lists every path it changes, but for the device nodes that only the
# driver's start script makes, which a preview does not run.
expect_preview_matches_real_run()
{
    keep_shape before
    sb_run_setup "" --preview "$@"
    local previewRc=$SB_RC
    expect_shape_kept before "run with $*"
    expect_contains "$SB_OUT" "$ExitLine $previewRc"
    preview_changes | LC_ALL=C sort >"$SB/preview.changes"
    [ -s "$SB/preview.changes" ] || fail "the preview listed no change"

    sb_begin
    sb_run_setup "" "$@"
    expect_rc "$previewRc"
    sb_changes | grep -v -E '^\+ /dev/capi(20)? ' | LC_ALL=C sort >"$SB/real.changes"
    diff "$SB/real.changes" "$SB/preview.changes" >"$SB/changes.diff" ||
        fail "the preview's changes differ from the real run's (< real, > preview):"$'\n'"$(cat \
            "$SB/changes.diff")"
}

without_systemd()
{
    rm -rf /etc/systemd/system
    sb_stub_exit insserv "${1:-0}"
    sb_stub_exit update-rc.d "${2:-0}"
}

# The kernel's build system stops at gate make until the test opens it.
hold_make_at_gate()
{
    local gate
    gate=$(sb_gate make)
    sed -i "s|^modules:\$|modules:\n\t$gate|" "/usr/lib/modules/$SB_DEFAULT_RELEASE/build/Makefile"
}

no_process_runs()
{
    ! pgrep -f "$1" >/dev/null
}

# The preview's namespace is gone once no process runs the gate script any more.
expect_gate_left()
{
    sb_wait_until no_process_runs "$SB/gate.make.sh" ||
        fail "a process of the preview outlived it: $(pgrep -af gate.make)"
}

mount_points()
{
    cut -d ' ' -f 5 /proc/self/mountinfo | sort
}

test_preview_on_systemd_lists_what_the_real_run_changes()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_use_real systemctl
    echo "an earlier run's line" >/root/setup.log
    expect_preview_matches_real_run -s -c
    expect_contains "$SB/preview.changes" "+ /etc/systemd/system/multi-user.target.wants/varnox.service"
    expect_contains "$SB/preview.changes" "~ /root/setup.log file 644"
}

test_preview_on_sysv_with_update_rc_d_lists_what_the_real_run_changes()
{
    sb_driver_machine
    without_systemd 1
    sb_use_real update-rc.d
    rm -f /etc/insserv.conf # as Debian installs it: update-rc.d links by itself
    expect_preview_matches_real_run -s -c
    expect_contains "$SB/preview.changes" "+ /etc/rc2.d/S01varnox link -> ../init.d/varnox"
}

test_preview_on_inittab_only_in_quiet_mode_lists_what_the_real_run_changes()
{
    sb_driver_machine
    without_systemd 1 1
    rm -rf /etc/rc0.d
    printf 'id:2:initdefault:\n# End of /etc/inittab\n' >/etc/inittab
    expect_preview_matches_real_run -q -c
    expect_contains "$SB/preview.changes" "~ /etc/inittab file 644"
    expect_not_contains "$SB_OUT" "Installer" # the run itself prints nothing in quiet mode
}

test_preview_on_i686_with_2_4_kernel_lists_what_the_real_run_changes()
{
    sb_driver_machine 2.4.37 i686
    sb_i386_stand_ins
    rm -rf /usr/lib32
    echo '#define SB_KERNEL_HEADER "boot"' >/boot/vmlinuz.version.h
    expect_preview_matches_real_run -s -c
    expect_contains "$SB/preview.changes" "~ /usr/lib/modules/2.4.37/build/include/linux/version.h"
}

test_preview_over_an_earlier_installation_lists_what_the_real_run_changes()
{
    sb_driver_machine
    sb_use_real systemctl
    sb_run_setup "" -s -c
    expect_rc 0
    expect_preview_matches_real_run -s
    # A second installation knows the first one's headers from its record: they are replaced, not
    # moved to the backup as if they were the system's. The record itself is written anew.
    expect_not_contains "$SB/preview.changes" "/usr/lib/varnox/backup/include/capi20.h"
    expect_contains "$SB/preview.changes" "~ /usr/lib/varnox/install-record.jsonl"
}

test_preview_with_distribution_capi_files_lists_what_the_real_run_changes()
{
    sb_driver_machine
    echo "system library" >/usr/lib/libcapi20.so.3.0.6
    ln -s libcapi20.so.3.0.6 /usr/lib/libcapi20.so.3
    echo "/* system header */" >/usr/include/capi20.h
    expect_preview_matches_real_run -s -c
    expect_contains "$SB/preview.changes" "- /usr/lib/libcapi20.so.3.0.6"
    expect_contains "$SB/preview.changes" "+ /usr/lib/varnox/backup/lib/libcapi20.so.3.0.6 file 644"
}

# Interactive: the questions reach the operator, the answers the run, the report follows.
test_interactive_preview_asks_and_reports()
{
    sb_driver_machine
    keep_shape before
    sb_run_setup $'n\ny\n' --preview
    expect_rc 0
    expect_contains "$SB_OUT" "$AskConsoleTools"
    expect_contains "$SB_OUT" "$AskConfirmation"
    expect_contains "$SB_OUT" "Geschriebene Protokollzeilen (/root/setup.log):"
    expect_contains "$SB_OUT" "Die Vorschau hat das System nicht verändert."
    preview_changes >"$SB/preview.changes"
    expect_not_contains "$SB/preview.changes" "/usr/lib/varnox/quorvel"
    expect_shape_kept before "interactive run"
}

# The driver's start and stop (insmod, rmmod, the capifs mount) and udevcontrol are listed, not
# run; make runs, so the preview shows whether the driver builds.
test_preview_runs_no_command_that_reaches_the_running_system()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_run_setup "" -s -c # an earlier installation: its stop and udevcontrol come first
    expect_rc 0
    : >"$SB/calls.log"
    keep_shape before
    sb_run_setup "" --preview -s -c
    expect_rc 0
    expect_shape_kept before "preview over an installation"
    expect_eq "" "$(grep -E '^(insmod|rmmod|mount|umount|udevcontrol|sovrand) ' "$SB/calls.log")" \
        "stand-ins that reach the running system"
    expect_contains "$SB/calls.log" "kbuild modules SUBDIRS=/usr/lib/varnox/build"
    expect_eq "  /usr/lib/varnox/runcapi.rc stop
  udevcontrol reload_rules
  udevcontrol reload_rules
  /usr/lib/varnox/runcapi.rc start" "$(preview_section "$WouldRun")" "commands not run"
    expect_eq "  0  systemctl disable varnox
  0  update-rc.d varnox remove
  0  make
  0  systemctl enable varnox" "$(preview_section "$CommandsRun")" "commands run"
}

# Under a running service manager systemctl asks it to make the change, outside any namespace;
# the preview's empty /run hides the manager, so systemctl edits the overlaid files itself.
test_preview_keeps_systemctl_off_a_running_manager()
{
    sb_driver_machine
    sb_use_real systemctl
    mount -t tmpfs sandbox-run /run || fail "cannot give the sandbox a /run of its own"
    mkdir -p /run/systemd/system
    keep_shape before
    sb_run_setup "" --preview -s -c
    expect_rc 0
    expect_shape_kept before "systemctl under a running manager"
    preview_section "$CommandsRun" >"$SB/commands"
    expect_contains "$SB/commands" "  0  systemctl enable varnox"
    preview_changes >"$SB/preview.changes"
    expect_contains "$SB/preview.changes" "+ /etc/systemd/system/multi-user.target.wants/varnox.service"
    expect_eq "systemd" "$(ls -A /run)" "the sandbox's /run"
    expect_eq "" "$(ls -A /run/systemd/system)" "the running manager's marker directory"
}

test_signal_during_a_preview_leaves_the_shape()
{
    sb_driver_machine
    hold_make_at_gate
    keep_shape before
    # SIGINT at the question abandons the run; the report still follows.
    sb_start "$SB/pkg/setup" --preview
    sb_wait_output "$AskConsoleTools"
    kill -INT "$SB_PID"
    sb_finish
    expect_rc 8
    expect_contains "$SB_OUT" "$Abandoned"
    expect_contains "$SB_OUT" "$ExitLine 8"
    expect_shape_kept before "SIGINT at the question"
    # SIGHUP (a dropped session) at the question: the same as SIGINT, the report still follows.
    sb_start "$SB/pkg/setup" --preview
    sb_wait_output "$AskConsoleTools"
    kill -HUP "$SB_PID"
    sb_finish
    expect_rc 8
    expect_contains "$SB_OUT" "$ExitLine 8"
    expect_shape_kept before "SIGHUP at the question"
    # SIGINT, SIGTERM and SIGHUP during make: the run goes on, as a real one would.
    sb_start "$SB/pkg/setup" --preview -s -c
    sb_gate_wait make
    kill -INT "$SB_PID"
    kill -TERM "$SB_PID"
    kill -HUP "$SB_PID"
    sb_gate_open make
    sb_finish
    expect_rc 0
    expect_contains "$SB_OUT" "$ExitLine 0"
    expect_shape_kept before "SIGINT, SIGTERM and SIGHUP during make"
}

# A killed preview leaves nothing: its mounts never reach the sandbox, even with shared
# propagation here, and its processes die with it, whichever of the two is killed.
test_killed_preview_leaves_the_shape()
{
    local victim child
    sb_driver_machine
    hold_make_at_gate
    mount --make-rshared / || fail "cannot make the sandbox's mounts shared"
    mount_points >"$SB/mounts.before"
    keep_shape before
    for victim in parent child; do
        sb_gate_close make
        sb_start "$SB/pkg/setup" --preview -s -c
        sb_gate_wait make
        mount_points >"$SB/mounts.during"
        diff "$SB/mounts.before" "$SB/mounts.during" || fail "the preview's mounts reached the sandbox"
        child=$(pgrep -P "$SB_PID")
        [ -n "$child" ] || fail "the preview has no child"
        if [ $victim == parent ]; then
            kill -KILL "$SB_PID"
        else
            kill -KILL "$child"
        fi
        sb_finish
        expect_rc 137
        expect_gate_left
        expect_shape_kept before "SIGKILL of the preview's $victim"
    done
}

test_preview_that_cannot_shield_ends_with_11()
{
    sb_driver_machine
    keep_shape before
    sb_run setpriv "" --reuid=65534 --regid=65534 --clear-groups "$SB/pkg/setup" --preview -s -c
    expect_rc 11
    expect_eq "" "$(cat "$SB_OUT")" "output without root"
    expect_eq "Die Vorschau erfordert Administratorrechte." "$(cat "$SB_ERR")" "message without root"
    # The working directory / cannot be overlaid, and a payload's first target is written there.
    cd / || fail "no /"
    sb_run_setup "" --preview -s -c
    cd "$SB/work" || fail "no work directory"
    expect_rc 11
    expect_eq "" "$(cat "$SB_OUT")" "output in /"
    expect_eq "Die Vorschau ist hier nicht möglich: Sie würde in / schreiben, das sich nicht überlagern lässt (Arbeits- oder Heimatverzeichnis)." "$(cat "$SB_ERR")" "message in /"
    expect_shape_kept before "refused previews"
}

# The payload's first target is the working directory and the log lies in HOME: outside the
# overlaid trees both get overlays of their own, and the preview lists what it wrote there.
test_preview_shields_working_and_home_directories_outside_the_trees()
{
    sb_driver_machine
    sb_driver_payload "$SB/data.zip"
    mkdir -p "$SB/payload/0/1/0"
    echo "for the working directory" >"$SB/payload/0/1/0/here.txt"
    (cd "$SB/payload" && zip -q "$SB/data.zip" 0/1/0/here.txt) || fail "cannot extend the archive"
    sb_package "$SB/pkg" "$SB/data.zip"
    mkdir -p "$SB/home"
    echo "an earlier run's line" >"$SB/home/setup.log"
    HOME=$SB/home sb_run_setup "" --preview -s -c
    expect_rc 0
    expect_no_path "$SB/work/here.txt"
    expect_eq "an earlier run's line" "$(cat "$SB/home/setup.log")" "the real log"
    preview_changes >"$SB/preview.changes"
    expect_contains "$SB/preview.changes" "+ $SB/work/here.txt file 644"
    expect_contains "$SB/preview.changes" "~ $SB/home/setup.log file 644"
    expect_contains "$SB_OUT" "Geschriebene Protokollzeilen ($SB/home/setup.log):"
    expect_not_contains "$SB_OUT" "an earlier run's line"
}

# A package on a stick mounted below /run, started from there: the preview's empty /run keeps
# the package directory, overlaid like every directory the run writes to.
test_preview_keeps_a_package_below_run()
{
    sb_driver_machine
    sb_driver_payload "$SB/data.zip"
    mkdir -p "$SB/payload/0/1/0"
    echo "for the working directory" >"$SB/payload/0/1/0/here.txt"
    (cd "$SB/payload" && zip -q "$SB/data.zip" 0/1/0/here.txt) || fail "cannot extend the archive"
    mount -t tmpfs sandbox-run /run || fail "cannot give the sandbox a /run of its own"
    local stick=/run/media/operator/stick
    sb_package "$stick" "$SB/data.zip"
    cd "$stick" || fail "no $stick"
    sb_run "$stick/setup" "" --preview -s -c
    cd "$SB/work" || fail "no work directory"
    expect_rc 0
    expect_no_path "$stick/here.txt"
    expect_eq "media" "$(ls -A /run)" "the sandbox's /run"
    preview_changes >"$SB/preview.changes"
    expect_contains "$SB/preview.changes" "+ $stick/here.txt file 644"
    expect_contains "$SB/preview.changes" "+ /usr/lib/varnox/uninstall file 755"
}

# The space line and a full disk come from the file system the real run writes to, not from the
# memory that keeps the preview's layers.
test_preview_shows_and_meets_the_real_free_space()
{
    sb_driver_machine
    mkdir -p /usr/lib/varnox
    mount -t tmpfs -o size=16k tmpfs /usr/lib/varnox || fail "cannot mount a small file system"
    sb_run_setup $'y\ny\n' --preview
    local previewRc=$SB_RC previewSpace
    previewSpace=$(grep -o 'Verfügbarer Platz [0-9.]*[kMG]B' "$SB_OUT")
    sb_run_setup $'y\ny\n'
    umount /usr/lib/varnox
    expect_eq 5 "$SB_RC" "exit code of the real run on a full disk"
    expect_eq 5 "$previewRc" "exit code of the preview on a full disk"
    expect_eq "Verfügbarer Platz 16kB" "$previewSpace" "the preview's space line"
    expect_eq "$previewSpace" "$(grep -o 'Verfügbarer Platz [0-9.]*[kMG]B' "$SB_OUT")" \
        "the real run's space line"
}

# What a program of the run writes to /tmp (gcc's temporary files) stays in the shield too.
test_preview_keeps_what_it_writes_to_tmp()
{
    sb_driver_machine
    local probe=/tmp/varnox-preview-probe.$$
    sed -i "s|^modules:\$|modules:\n\ttouch $probe|" "/usr/lib/modules/$SB_DEFAULT_RELEASE/build/Makefile"
    sb_run_setup "" -q -c --preview
    if [ -e "$probe" ]; then
        rm -f "$probe"
        fail "the preview's make wrote $probe on the system"
    fi
    expect_rc 0
    grep -qE "^  \+ $probe +file 644 0$" "$SB_OUT" || fail "the preview does not list $probe"
}
