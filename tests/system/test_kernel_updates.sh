# The driver after kernel updates: its sources registered with DKMS where dkms is installed, else
# a hook in the kernel's hook directories that builds it for each new kernel; both taken off again
# by the uninstall and by the next installation.

REL=$SB_DEFAULT_RELEASE
Version=$(sed -nE 's/^project\(setup VERSION ([0-9.]+).*/\1/p' "$SETUP_SOURCE_DIR/CMakeLists.txt")
Sources=/usr/src/varnox-$Version
DkmsModule=/lib/modules/$REL/updates/dkms/tavik.ko
StartScript=/usr/lib/varnox/runcapi.rc
Hook=/etc/kernel/postinst.d/varnox
HeaderHook=/etc/kernel/header_postinst.d/varnox
HookLog=/root/setup-kernels.log

installed_with()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    "$@"
    sb_run_setup "" -q -c --report "$SB/install.json"
    expect_rc 0
}

report_value()
{
    python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))[sys.argv[2]]))' "$@"
}

run_verify()
{
    LANG=en_US.UTF-8 sb_run_setup "" --verify --report "$SB/verify.json"
}

uninstall()
{
    sb_run /usr/lib/varnox/uninstall "" -q
    expect_rc 0
}

test_dkms_registers_builds_and_installs_the_kept_sources()
{
    installed_with sb_dkms
    expect_eq "dkms add varnox/$Version
dkms build varnox/$Version -k $REL
dkms install varnox/$Version -k $REL" "$(sb_calls dkms)" "dkms steps"
    local file
    for file in linux.c linux.h tavikbase.o Makefile dkms.conf; do
        expect_file "$Sources/$file"
    done
    expect_contains "$Sources/Makefile" 'M=$(PWD)'
    expect_contains "$Sources/dkms.conf" "PACKAGE_VERSION=\"$Version\""
    expect_contains "$Sources/dkms.conf" 'BUILD_EXCLUSIVE_KERNEL="^(4\..*|3\..*|2\.6\..*|2\.4\..*)$"'
    expect_file "$DkmsModule"
    expect_contains "$StartScript" "/sbin/modprobe tavik || /sbin/insmod /usr/lib/varnox/driver/tavik.o"
    # The registration came first, so the first start already took DKMS's module.
    expect_eq "dkms install varnox/$Version -k $REL
modprobe tavik" "$(grep -E '^(dkms install|modprobe|insmod)' "$SB/calls.log")" "start after the registration"
    expect_eq '"dkms"' "$(report_value "$SB/install.json" kernel_updates)" "report"
    grep -q "\"by\":\"dkms install varnox/$Version -k $REL\"" /usr/lib/varnox/install-record.jsonl ||
        fail "the record does not note the installed module"
    run_verify
    expect_rc 0
    # Where modprobe finds no module, the start script falls back to the one the installer built.
    sb_stub_exit modprobe 1
    : >"$SB/calls.log"
    sb_run "$StartScript" "<closed>" start
    expect_rc 0
    expect_eq "insmod /usr/lib/varnox/driver/tavik.o" "$(sb_calls insmod)" "fallback"
    rm "$DkmsModule"
    run_verify
    expect_rc 9
    expect_contains "$SB_OUT" "MISSING $DkmsModule (DKMS registration)"
    expect_contains "$SB/verify.json" '"role": "DKMS registration"'
}

test_dkms_registration_is_removed_by_uninstall_and_reinstall()
{
    installed_with sb_dkms
    : >"$SB/calls.log"
    sb_run_setup "" -q -c
    expect_rc 0
    expect_eq "dkms remove varnox/$Version --all
dkms add varnox/$Version
dkms build varnox/$Version -k $REL
dkms install varnox/$Version -k $REL" "$(sb_calls dkms)" "steps of the second installation"
    : >"$SB/calls.log"
    uninstall
    expect_eq "dkms remove varnox/$Version --all" "$(sb_calls dkms)" "steps of the uninstall"
    expect_no_path "$Sources"
    expect_no_path "$DkmsModule"
    expect_no_path /var/lib/dkms/varnox/$Version
}

test_failed_dkms_step_is_taken_back_and_fails_the_installation()
{
    local step
    for step in add build install; do
        sb_driver_machine
        sb_dkms
        sb_dkms_fail "$step"
        : >"$SB/calls.log"
        sb_run_setup "" -q -c
        expect_rc 6
        expect_contains "$(sb_log)" "DKMS registration failed; taken back"
        expect_eq "dkms remove varnox/$Version --all" "$(sb_calls dkms | tail -1)" "take-back after $step"
        expect_no_path "$Sources"
        expect_no_path "$DkmsModule"
        rm -f "$SB/stub/dkms.fail.$step"
    done
}

test_failed_build_registers_nothing_with_dkms()
{
    sb_driver_machine
    sb_dkms
    printf 'modules:\n\t@exit 2\n' >"/usr/lib/modules/$REL/build/Makefile"
    sb_run_setup "" -q -c
    expect_rc 6
    expect_eq "" "$(sb_calls dkms)" "dkms calls"
    expect_no_path "$Sources"
}

test_kernel_hooks_are_written_and_removed()
{
    installed_with sb_kernel_hook_dir
    local hook
    for hook in "$Hook" "$HeaderHook"; do
        expect_file "$hook"
        expect_eq 755 "$(stat -c %a "$hook")" "mode of $hook"
    done
    expect_file /usr/lib/varnox/kernel-builds/source/linux.c
    expect_contains "$StartScript" 'module=/usr/lib/varnox/kernel-builds/$(uname -r)/driver/tavik.o'
    expect_eq '"hooks"' "$(report_value "$SB/install.json" kernel_updates)" "report"
    run_verify
    expect_rc 0
    echo "exit 1" >>"$HeaderHook"
    run_verify
    expect_rc 9
    expect_contains "$SB_OUT" "CHANGED content $HeaderHook"
    uninstall
    expect_no_path "$Hook"
    expect_no_path /usr/lib/varnox
    expect_dir /etc/kernel/postinst.d
    expect_no_path /etc/kernel/header_postinst.d
}

test_kernel_hook_builds_for_a_new_kernel_of_the_series_only()
{
    installed_with sb_kernel_hook_dir
    local new=4.19.0-99-amd64
    # The image's hook runs before the headers are there; the headers' hook then builds.
    sb_run "$Hook" "<closed>" "$new" "/boot/vmlinuz-$new"
    expect_rc 0
    expect_no_path "/usr/lib/varnox/kernel-builds/$new/driver/tavik.o"
    expect_contains "$HookLog" "no build tree /lib/modules/$new/build (yet): not built"
    sb_driver_kernel_tree "$new"
    sb_run "$HeaderHook" "<closed>" "$new"
    expect_rc 0
    expect_file "/usr/lib/varnox/kernel-builds/$new/driver/tavik.o"
    expect_contains "$HookLog" "make for kernel $new returned 0"
    expect_contains "$SB/calls.log" "kbuild modules M=/usr/lib/varnox/kernel-builds/$new/build"
    sb_driver_kernel_tree 6.1.0-9-amd64
    sb_run "$HeaderHook" "<closed>" 6.1.0-9-amd64
    expect_rc 0
    expect_no_path /usr/lib/varnox/kernel-builds/6.1.0-9-amd64
    expect_contains "$HookLog" \
        "kernel 6.1.0-9-amd64 is not one of the driver's series (4.* 3.* 2.6.* 2.4.*): not built"
    # A failing build does not fail the kernel's installation either.
    local broken=4.20.0-1-amd64
    sb_driver_kernel_tree "$broken"
    printf 'modules:\n\t@exit 2\n' >"/usr/lib/modules/$broken/build/Makefile"
    sb_run "$HeaderHook" "<closed>" "$broken"
    expect_rc 0
    expect_contains "$HookLog" "make for kernel $broken returned 2"
}

test_start_script_loads_the_module_of_the_running_kernel()
{
    installed_with sb_kernel_hook_dir
    local new=4.19.0-99-amd64
    sb_driver_kernel_tree "$new"
    sb_run "$HeaderHook" "<closed>" "$new"
    sb_uname "$new" x86_64
    : >"$SB/calls.log"
    sb_run "$StartScript" "<closed>" start
    expect_rc 0
    expect_eq "insmod /usr/lib/varnox/kernel-builds/$new/driver/tavik.o" "$(sb_calls insmod)" "new kernel"
    sb_uname 4.9.0-1-amd64 x86_64
    : >"$SB/calls.log"
    sb_run "$StartScript" "<closed>" start
    expect_eq "insmod /usr/lib/varnox/driver/tavik.o" "$(sb_calls insmod)" "kernel without a build"
}

test_package_series_decide_what_the_hook_and_dkms_build()
{
    sb_driver_machine
    echo "4.19.* 6.*" >"$SB/pkg/kernels"
    sb_dkms
    sb_run_setup "" -q -c
    expect_rc 0
    expect_contains "$Sources/dkms.conf" 'BUILD_EXCLUSIVE_KERNEL="^(4\.19\..*|6\..*)$"'
    uninstall
    rm "$SB/bin/dkms"
    sb_kernel_hook_dir
    sb_run_setup "" -q -c
    expect_rc 0
    expect_contains "$Hook" '4.19.*|6.*) ;;'
    expect_contains "$Hook" "(4.19.* 6.*)"
}

test_without_dkms_and_hook_directories_nothing_follows_updates()
{
    installed_with true
    expect_no_path /usr/src/varnox-$Version
    expect_no_path /usr/lib/varnox/kernels
    expect_no_path /etc/kernel/postinst.d
    expect_no_path /etc/kernel/header_postinst.d
    expect_contains "$StartScript" $'\tstart) /sbin/insmod /usr/lib/varnox/driver/tavik.o'
    expect_eq null "$(report_value "$SB/install.json" kernel_updates)" "report"
    expect_not_contains "$(sb_log)" "dkms"
}
