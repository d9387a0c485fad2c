# The post-installation stage on real system shapes: scripts, links, udev, driver build with the
# system's make, start-up registration and the first start of the driver.

REL=$SB_DEFAULT_RELEASE
DATA=$SETUP_SOURCE_DIR/tests/integration/data

# The system's make fails in the kernel tree.
break_kernel_build()
{
    printf 'modules:\n\t@echo "no kernel configuration" >&2; exit 2\n' \
        >"/usr/lib/modules/$REL/build/Makefile"
}

# Registration through the init script only: no unit directory, tools failing as given.
without_systemd()
{
    rm -rf /etc/systemd/system
    sb_stub_exit insserv "${1:-0}"
    sb_stub_exit update-rc.d "${2:-0}"
}

expect_started_once()
{
    expect_eq "insmod /usr/lib/varnox/driver/tavik.o" "$(sb_calls insmod)" "driver starts"
}

expect_not_started()
{
    expect_eq "" "$(sb_calls insmod)" "driver starts"
    expect_not_contains "$(sb_log)" "runcapi.rc start"
}

# The rc links that update-rc.d or the installer left, sorted.
rc_links()
{
    find /etc/rc?.d -name '*varnox' -printf '%p -> %l\n' | sort
}

test_x86_64_install_changes_exactly_the_expected_paths()
{
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d
    sb_use_real systemctl
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    expect_contains "$SB_OUT" "$Installed"
    expect_eq "+ /dev/capi dir 755
+ /dev/capi20 char 660 68:0
+ /etc/systemd/system/multi-user.target.wants/varnox.service link -> /etc/systemd/system/varnox.service
+ /etc/systemd/system/varnox.service file 644
+ /etc/udev/rules.d/10-varnox.rules file 644
+ /usr/bin/marvek link -> /usr/lib/varnox/marvek
+ /usr/bin/quorvel link -> /usr/lib/varnox/quorvel
+ /usr/include/capi20.h file 644
+ /usr/include/capiutil.h file 644
+ /usr/lib/libcapi20.so link -> /usr/lib/varnox/libcapi20_64.so.2
+ /usr/lib/libcapi20.so.2 link -> /usr/lib/varnox/libcapi20_64.so.2
+ /usr/lib/libcapi20.so.3 link -> /usr/lib/varnox/libcapi20_64.so.3
+ /usr/lib/varnox dir 755
+ /usr/lib/varnox/build dir 755
+ /usr/lib/varnox/build/Makefile file 755
+ /usr/lib/varnox/build/capi20.h file 644
+ /usr/lib/varnox/build/capiutil.h file 644
+ /usr/lib/varnox/build/linux.c file 644
+ /usr/lib/varnox/build/linux.h file 644
+ /usr/lib/varnox/build/linux.o file 644
+ /usr/lib/varnox/build/tavik.ko file 644
+ /usr/lib/varnox/build/tavikbase.o file 644
+ /usr/lib/varnox/de dir 755
+ /usr/lib/varnox/de/liesmich.txt file 644
+ /usr/lib/varnox/de/setup.mo file 644
+ /usr/lib/varnox/driver dir 755
+ /usr/lib/varnox/driver/release file 644
+ /usr/lib/varnox/driver/tavik.o file 644
+ /usr/lib/varnox/en dir 755
+ /usr/lib/varnox/en/readme.txt file 644
+ /usr/lib/varnox/en/setup.mo file 644
+ /usr/lib/varnox/install-record.jsonl file 644
+ /usr/lib/varnox/libcapi20.so.2 file 755
+ /usr/lib/varnox/libcapi20.so.3 file 755
+ /usr/lib/varnox/libcapi20_64.so.2 file 755
+ /usr/lib/varnox/libcapi20_64.so.3 file 755
+ /usr/lib/varnox/marvek file 755
+ /usr/lib/varnox/quorvel file 755
+ /usr/lib/varnox/runcapi.rc file 755
+ /usr/lib/varnox/sovrand file 755
+ /usr/lib/varnox/uninstall file 755
+ /usr/lib64/libcapi20.so link -> /usr/lib/varnox/libcapi20_64.so.2
+ /usr/lib64/libcapi20.so.2 link -> /usr/lib/varnox/libcapi20_64.so.2
+ /usr/lib64/libcapi20.so.3 link -> /usr/lib/varnox/libcapi20_64.so.3" "$(sb_only_changes)" "changes"

    cmp "$DATA/runcapi.rc" /usr/lib/varnox/runcapi.rc || fail "start script differs"
    cmp "$DATA/Makefile-kbuild" /usr/lib/varnox/build/Makefile || fail "Makefile differs"
    cmp "$DATA/varnox.service" /etc/systemd/system/varnox.service || fail "unit differs"
    cmp "$SB/pkg/setup" /usr/lib/varnox/uninstall || fail "uninstaller differs"
    printf '%s\n' 'KERNEL=="capi",    NAME="capi20", GROUP="uucp", MODE="0660"' \
        'KERNEL=="capi*",   NAME="capi/%n", GROUP="uucp", MODE="0660"' >"$SB/rules"
    cmp "$SB/rules" /etc/udev/rules.d/10-varnox.rules || fail "udev rules differ"
    expect_eq "udevcontrol reload_rules" "$(sb_calls udevcontrol)" "udev reload"
    expect_eq "kbuild modules SUBDIRS=/usr/lib/varnox/build" "$(sb_calls kbuild)" "module build"
    expect_started_once
    expect_eq "mount capifs /dev/capi -t capifs" "$(sb_calls mount)" "capifs mount"
    expect_eq "PostInstall started
Exec(udevcontrol reload_rules)
module signatures: not enforced by the running kernel
Exec(make)
kernel $REL: driver built
Exec(systemctl enable varnox)
Exec(/usr/lib/varnox/runcapi.rc start)
PostInstall finished" "$(sb_log_messages | sed -n '/^PostInstall started/,$p' | grep -v -e ' returned ' -e '^   ')" \
        "PostInstall log"
}

# The start script's status is insmod's; the device nodes come only with a loaded driver, with
# the group and mode of the udev rules; a missing capifs is no failure.
test_start_script_makes_the_nodes_only_after_insmod_succeeded()
{
    local insmod mount status rc
    while read -r insmod mount status rc; do
        rm -rf /dev/capi /dev/capi20 /usr/lib/varnox
        : >"$SB/calls.log"
        : >"$(sb_log)"
        sb_driver_machine
        sb_stub_exit insmod "$insmod"
        sb_stub_exit mount "$mount"
        sb_run_setup "" -s -c
        expect_rc "$rc" # a driver that did not load is no installation that started
        expect_contains "$(sb_log)" "Exec(/usr/lib/varnox/runcapi.rc start) returned $status:"
        if [ "$insmod" != 0 ]; then
            expect_no_path /dev/capi20
            expect_no_path /dev/capi
            expect_eq "" "$(sb_calls mount)" "capifs mount after a failed insmod"
            continue
        fi
        expect_eq "char 660 68:0" "$(sb_describe /dev/capi20)" "device node (mount $mount)"
        expect_eq "uucp" "$(stat -c %G /dev/capi20)" "group of the device node"
        expect_eq "dir 755" "$(sb_describe /dev/capi)" "device directory"
    done <<'EOF_CASES'
0 0 0 0
0 32 0 0
1 0 1 14
EOF_CASES
}

# A node an earlier start script left writable for everyone gets the mode of the udev rules.
test_start_script_narrows_an_existing_node()
{
    sb_driver_machine
    mkdir -m 777 /dev/capi
    mknod -m 666 /dev/capi20 c 68 0
    sb_run_setup "" -s -c
    expect_rc 0
    expect_eq "char 660 68:0" "$(sb_describe /dev/capi20)" "device node"
    expect_eq "uucp" "$(stat -c %G /dev/capi20)" "group of the device node"
    expect_eq "dir 755" "$(sb_describe /dev/capi)" "device directory"
}

# Where udevcontrol is missing, as on every current system, udevadm reloads the rules.
test_without_udevcontrol_udevadm_reloads_the_rules()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_use_real udevcontrol
    sb_run_setup "" -s -c
    expect_rc 0
    expect_eq "udevadm control --reload" "$(sb_calls udevadm)" "udev reload"
    expect_contains "$(sb_log)" "Exec(udevadm control --reload) returned 0:"
    expect_not_contains "$(sb_log)" "udevcontrol"
}

# A kernel the installer's own series do not know, named by the package: kbuild is called with
# M=, which it takes since 2.6 and needs since 5.3.
test_kernel_of_the_packages_series_builds_with_m()
{
    sb_driver_machine 6.1.0-13-amd64
    printf '6.* 5.*\n' >"$SB/pkg/kernels"
    sb_run_setup "" -s -c
    expect_rc 0
    cmp "$DATA/Makefile-kbuild-m" /usr/lib/varnox/build/Makefile || fail "Makefile differs"
    expect_eq "kbuild modules M=/usr/lib/varnox/build" "$(sb_calls kbuild)" "module build"
    expect_file /usr/lib/varnox/driver/tavik.o
    expect_started_once
}

# The installed uninstaller takes the package's series along: on a kernel only the package's
# list names, its platform check finds nothing to log.
test_uninstaller_checks_the_packages_series()
{
    sb_driver_machine 6.1.0-13-amd64
    printf '6.* 5.*\n' >"$SB/pkg/kernels"
    sb_run_setup "" -s -c
    expect_rc 0
    cmp "$SB/pkg/kernels" /usr/lib/varnox/kernels || fail "kernel series not installed"
    : >"$(sb_log)"
    sb_run /usr/lib/varnox/uninstall "" -q
    expect_rc 0
    expect_not_contains "$(sb_log)" "'uname -r'"
    expect_no_path /usr/lib/varnox
}

# /usr/lib64 holds the host's dynamic loader and cannot go; /usr/lib32 can.
test_i686_with_2_4_kernel_builds_with_the_i386_makefile()
{
    sb_driver_machine 2.4.37 i686
    rm -rf /usr/lib32
    sb_i386_stand_ins
    echo '#define SB_KERNEL_HEADER "boot"' >/boot/vmlinuz.version.h
    echo '#define SB_KERNEL_CONFIG "boot"' >/boot/vmlinuz.autoconf.h
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    cmp "$DATA/Makefile-2.4" /usr/lib/varnox/build/Makefile || fail "Makefile differs"
    expect_file /usr/lib/varnox/driver/tavik.o
    sb_calls cc | grep -q -e '-march=i386' || fail "no i386 compile: $(sb_calls cc)"
    expect_contains "$SB/calls.log" "-I/lib/modules/2.4.37/build/include"
    sb_calls ld | grep -q -e '-r -nostartfiles -nodefaultlibs -nostdlib -o ../driver/tavik.o' ||
        fail "no module link: $(sb_calls ld)"
    cmp /boot/vmlinuz.version.h /usr/lib/modules/2.4.37/build/include/linux/version.h ||
        fail "version.h not taken from /boot"
    cmp /boot/vmlinuz.autoconf.h /usr/lib/modules/2.4.37/build/include/linux/autoconf.h ||
        fail "autoconf.h not taken from /boot"
    local name
    for name in libcapi20.so:libcapi20.so.2 libcapi20.so.2:libcapi20.so.2 \
        libcapi20.so.3:libcapi20.so.3; do
        expect_link "/usr/lib/${name%%:*}" "/usr/lib/varnox/${name#*:}"
    done
    expect_no_path /usr/lib/varnox/libcapi20_64.so.2
    expect_no_path /usr/lib32
    expect_started_once
}

test_x86_64_with_lib32_links_the_32_bit_libraries_there()
{
    sb_driver_machine
    mkdir -p /usr/lib32
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    expect_link /usr/lib32/libcapi20.so /usr/lib/varnox/libcapi20.so.2
    expect_link /usr/lib32/libcapi20.so.2 /usr/lib/varnox/libcapi20.so.2
    expect_link /usr/lib32/libcapi20.so.3 /usr/lib/varnox/libcapi20.so.3
    expect_link /usr/lib64/libcapi20.so.3 /usr/lib/varnox/libcapi20_64.so.3
    expect_no_path /usr/lib/varnox/backup
}

test_system_capi_files_are_moved_to_the_backup()
{
    sb_driver_machine
    mkdir -p /usr/lib32
    echo "system library" >/usr/lib/libcapi20.so.3.0.6
    ln -s libcapi20.so.3.0.6 /usr/lib/libcapi20.so.3
    echo "system archive" >/usr/lib/libcapi20.a
    echo "system lib32" >/usr/lib32/libcapi20.so.3
    echo "/* system header */" >/usr/include/capi20.h
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    expect_link /usr/lib/varnox/backup/lib/libcapi20.so.3 libcapi20.so.3.0.6
    expect_eq "system library" "$(cat /usr/lib/varnox/backup/lib/libcapi20.so.3.0.6)" "moved library"
    expect_eq "system archive" "$(cat /usr/lib/varnox/backup/lib/libcapi20.a)" "moved archive"
    expect_eq "system lib32" "$(cat /usr/lib/varnox/backup/lib32/libcapi20.so.3)" "lib32 backup"
    expect_eq "/* system header */" "$(cat /usr/lib/varnox/backup/include/capi20.h)" "header backup"
    expect_no_path /usr/lib/varnox/backup/lib64
    expect_no_path /usr/lib/libcapi20.a
    expect_no_path /usr/lib/libcapi20.so.3.0.6
    expect_link /usr/lib/libcapi20.so.3 /usr/lib/varnox/libcapi20_64.so.3
    cmp /usr/lib/varnox/build/capi20.h /usr/include/capi20.h || fail "package header not copied"
}

test_without_console_tools_and_udev_directory()
{
    sb_driver_machine
    sb_begin
    sb_run_setup "" -s
    expect_rc 0
    expect_no_path /usr/lib/varnox/quorvel
    expect_no_path /usr/bin/quorvel
    expect_no_path /usr/bin/marvek
    expect_no_path /etc/udev/rules.d/10-varnox.rules
    expect_eq "" "$(sb_calls udevcontrol)" "udev reload"
    expect_started_once
}

test_existing_driver_directory_stops_the_build()
{
    sb_driver_machine
    mkdir -p /usr/lib/varnox/driver
    mount -t tmpfs none /usr/lib/varnox/driver # so the removal of the old one cannot take it
    sb_run_setup "" -s -c
    expect_rc 6
    expect_contains "$SB_OUT" "$PostInstallFailed"
    expect_contains "$(sb_log)" "couldn't mkdir /usr/lib/varnox/driver"
    expect_not_contains "$(sb_log)" "Exec(make)"
    expect_no_path /etc/systemd/system/varnox.service
    expect_not_started
    umount /usr/lib/varnox/driver
}

test_failing_make_reports_and_registers_nothing()
{
    sb_driver_machine
    break_kernel_build
    sb_run_setup "" -s -c
    expect_rc 6
    expect_contains "$SB_OUT" "$PostInstallFailed"
    expect_contains "$SB_OUT" "Genauere Informationen finden Sie in der Datei /root/setup.log."
    expect_not_contains "$SB_OUT" "Build Fehler"
    expect_not_contains "$SB_OUT" "wurde vollständig installiert"
    expect_contains "$(sb_log)" "Exec(make) returned 2:"
    expect_contains "$(sb_log)" "   no kernel configuration"
    expect_no_path /etc/systemd/system/varnox.service
    expect_no_path /etc/init.d/varnox
    expect_not_started
    expect_file /usr/lib/varnox/runcapi.rc
    expect_link /usr/lib/libcapi20.so.3 /usr/lib/varnox/libcapi20_64.so.3
}

test_quiet_failure_prints_nothing()
{
    sb_driver_machine
    break_kernel_build
    sb_run_setup "" -q -c
    expect_rc 6
    expect_eq "" "$(cat "$SB_OUT")" "output"
    expect_contains "$(sb_log)" "PostInstall finished"
}

test_english_failure_message()
{
    sb_driver_machine
    break_kernel_build
    LANG=en_US.UTF-8 sb_run_setup "" -s -c
    expect_rc 6
    grep -q "/root/setup.log" "$SB_OUT" || fail "message does not name the log"
    expect_not_contains "$SB_OUT" "$PostInstallFailed"
}

test_deselected_driver_builds_and_starts_nothing()
{
    sb_uname "$REL" x86_64 # no kernel tree: the driver is left out
    sb_driver_package
    sb_run_setup "" -s -f -c
    expect_rc 0
    cmp "$DATA/runcapi.rc" /usr/lib/varnox/runcapi.rc || fail "start script differs"
    expect_no_path /usr/lib/libcapi20.so.2 # the libraries belong to the driver: none installed
    expect_link /usr/bin/quorvel /usr/lib/varnox/quorvel
    expect_no_path /usr/lib/varnox/build/Makefile
    expect_no_path /usr/lib/varnox/driver
    expect_no_path /etc/systemd/system/varnox.service
    expect_not_contains "$(sb_log)" "Exec(make)"
    expect_not_started
}

# A directory with content where the start script belongs: the script cannot be written.
block_start_script()
{
    mkdir -p /usr/lib/varnox/runcapi.rc/keep
}

test_unwritable_start_script_fails_but_build_and_registration_run()
{
    sb_driver_machine
    block_start_script
    sb_run_setup "" -s -c
    expect_rc 6
    expect_contains "$SB_OUT" "$PostInstallFailed"
    expect_contains "$(sb_log)" "Failed to create script /usr/lib/varnox/runcapi.rc"
    expect_file /usr/lib/varnox/driver/tavik.o
    expect_file /etc/systemd/system/varnox.service
    expect_contains "$(sb_log)" "Exec(/usr/lib/varnox/runcapi.rc start)"
}

test_unwritable_start_script_fails_without_the_driver_too()
{
    sb_uname "$REL" x86_64 # no kernel tree: the driver is left out
    sb_driver_package
    block_start_script
    sb_run_setup "" -s -f -c
    expect_rc 6
    expect_contains "$SB_OUT" "$PostInstallFailed"
    expect_not_contains "$(sb_log)" "Exec(make)"
}

test_unit_is_written_even_when_systemctl_fails()
{
    sb_driver_machine
    sb_stub_exit systemctl 1
    sb_run_setup "" -s -c
    expect_rc 0
    expect_eq "systemctl enable varnox" "$(sb_calls systemctl)" "systemctl calls"
    expect_no_path /etc/init.d/varnox
    expect_eq "" "$(sb_calls insserv)$(sb_calls 'update-rc.d varnox defaults')" "init registration"
    expect_started_once
}

# Debian's sysvinit keeps masks in /etc/systemd/system but has no systemctl: a unit there would
# be enabled by nothing, so the init script is written and registered instead.
test_unit_directory_without_systemctl_takes_the_init_script()
{
    sb_driver_machine
    sb_stub_exit insserv 0
    sb_use_real systemctl
    rm -f /usr/bin/systemctl /bin/systemctl
    sb_run_setup "" -s -c
    expect_rc 0
    expect_no_path /etc/systemd/system/varnox.service
    cmp "$DATA/varnox.init" /etc/init.d/varnox || fail "init script differs"
    expect_eq "insserv varnox" "$(sb_calls insserv)" "insserv"
    expect_not_contains "$(sb_log)" "Exec(systemctl"
    expect_started_once
}

test_without_unit_directory_insserv_registers()
{
    sb_driver_machine
    without_systemd 0 0
    sb_run_setup "" -s -c
    expect_rc 0
    cmp "$DATA/varnox.init" /etc/init.d/varnox || fail "init script differs"
    expect_eq "insserv varnox" "$(sb_calls insserv)" "insserv"
    expect_eq "" "$(sb_calls 'update-rc.d varnox defaults')" "update-rc.d after insserv"
    expect_contains "$(sb_log)" "'insserv varnox' successful"
    expect_eq "" "$(rc_links)" "rc links"
    expect_started_once
}

test_failing_insserv_falls_back_to_update_rc_d()
{
    sb_driver_machine
    without_systemd 1
    sb_use_real update-rc.d
    rm -f /etc/insserv.conf # as Debian installs it: update-rc.d links by itself, not via insserv
    sb_run_setup "" -s -c
    expect_rc 0
    expect_contains "$(sb_log)" "'update-rc.d varnox defaults' successful"
    expect_link /etc/rc2.d/S01varnox ../init.d/varnox
    expect_link /etc/rc0.d/K01varnox ../init.d/varnox
    expect_started_once
}

test_failing_tools_make_the_seven_rc_links()
{
    sb_driver_machine
    without_systemd 1 1
    sb_run_setup "" -s -c
    expect_rc 0
    expect_eq "/etc/rc0.d/K21varnox -> /etc/init.d/varnox
/etc/rc1.d/K21varnox -> /etc/init.d/varnox
/etc/rc2.d/S19varnox -> /etc/init.d/varnox
/etc/rc3.d/S19varnox -> /etc/init.d/varnox
/etc/rc4.d/K21varnox -> /etc/init.d/varnox
/etc/rc5.d/S19varnox -> /etc/init.d/varnox
/etc/rc6.d/K21varnox -> /etc/init.d/varnox" "$(rc_links)" "rc links"
    expect_not_contains "$(sb_log)" "successful"
    expect_no_path /etc/inittab
    expect_started_once
}

test_inittab_entry_goes_above_the_end_comment()
{
    sb_driver_machine
    without_systemd 1 1
    rm -rf /etc/rc0.d
    printf 'id:2:initdefault:\r\n# End of /etc/inittab\r\n' >/etc/inittab
    chmod 600 /etc/inittab
    sb_run_setup "" -s -c
    expect_rc 0
    printf 'id:2:initdefault:\r\ncp:0123456S:wait:/etc/init.d/varnox\n# End of /etc/inittab\r\n' \
        >"$SB/inittab"
    cmp "$SB/inittab" /etc/inittab || fail "inittab: $(od -c /etc/inittab)"
    expect_eq 600 "$(stat -c %a /etc/inittab)" "inittab mode"
    expect_eq "" "$(ls /etc | grep '^inittab.')" "temporary files"
    expect_eq "" "$(rc_links)" "rc links"
    expect_started_once
}

test_inittab_without_anchor_or_final_line_feed_gets_a_last_line()
{
    sb_driver_machine
    without_systemd 1 1
    rm -rf /etc/rc0.d
    printf 'id:2:initdefault:\n# END OF /etc/inittab' >/etc/inittab
    sb_run_setup "" -s -c
    expect_rc 0
    printf 'id:2:initdefault:\n# END OF /etc/inittab\ncp:0123456S:wait:/etc/init.d/varnox\n' \
        >"$SB/inittab"
    cmp "$SB/inittab" /etc/inittab || fail "inittab: $(od -c /etc/inittab)"
    expect_started_once
}

# A driver that nothing starts at boot is not installed: the run fails and the log says why.
test_no_mechanism_registers_and_starts_nothing()
{
    sb_driver_machine
    without_systemd 1 1
    rm -rf /etc/rc0.d /etc/inittab
    sb_run_setup "" -s -c
    expect_rc 6
    expect_contains "$SB_OUT" "$PostInstallFailed"
    expect_contains "$(sb_log)" ": Couldn't register /etc/init.d/varnox"
    expect_file /etc/init.d/varnox
    expect_file /usr/lib/varnox/driver/tavik.o
    expect_not_started
}

test_without_init_d_the_rc_d_script_is_used_everywhere()
{
    sb_driver_machine
    without_systemd 1 1
    rm -rf /etc/init.d
    mkdir -p /etc/rc.d
    sb_run_setup "" -s -c
    expect_rc 0
    cmp "$DATA/varnox.init" /etc/rc.d/varnox || fail "init script differs"
    expect_link /etc/rc2.d/S19varnox /etc/rc.d/varnox
    expect_link /etc/rc6.d/K21varnox /etc/rc.d/varnox
    expect_started_once
}

test_without_any_init_directory_nothing_is_registered()
{
    sb_driver_machine
    without_systemd 0 0
    rm -rf /etc/init.d /etc/rc.d
    sb_run_setup "" -s -c
    expect_rc 6
    expect_contains "$SB_OUT" "$PostInstallFailed"
    expect_contains "$(sb_log)" "don't know where to create varnox script"
    expect_eq "" "$(sb_calls insserv)" "insserv"
    expect_eq "" "$(rc_links)" "rc links"
    expect_not_started
}
