# Removal of an earlier installation, the uninstall and the roll-back of a failed copy: what goes,
# what stays, and that install plus uninstall leaves only the traces the removal rules keep.

# An uninstaller started from the package, for systems on which nothing was installed.
package_uninstaller()
{
    sb_package "$SB/pkg"
    cp "$SB/pkg/setup" "$SB/pkg/uninstall"
}

# The installation's changes are kept for expect_allowed_leftovers.
run_installed_uninstall()
{
    [ -z "${SB_RECORDING:-}" ] || sb_changes >"$SB/install.changes"
    sb_run /usr/lib/varnox/uninstall "" "$@"
}

# What the round trip left passes the leftovers rule that the preflight judges packages by.
expect_allowed_leftovers()
{
    expect_eq "" "$(sb_unexpected_leftovers "$SB/install.changes")" "leftovers the rule does not allow"
}

# The log's messages between PreInstall's first and last line, output lines left out.
preinstall_log()
{
    sb_log_messages | sed -n '/^PreInstall started/,/^PreInstall finished/p' | grep -v '^   '
}

# The package made to fail its copy: one entry names a target directory that does not exist.
test_nothing_installed_runs_only_the_unconditional_parts()
{
    package_uninstaller
    printf 'id:2:initdefault:\n# End of /etc/inittab\n' >/etc/inittab
    local inode
    inode=$(stat -c %i /etc/inittab)
    sb_begin
    sb_run "$SB/pkg/uninstall" ""
    expect_rc 0
    expect_contains "$SB_OUT" "$Removed"
    expect_eq "" "$(sb_only_changes)" "changes"
    expect_eq "update-rc.d varnox remove" "$(cat "$SB/calls.log")" "commands"
    expect_eq "PreInstall started
Exec(update-rc.d varnox remove)
Exec(update-rc.d varnox remove) returned 0:
PreInstall finished" "$(preinstall_log)" "log"
    [ "$(stat -c %i /etc/inittab)" != "$inode" ] || fail "inittab was not written back"
}

test_uninstall_in_quiet_mode_prints_nothing()
{
    package_uninstaller
    sb_run "$SB/pkg/uninstall" "" -q
    expect_rc 0
    expect_eq "" "$(cat "$SB_OUT")" "output"
}

test_only_the_first_inittab_entry_goes()
{
    package_uninstaller
    printf '%s\n' "id:2:initdefault:" "#$InittabEntry" "cpx:0123456S:wait:/etc/init.d/other" \
        "$InittabEntry" "cp:2345:wait:/etc/init.d/second" "# End of /etc/inittab" >/etc/inittab
    chmod 640 /etc/inittab
    sb_run "$SB/pkg/uninstall" ""
    expect_rc 0
    printf '%s\n' "id:2:initdefault:" "#$InittabEntry" "cpx:0123456S:wait:/etc/init.d/other" \
        "cp:2345:wait:/etc/init.d/second" "# End of /etc/inittab" >"$SB/inittab"
    cmp "$SB/inittab" /etc/inittab || fail "inittab: $(cat /etc/inittab)"
    expect_eq 640 "$(stat -c %a /etc/inittab)" "inittab mode"
}

test_crlf_and_latin1_inittab_keeps_its_other_lines()
{
    package_uninstaller
    printf '# Ger\xe4tetreiber\r\n%s\r\nid:2:initdefault:\r\n# End of /etc/inittab' "$InittabEntry" \
        >/etc/inittab
    sb_run "$SB/pkg/uninstall" ""
    expect_rc 0
    # The text comes back as UTF-8; every remaining line keeps its ending.
    printf '# Ger\xc3\xa4tetreiber\r\nid:2:initdefault:\r\n# End of /etc/inittab' >"$SB/inittab"
    cmp "$SB/inittab" /etc/inittab || fail "inittab: $(od -c /etc/inittab)"
}

test_unit_file_is_disabled_and_kept()
{
    package_uninstaller
    sb_use_real systemctl
    cp "$SETUP_SOURCE_DIR/tests/integration/data/varnox.service" /etc/systemd/system/varnox.service
    systemctl enable varnox >/dev/null 2>&1 || fail "cannot enable the unit"
    expect_link /etc/systemd/system/multi-user.target.wants/varnox.service \
        /etc/systemd/system/varnox.service
    sb_run "$SB/pkg/uninstall" ""
    expect_rc 0
    expect_contains "$(sb_log)" "Exec(systemctl disable varnox) returned 0:"
    expect_file /etc/systemd/system/varnox.service
    expect_no_path /etc/systemd/system/multi-user.target.wants/varnox.service
}

test_scripts_and_dangling_rc_links_go()
{
    package_uninstaller
    local n
    mkdir -p /etc/rc.d
    for path in /etc/rc.d/runcapi.rc /etc/init.d/runcapi.rc /etc/rc.d/varnox; do
        echo "#! /bin/sh" >"$path"
    done
    for n in 0 1 2 3 4 5 6; do
        ln -s /etc/init.d/varnox "/etc/rc$n.d/K08varnox"
        ln -s /etc/init.d/varnox "/etc/rc$n.d/K21varnox"
    done
    for n in 2 3 5; do
        ln -s /etc/init.d/varnox "/etc/rc$n.d/S19varnox"
    done
    ln -s /etc/init.d/varnox /etc/rc2.d/S20varnox # not one of the installer's names
    sb_run "$SB/pkg/uninstall" ""
    expect_rc 0
    expect_eq "/etc/rc2.d/S20varnox" "$(find /etc/rc?.d -name '*varnox' | sort)" "rc links left"
    expect_no_path /etc/rc.d/runcapi.rc
    expect_no_path /etc/init.d/runcapi.rc
    expect_no_path /etc/rc.d/varnox
}

test_backup_without_lib32_and_hidden_driver_files_are_removed()
{
    package_uninstaller
    rm -rf /usr/lib32
    mkdir -p /usr/lib/varnox/backup/lib32 /usr/lib/varnox/driver/.cache /usr/lib/varnox/build
    echo lib32 >/usr/lib/varnox/backup/lib32/libcapi20.so.3
    echo hidden >/usr/lib/varnox/driver/.tavik.o.cmd
    echo hidden >/usr/lib/varnox/driver/.cache/.x
    echo "#! /bin/sh" >/usr/lib/varnox/runcapi.rc
    chmod 755 /usr/lib/varnox/runcapi.rc
    sb_run_setup "" -q -f # a new installation removes the earlier one first
    expect_no_path /usr/lib32
    expect_no_path /usr/lib/varnox/backup
    expect_no_path /usr/lib/varnox/driver/.tavik.o.cmd
    expect_contains "$(sb_log)" "Exec(/usr/lib/varnox/runcapi.rc stop)"
}

test_link_inside_the_installation_keeps_its_target()
{
    package_uninstaller
    mkdir -p /usr/lib/varnox/sub /opt/keep
    echo precious >/opt/keep/data
    ln -s /opt/keep /usr/lib/varnox/sub/outside
    ln -s /opt/keep/data /usr/lib/varnox/outside-file
    echo settings >/etc/.varnox.config
    sb_run "$SB/pkg/uninstall" ""
    expect_rc 0
    expect_no_path /usr/lib/varnox
    expect_no_path /etc/.varnox.config
    expect_eq precious "$(cat /opt/keep/data)" "link target"
}

test_system_library_comes_back_byte_identical()
{
    sb_driver_machine
    head -c 4096 /dev/urandom >/usr/lib/libcapi20.so.3
    cp /usr/lib/libcapi20.so.3 "$SB/system-library"
    sb_run_setup "" -s -c
    expect_rc 0
    expect_link /usr/lib/libcapi20.so.3 /usr/lib/varnox/libcapi20_64.so.3
    run_installed_uninstall
    expect_rc 0
    expect_contains "$SB_OUT" "$Removed"
    [ ! -L /usr/lib/libcapi20.so.3 ] || fail "still the installer's link"
    cmp "$SB/system-library" /usr/lib/libcapi20.so.3 || fail "system library differs"
    expect_no_path /usr/lib/varnox
}

test_uninstall_twice_changes_nothing_more()
{
    sb_driver_machine
    sb_use_real systemctl
    sb_run_setup "" -s -c
    expect_rc 0
    cp /usr/lib/varnox/uninstall "$SB/uninstall"
    sb_run "$SB/uninstall" ""
    expect_rc 0
    sb_begin
    : >"$SB/calls.log"
    sb_run "$SB/uninstall" ""
    expect_rc 0
    expect_eq "" "$(sb_changes | grep -v -x -F '~ /root/setup.log file 644')" "second run's changes"
    expect_eq "update-rc.d varnox remove" "$(cat "$SB/calls.log")" "commands"
    expect_contains "$(sb_log)" "Exec(systemctl disable varnox)"
}

# What install plus uninstall must leave on an x86_64 system with /usr/lib64 only: the device
# nodes the start script made, the disabled unit and the header copies that no backup replaced.
# Library and tool links, udev rules, scripts, backups and the installation are gone.
X86_64_LEFTOVERS="+ /dev/capi dir 755
+ /dev/capi20 char 660 68:0
+ /etc/systemd/system/varnox.service file 644
+ /usr/include/capi20.h file 644
+ /usr/include/capiutil.h file 644"

# update-rc.d stays the stand-in: on a machine with insserv the real one renumbers the links of
# other services, which says nothing about what the installer leaves.
x86_64_lib64_shape()
{
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d
    sb_use_real systemctl
}

test_round_trip_x86_64_leaves_only_the_removal_traces()
{
    x86_64_lib64_shape
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    run_installed_uninstall
    expect_rc 0
    expect_eq "$X86_64_LEFTOVERS" "$(sb_only_changes)" "changes after install and uninstall"
    expect_allowed_leftovers
    expect_eq "PreInstall started
Exec(/usr/lib/varnox/runcapi.rc stop)
Exec(systemctl disable varnox)
Exec(update-rc.d varnox remove)
Exec(udevcontrol reload_rules)
PreInstall finished" "$(preinstall_log | grep -v ' returned ' | tail -n 6)" "uninstall's PreInstall"
    expect_eq "sovrand -u -q" "$(sb_calls sovrand)" "driver stop"
    expect_eq "rmmod tavik" "$(sb_calls rmmod)" "driver unload"
}

# A stop with no driver loaded succeeds; the rules' removal is reloaded with udevadm where
# udevcontrol is missing.
test_uninstall_without_a_loaded_driver_stops_cleanly()
{
    x86_64_lib64_shape
    sb_use_real udevcontrol
    sb_run_setup "" -s -c
    expect_rc 0
    : >"$SB/calls.log"
    sb_stub_exit rmmod 1 # "not loaded": tavik is not in /proc/modules
    run_installed_uninstall
    expect_rc 0
    expect_eq "rmmod tavik" "$(sb_calls rmmod)" "driver unload"
    expect_contains "$(sb_log)" "Exec(/usr/lib/varnox/runcapi.rc stop) returned 0:"
    expect_eq "udevadm control --reload" "$(sb_calls udevadm)" "udev reload after the rules went"
    expect_no_path /etc/udev/rules.d/10-varnox.rules
}

# With the system's own CAPI files everywhere, they come back and replace the installer's links
# and headers of the same names; only the other names stay.
test_round_trip_with_system_capi_files_restores_them()
{
    sb_driver_machine
    mkdir -p /usr/lib32
    echo "system library" >/usr/lib/libcapi20.so.3.0.6
    ln -s libcapi20.so.3.0.6 /usr/lib/libcapi20.so.3
    echo "system archive" >/usr/lib/libcapi20.a
    echo "system lib32" >/usr/lib32/libcapi20.so.3
    echo "system lib64" >/usr/lib64/libcapi20.so.2
    echo "/* system header */" >/usr/include/capi20.h
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    run_installed_uninstall
    expect_rc 0
    expect_eq "+ /dev/capi dir 755
+ /dev/capi20 char 660 68:0
+ /etc/systemd/system/varnox.service file 644
+ /usr/include/capiutil.h file 644" "$(sb_only_changes)" \
        "changes after install and uninstall"
    expect_allowed_leftovers
}

# i686 with a 2.4 kernel, registered by hand-made rc links: those go with the removal.
# /usr/lib64 holds the host's dynamic loader and cannot go, so it gets its links here too.
test_round_trip_i686_with_rc_links()
{
    sb_driver_machine 2.4.37 i686
    sb_i386_stand_ins
    rm -rf /usr/lib32 /etc/systemd/system
    sb_stub_exit insserv 1
    sb_stub_exit update-rc.d 1
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    expect_link /etc/rc2.d/S19varnox /etc/init.d/varnox
    run_installed_uninstall
    expect_rc 0
    expect_eq "+ /dev/capi dir 755
+ /dev/capi20 char 660 68:0
+ /usr/include/capi20.h file 644
+ /usr/include/capiutil.h file 644" "$(sb_only_changes)" \
        "changes after install and uninstall"
    expect_allowed_leftovers
}

# An inittab registration goes too, and the file is as it was.
test_round_trip_with_inittab_entry()
{
    x86_64_lib64_shape
    rm -rf /etc/systemd/system /etc/rc0.d
    sb_stub_exit insserv 1
    sb_stub_exit update-rc.d 1
    printf 'id:2:initdefault:\n# End of /etc/inittab\n' >/etc/inittab
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    expect_contains /etc/inittab "$InittabEntry"
    run_installed_uninstall
    expect_rc 0
    expect_eq "$(echo "$X86_64_LEFTOVERS" | grep -v varnox.service)" "$(sb_only_changes)" \
        "changes after install and uninstall"
    expect_allowed_leftovers
}

# The same property with the sample package: a header and compiled libraries and tools of its own.
test_round_trip_of_the_sample_package_on_x86_64()
{
    x86_64_lib64_shape
    sb_sample_package "$SB/pkg"
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    expect_file /usr/lib/varnox/driver/tavik.o
    run_installed_uninstall
    expect_rc 0
    expect_eq "$(echo "$X86_64_LEFTOVERS" | grep -v capiutil.h)" "$(sb_only_changes)" \
        "changes after install and uninstall"
    expect_allowed_leftovers
}

# As above: /usr/lib64 stays in the sandbox and keeps its links.
test_round_trip_of_the_sample_package_on_i686()
{
    sb_driver_machine 2.6.32-5-686 i686 # the sample package names the series 2.6 to 6.x
    sb_sample_package "$SB/pkg"
    rm -rf /usr/lib32 /etc/systemd/system
    sb_stub_exit insserv 1
    sb_stub_exit update-rc.d 1
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    expect_file /usr/lib/varnox/driver/tavik.o
    run_installed_uninstall
    expect_rc 0
    expect_eq "+ /dev/capi dir 755
+ /dev/capi20 char 660 68:0
+ /usr/include/capi20.h file 644" "$(sb_only_changes)" \
        "changes after install and uninstall"
    expect_allowed_leftovers
}

test_failed_copy_on_a_clean_system_leaves_nothing()
{
    sb_driver_machine
    rm -rf /usr/lib32
    sb_broken_driver_package
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 5
    expect_contains "$SB_OUT" "$RolledBack"
    expect_eq "" "$(sb_only_changes)" "changes after the roll-back"
}

# The operator's settings file stays: only an uninstall takes it.
test_failed_update_rolls_back_to_the_uninstalled_state()
{
    x86_64_lib64_shape
    echo settings >/etc/.varnox.config
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    sb_broken_driver_package
    sb_run_setup "" -s -c
    expect_rc 5
    expect_eq "$X86_64_LEFTOVERS" "$(sb_only_changes)" "changes after install and failed update"
}
