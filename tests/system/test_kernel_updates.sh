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
HookLog=/var/log/varnox/kernel-updates.log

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
    expect_contains "$StartScript" $'\t\telif /sbin/modprobe tavik; then'
    expect_eq "$REL" "$(cat /usr/lib/varnox/driver/release)" "the kernel the own build is for"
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
    # The re-install takes only the running kernel's module off first: it builds that one anew.
    expect_eq "dkms remove varnox/$Version -k $REL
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
    expect_contains "$StartScript" 'elif [ -f /usr/lib/varnox/kernel-builds/$release/driver/tavik.o ]; then'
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
    # Built again (a kernel package installed anew) where the build now fails: the earlier build
    # stays as it was.
    local module=/usr/lib/varnox/kernel-builds/$new/driver/tavik.o
    cp "$module" "$SB/earlier.o"
    printf 'modules:\n\t@exit 2\n' >"/usr/lib/modules/$new/build/Makefile"
    sb_run "$HeaderHook" "<closed>" "$new"
    expect_rc 0
    expect_eq "varnox: kernel $new: the driver's build failed (make returned 2); see $HookLog; its earlier driver is kept" \
        "$(cat "$SB_ERR")" "the hook's line"
    cmp -s "$SB/earlier.o" "$module" || fail "the earlier build for $new is not there as it was"
    expect_contains "$HookLog" "the earlier build for kernel $new is kept"
    expect_no_path /usr/lib/varnox/kernel-builds/.held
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
    expect_rc 1
    expect_eq "" "$(sb_calls insmod)" "insmod for a kernel without a build"
    expect_eq "no driver built for kernel 4.9.0-1-amd64: install its headers" "$(cat "$SB_ERR")" \
        "the start's line"
}

# The installation's own build is loaded only on the kernel it was built for, whichever way the
# driver follows kernel updates; on any other kernel the start fails with one clear line, which
# the service manager's journal shows.
test_start_script_loads_no_module_built_for_another_kernel()
{
    local way other=4.19.0-99-amd64
    for way in true sb_dkms sb_kernel_hook_dir; do
        installed_with "$way"
        sb_module_list
        sb_systemd_running
        expect_eq "$REL" "$(cat /usr/lib/varnox/driver/release)" "release beside the own build ($way)"
        sb_uname "$other" x86_64
        : >"$SB/calls.log"
        sb_run systemctl "<closed>" start varnox
        expect_rc 1
        expect_eq failed "$(sb_unit_state)" "unit on another kernel ($way)"
        expect_eq "" "$(sb_calls insmod)" "insmod on another kernel ($way)"
        expect_contains "$SB/systemd/journal" "no driver built for kernel $other: install its headers"
        sb_uname "$REL" x86_64
        sb_run systemctl "<closed>" start varnox
        expect_rc 0
        expect_eq active "$(sb_unit_state)" "unit on the kernel built for ($way)"
        sb_run /usr/lib/varnox/uninstall "" -q
        expect_rc 0
        umount /sys/module
        rm -rf "$SB/bin/dkms" /etc/kernel /run/systemd "$SB/systemd"
        sb_write_stub systemctl
        rm -f "$SB/bin/journalctl"
    done
}

test_verify_checks_the_release_beside_the_own_build()
{
    installed_with true
    run_verify
    expect_rc 0
    echo 4.19.0-99-amd64 >/usr/lib/varnox/driver/release
    run_verify
    expect_rc 9
    expect_contains "$SB_OUT" "/usr/lib/varnox/driver/release"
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
    expect_contains "$Hook" "series='4.19.* 6.*'"
}

test_without_dkms_and_hook_directories_nothing_follows_updates()
{
    installed_with true
    expect_no_path /usr/src/varnox-$Version
    expect_no_path /usr/lib/varnox/kernels
    expect_no_path /etc/kernel/postinst.d
    expect_no_path /etc/kernel/header_postinst.d
    expect_contains "$StartScript" $'\t\t\t/sbin/insmod /usr/lib/varnox/driver/tavik.o'
    expect_eq null "$(report_value "$SB/install.json" kernel_updates)" "report"
    expect_not_contains "$(sb_log)" "dkms"
}

# The hooks run as root at every kernel install: nothing of the installing user's environment
# goes into them. A HOME with a blank and a command substitution in it is neither run nor
# followed; the hooks log to root's own place, never through a link, and say on standard error
# what became of each kernel.
test_kernel_hooks_take_nothing_from_the_installing_users_environment()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_kernel_hook_dir
    local home="$SB/home of \$(touch $SB/pwned)"
    mkdir -p "$home" /var/log/varnox /opt/victim
    echo "root:secret" >/opt/victim/shadow
    ln -s /opt/victim/shadow "$HookLog"
    HOME=$home sb_run_setup "" -q -c
    expect_rc 0
    expect_not_contains "$Hook" "$SB/home"
    expect_eq "755 0 directory" "$(LC_ALL=C stat -c '%a %u %F' /var/log/varnox)" "the hooks' log directory"
    expect_eq "640 0 regular empty file" "$(LC_ALL=C stat -c '%a %u %F' "$HookLog")" "the hooks' log"
    expect_contains /usr/lib/varnox/install-record.jsonl "\"path\":\"$HookLog\""
    run_verify
    expect_rc 0
    local new=4.19.0-99-amd64 broken=4.20.0-1-amd64 err
    sb_run "$Hook" "<closed>" "$new" "/boot/vmlinuz-$new"
    expect_rc 0
    expect_eq "varnox: kernel $new: skipped, no build tree: install the headers of $new" "$(cat "$SB_ERR")" "stderr without headers"
    sb_driver_kernel_tree "$new"
    sb_run "$HeaderHook" "<closed>" "$new"
    expect_rc 0
    expect_eq "varnox: kernel $new: built" "$(cat "$SB_ERR")" "stderr of a build"
    sb_run "$HeaderHook" "<closed>" 6.1.0-9-amd64
    expect_eq "varnox: kernel 6.1.0-9-amd64: skipped, not one of the driver's series (4.* 3.* 2.6.* 2.4.*)" \
        "$(cat "$SB_ERR")" "stderr outside the series"
    sb_driver_kernel_tree "$broken"
    printf 'modules:\n\t@exit 2\n' >"/usr/lib/modules/$broken/build/Makefile"
    sb_run "$HeaderHook" "<closed>" "$broken"
    expect_rc 0
    expect_eq "varnox: kernel $broken: the driver's build failed (make returned 2); see $HookLog" \
        "$(cat "$SB_ERR")" "stderr of a failed build"
    expect_contains "$HookLog" "make for kernel $new returned 0"
    expect_no_path "$SB/pwned"
    expect_eq "root:secret" "$(cat /opt/victim/shadow)" "the old link's target"
    # A link put in the log's place later is not written through: the lines go to stderr.
    rm "$HookLog"
    ln -s /opt/victim/shadow "$HookLog"
    sb_run "$HeaderHook" "<closed>" "$new"
    expect_rc 0
    expect_eq "root:secret" "$(cat /opt/victim/shadow)" "the link's target"
    expect_contains "$SB_ERR" "make for kernel $new returned 0"
    rm "$HookLog"
    sb_run /usr/lib/varnox/uninstall "" -q
    expect_rc 0
    expect_no_path /var/log/varnox
    expect_file /root/setup.log
}

# A package names its own kernel series; a pattern that is not fit to stand in a script is
# refused, not written into the hooks or dkms.conf.
test_a_series_unfit_for_a_script_is_refused()
{
    local updates
    for updates in sb_kernel_hook_dir sb_dkms; do
        sb_driver_machine
        mkdir -p /etc/udev/rules.d
        "$updates"
        echo '4.* $(touch${IFS}/tmp/pwned)' >"$SB/pkg/kernels"
        sb_run_setup "" -q -c
        expect_rc 6
        expect_contains "$(sb_log)" 'kernel series pattern $(touch${IFS}/tmp/pwned) is not fit for a script: refused'
        expect_no_path "$Hook"
        expect_no_path "$Sources/dkms.conf"
        rm -f "$SB/bin/dkms"
        rm -rf /etc/kernel/postinst.d
    done
}

# After the installation was removed by hand the hooks make nothing anew; a release that is no
# plain name is skipped (its rm -rf would reach outside the builds); make runs under the hook's
# time limit (a stand-in timeout says it ran out), and a timeout is a failure the hook survives.
test_kernel_hooks_are_safe_after_a_removal_by_hand_and_with_odd_releases()
{
    installed_with sb_kernel_hook_dir
    mkdir -p /opt/victim/4.19.0-99-amd64
    echo keep >/opt/victim/keep
    local release
    while IFS= read -r release; do
        sb_run "$HeaderHook" "<closed>" "$release"
        expect_rc 0
        expect_eq "varnox: kernel $release: skipped, not a name of a kernel release" "$(cat "$SB_ERR")" "stderr for [$release]"
    done <<'EOF_RELEASES'
../../../../opt/victim
4.19.0/../../../../../opt/victim
..
4.19.0-1 amd64
4.19.0-$(id)
EOF_RELEASES
    expect_file /opt/victim/keep
    expect_dir /opt/victim/4.19.0-99-amd64
    local new=4.19.0-99-amd64
    sb_driver_kernel_tree "$new"
    mv /usr/bin/timeout /usr/bin/timeout.real
    cat >/usr/bin/timeout <<EOF_STUB
#!/bin/sh
# Stand-in: for make, records the limit and the command and says the time ran out.
[ "\$2" = make ] || exec /usr/bin/timeout.real "\$@"
echo "timeout \$*" >>"$SB/calls.log"
exit 124
EOF_STUB
    chmod 755 /usr/bin/timeout
    sb_run "$HeaderHook" "<closed>" "$new"
    expect_rc 0
    expect_contains "$SB/calls.log" "timeout 1800 make -C /usr/lib/varnox/kernel-builds/$new/build"
    expect_eq "varnox: kernel $new: the driver's build took more than 1800 seconds and was stopped; see $HookLog" \
        "$(cat "$SB_ERR")" "stderr of a build that timed out"
    expect_contains "$HookLog" "make for kernel $new took more than 1800 seconds: stopped"
    expect_contains "$HeaderHook" "build_seconds=1800"
    rm -rf /usr/lib/varnox
    local hook
    for hook in "$Hook" "$HeaderHook"; do
        sb_run "$hook" "<closed>" "$new"
        expect_rc 0
        expect_eq "varnox: kernel $new: skipped, the driver's sources /usr/lib/varnox/kernel-builds/source are gone" \
            "$(cat "$SB_ERR")" "stderr of $hook after the removal"
        expect_no_path /usr/lib/varnox
    done
}

# Removal takes the DKMS trees the install record names, and without a record only a
# /usr/src/varnox-VERSION with a plain version whose dkms.conf is the installation's; an
# administrator's trees stay, and no name of a tree ever becomes more than one dkms argument.
test_only_the_installations_own_dkms_tree_is_removed()
{
    installed_with sb_dkms
    local foreign=("/usr/src/varnox-notes" "/usr/src/varnox-x -m other -v 9" "/usr/src/varnox-2.0.0") tree
    for tree in "${foreign[@]}"; do
        mkdir -p "$tree"
        echo "the administrator's" >"$tree/dkms.conf"
    done
    : >"$SB/calls.log"
    sb_run_setup "" -q -c
    expect_rc 0
    expect_eq "dkms remove varnox/$Version -k $REL" "$(sb_calls dkms | grep remove)" "dkms removals of a re-install"
    uninstall
    expect_eq "dkms remove varnox/$Version --all" "$(sb_calls dkms | grep remove | tail -n +2)" "dkms removals of the uninstall"
    expect_no_path "$Sources"
    for tree in "${foreign[@]}"; do
        expect_eq "the administrator's" "$(cat "$tree/dkms.conf")" "$tree"
    done
    # Without a record: the tree is the installation's by its dkms.conf alone.
    sb_run_setup "" -q -c
    expect_rc 0
    expect_eq "# varnox setup: the installation's own DKMS sources" "$(head -n 1 "$Sources/dkms.conf")" \
        "dkms.conf's first line"
    rm /usr/lib/varnox/install-record.jsonl
    : >"$SB/calls.log"
    uninstall
    expect_eq "dkms remove varnox/$Version --all" "$(sb_calls dkms | grep remove)" "dkms removals without a record"
    expect_no_path "$Sources"
    for tree in "${foreign[@]}"; do
        expect_eq "the administrator's" "$(cat "$tree/dkms.conf")" "$tree without a record"
        expect_contains "$(sb_log)" "left $tree: not the installation's DKMS sources"
    done
}

# dkms removed after the installation: the uninstall takes off by hand what the record says
# DKMS made for the module (the module it installed, then depmod for that kernel; its state of
# the module), logs each, and ends 0 only when they are gone.
test_uninstall_after_dkms_was_removed_leaves_nothing()
{
    installed_with sb_dkms
    expect_file "$DkmsModule"
    expect_dir "/var/lib/dkms/varnox/$Version"
    rm "$SB/bin/dkms"
    cat >"$SB/bin/depmod" <<EOF_STUB
#!/bin/sh
echo "depmod \$*" >>"$SB/calls.log"
EOF_STUB
    chmod 755 "$SB/bin/depmod"
    : >"$SB/calls.log"
    uninstall
    expect_no_path "$DkmsModule"
    expect_no_path /var/lib/dkms/varnox
    expect_no_path "$Sources"
    expect_eq "depmod -a $REL" "$(sb_calls depmod)" "depmod"
    expect_contains "$(sb_log)" "dkms is gone: removed $DkmsModule"
    expect_contains "$(sb_log)" "dkms is gone: removed /var/lib/dkms/varnox/$Version"
}

# Where the module cannot be removed (an immutable file, here a directory in its place that is
# not empty), the uninstall says so and fails.
test_uninstall_after_dkms_was_removed_fails_when_the_module_stays()
{
    installed_with sb_dkms
    rm "$SB/bin/dkms"
    rm "$DkmsModule"
    mkdir -p "$DkmsModule/held"
    sb_run /usr/lib/varnox/uninstall "" -q
    expect_rc 7
    expect_contains "$(sb_log)" "Couldn't remove $DkmsModule"
}

# The machine's kernels besides the running one: one of the series with its build tree, one
# without (its headers not installed), one outside the driver's series.
Other=4.19.0-9-amd64
NoHeaders=4.20.0-1-amd64
Outside=6.1.0-9-amd64

several_kernels()
{
    sb_driver_kernel_tree "$Other"
    sb_driver_kernel_tree "$Outside"
    mkdir -p "/usr/lib/modules/$NoHeaders/kernel"
}

# The module the way of updates built for kernel REL.
module_of()
{
    case $1 in
    sb_dkms) echo "/lib/modules/$2/updates/dkms/tavik.ko" ;;
    *) echo "/usr/lib/varnox/kernel-builds/$2/driver/tavik.o" ;;
    esac
}

report_kernels()
{
    python3 -c 'import json, sys
for k in json.load(open(sys.argv[1]))["kernels"]:
    print(k["release"], k["built"], k["signed"], k["reason"])' "$1"
}

test_every_installed_kernel_gets_its_driver()
{
    local way
    for way in sb_dkms sb_kernel_hook_dir; do
        sb_driver_machine
        mkdir -p /etc/udev/rules.d
        several_kernels
        "$way"
        LANG=en_US.UTF-8 sb_run_setup "" -s -c --report "$SB/install.json"
        expect_rc 0
        expect_eq "Driver built for kernel $REL
Driver built for kernel $Other
Driver for kernel $NoHeaders not built: no build tree; install linux-headers-$NoHeaders
Driver for kernel $Outside not built: the driver is not for this kernel series" \
            "$(grep -i 'kernel' "$SB_OUT")" "console lines ($way)"
        expect_eq "$REL True False None
$Other True False None
$NoHeaders False False build-tree-missing
$Outside False False outside-series" "$(report_kernels "$SB/install.json")" "report ($way)"
        expect_contains "$(sb_log)" "kernel $Other: driver built"
        expect_contains "$(sb_log)" "kernel $NoHeaders: driver not built, no build tree: install linux-headers-$NoHeaders"
        expect_file "$(module_of "$way" "$Other")"
        expect_no_path "$(module_of "$way" "$Outside")"
        expect_no_path "$(module_of "$way" "$NoHeaders")"
        # Booted into the other kernel, the start loads its own build.
        sb_module_list
        sb_uname "$Other" x86_64
        : >"$SB/calls.log"
        sb_run "$StartScript" "<closed>" start
        expect_rc 0
        [ -d /sys/module/tavik ] || fail "no driver loaded on $Other ($way)"
        sb_uname "$REL" x86_64
        umount /sys/module
        # The other kernel's build is in the record: --verify checks it.
        run_verify
        expect_rc 0
        rm "$(module_of "$way" "$Other")"
        run_verify
        expect_rc 9
        expect_contains "$SB_OUT" "$(module_of "$way" "$Other")"
        # A re-install builds it again; quiet, it prints nothing.
        sb_run_setup "" -q -c --report "$SB/install.json"
        expect_rc 0
        expect_eq "" "$(cat "$SB_OUT")" "quiet re-install's output ($way)"
        expect_file "$(module_of "$way" "$Other")"
        expect_eq "$Other True False None" "$(report_kernels "$SB/install.json" | sed -n 2p)" \
            "re-install's report ($way)"
        sb_run /usr/lib/varnox/uninstall "" -q
        expect_rc 0
        expect_no_path "$(module_of "$way" "$Other")"
        rm -rf "$SB/bin/dkms" /etc/kernel
    done
}

test_a_failed_build_for_another_kernel_is_told_and_the_installation_stands()
{
    local way
    for way in sb_dkms sb_kernel_hook_dir; do
        sb_driver_machine
        mkdir -p /etc/udev/rules.d
        sb_driver_kernel_tree "$Other"
        printf 'modules:\n\t@exit 2\n' >"/usr/lib/modules/$Other/build/Makefile"
        "$way"
        LANG=en_US.UTF-8 sb_run_setup "" -s -c --report "$SB/install.json"
        expect_rc 0
        expect_contains "$SB_OUT" "Driver for kernel $Other could not be built; details in $(sb_log)"
        expect_eq "$Other False False build-failed" "$(report_kernels "$SB/install.json" | sed -n 2p)" \
            "report ($way)"
        expect_contains "$(sb_log)" "kernel $Other: driver build failed"
        run_verify
        expect_rc 0
        sb_run /usr/lib/varnox/uninstall "" -q
        expect_rc 0
        rm -rf "$SB/bin/dkms" /etc/kernel
    done
}

# A given key signs the driver of every kernel with that kernel's own sign-file, before the record
# notes the module; DKMS's modules through our dkms.conf's steps, and the report says so.
test_a_given_key_signs_the_driver_for_every_kernel()
{
    local keys=/root/keys way
    for way in sb_kernel_hook_dir sb_dkms; do
        sb_driver_machine
        mkdir -p /etc/udev/rules.d
        sb_driver_kernel_tree "$Other"
        sb_sign_file_stand_in "$REL"
        sb_sign_file_stand_in "$Other"
        sb_signing_pair "$keys"
        "$way"
        : >"$SB/calls.log"
        sb_run_setup "" -q -c --report "$SB/install.json" --signing-key "$keys/key.pem" \
            --signing-cert "$keys/cert.der"
        expect_rc 0
        if [ "$way" = sb_kernel_hook_dir ]; then
            expect_eq "$REL True True None
$Other True True None" "$(report_kernels "$SB/install.json")" "report ($way)"
            sb_calls sign-file >"$SB/sign-file.calls"
            expect_contains "$SB/sign-file.calls" \
                "sign-file sha256 $keys/key.pem $keys/cert.der $(module_of "$way" "$Other")"
            expect_eq "$keys/cert.der" "$(sb_signer "$(module_of "$way" "$Other")")" \
                "signer of $Other's module"
            expect_contains "$(sb_log)" "kernel $Other: driver built and signed"
        else # through the steps of our dkms.conf
            expect_eq "$REL True True None
$Other True True None" "$(report_kernels "$SB/install.json")" "report ($way)"
            expect_eq "$keys/cert.der" "$(sb_signer "$(module_of "$way" "$Other")")" \
                "signer of $Other's module"
        fi
        run_verify
        expect_rc 0 # the record holds the signed modules
        sb_run /usr/lib/varnox/uninstall "" -q
        expect_rc 0
        rm -rf "$SB/bin/dkms" /etc/kernel
    done
}

# Without a way of following kernel updates the driver is built for the running kernel only.
test_without_dkms_and_hooks_only_the_running_kernel_is_built()
{
    sb_driver_machine
    several_kernels
    sb_run_setup "" -q -c --report "$SB/install.json"
    expect_rc 0
    expect_eq "$REL True False None" "$(report_kernels "$SB/install.json")" "report"
    expect_no_path /usr/lib/varnox/kernel-builds
    expect_not_contains "$(sb_log)" "kernel $Other"
}

# Installed with the way of updates $1 on a machine with the other kernel too, whose module is
# copied to $SB/earlier.ko.
installed_for_two_kernels()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_driver_kernel_tree "$Other"
    "$1"
    sb_run_setup "" -q -c
    expect_rc 0
    expect_file "$(module_of "$1" "$Other")"
    cp "$(module_of "$1" "$Other")" "$SB/earlier.ko"
}

# The installed DKMS registration made into one of an earlier version, 0.9.0, record included.
earlier_dkms_version()
{
    local old=0.9.0 digest
    digest=$(sha256sum <"$Sources/dkms.conf" | cut -d' ' -f1)
    mv "$Sources" "/usr/src/varnox-$old"
    sed -i "s|$Version|$old|g" "/usr/src/varnox-$old/dkms.conf"
    sed -i "s|$digest|$(sha256sum <"/usr/src/varnox-$old/dkms.conf" | cut -d' ' -f1)|" \
        /usr/lib/varnox/install-record.jsonl
    mv "/var/lib/dkms/varnox/$Version" "/var/lib/dkms/varnox/$old"
    ln -sfn "/usr/src/varnox-$old" "/var/lib/dkms/varnox/$old/source"
    sed -i "s|varnox-$Version|varnox-$old|g; s|/varnox/$Version/|/varnox/$old/|g" \
        /usr/lib/varnox/install-record.jsonl
}

# A re-install keeps the other kernel's earlier build where it cannot build a new one: its headers
# gone since, or its build failing now (with DKMS also after a version change). The console, the
# log and the report say so, --verify checks the kept build, and the uninstall afterwards takes
# it off with everything else.
test_a_reinstall_keeps_the_other_kernels_build_it_cannot_renew()
{
    local way case line reason
    for way in sb_kernel_hook_dir sb_dkms; do
        for case in headers-gone build-fails new-version-fails; do
            [ "$case:$way" = new-version-fails:sb_kernel_hook_dir ] && continue
            installed_for_two_kernels "$way"
            if [ "$case" = headers-gone ]; then
                rm -rf "/usr/lib/modules/$Other/build"
                line="Driver for kernel $Other not built: no build tree; install linux-headers-$Other; its earlier driver is kept"
                reason=build-tree-missing
            else
                printf 'modules:\n\t@exit 2\n' >"/usr/lib/modules/$Other/build/Makefile"
                [ "$case" = new-version-fails ] && earlier_dkms_version
                line="Driver for kernel $Other could not be built; details in $(sb_log); its earlier driver is kept"
                reason=build-failed
            fi
            LANG=en_US.UTF-8 sb_run_setup "" -s -c --report "$SB/install.json"
            expect_rc 0
            expect_contains "$SB_OUT" "$line"
            expect_eq "$Other False $reason True" "$(python3 -c 'import json, sys
for k in json.load(open(sys.argv[1]))["kernels"][1:]:
    print(k["release"], k["built"], k["reason"], k["kept"])' "$SB/install.json")" "report ($way, $case)"
            expect_contains "$(sb_log)" "kernel $Other: its earlier build of the driver is kept"
            cmp -s "$SB/earlier.ko" "$(module_of "$way" "$Other")" ||
                fail "$Other's earlier driver is not there as it was ($way, $case)"
            run_verify
            expect_rc 0
            rm "$(module_of "$way" "$Other")"
            run_verify
            expect_rc 9 # the record names the kept build
            uninstall
            expect_no_path /usr/lib/varnox
            expect_eq "" "$(ls -d /usr/src/varnox-* /var/lib/dkms/varnox/* 2>/dev/null)" \
                "DKMS's sources and state after the uninstall ($way, $case)"
            expect_eq "" "$(find /usr/lib/modules -name 'tavik*')" "modules left ($way, $case)"
            rm -rf "$SB/bin/dkms" /etc/kernel "/usr/lib/modules/$Other"
        done
    done
}

# After a version change the new version is built for the other kernel before the earlier one's
# module makes way; once no kernel keeps the earlier version, its registration and sources go.
test_a_new_version_replaces_the_other_kernels_earlier_module_once_built()
{
    installed_for_two_kernels sb_dkms
    earlier_dkms_version
    : >"$SB/calls.log"
    sb_run_setup "" -q -c --report "$SB/install.json"
    expect_rc 0
    expect_eq "dkms remove varnox/0.9.0 -k $REL
dkms add varnox/$Version
dkms build varnox/$Version -k $REL
dkms install varnox/$Version -k $REL
dkms build varnox/$Version -k $Other
dkms remove varnox/0.9.0 -k $Other
dkms install varnox/$Version -k $Other
dkms remove varnox/0.9.0 --all" "$(sb_calls dkms)" "steps of the re-install"
    expect_eq "$Other True None False" "$(python3 -c 'import json, sys
k = json.load(open(sys.argv[1]))["kernels"][1]
print(k["release"], k["built"], k["reason"], k["kept"])' "$SB/install.json")" "report"
    expect_file "/var/lib/dkms/varnox/$Version/$Other/x86_64/module/tavik.ko"
    expect_no_path /usr/src/varnox-0.9.0
    expect_no_path /var/lib/dkms/varnox/0.9.0
    run_verify
    expect_rc 0
    uninstall
    expect_eq "" "$(find /usr/lib/modules -name 'tavik*')" "modules left"
}

# A re-install that fails leaves the other kernels' builds as they were: the running kernel's
# build failing, or DKMS's registration of the same version taken back (exit 6), touches none of
# them, and the uninstall then takes them off; a failed copy rolls the whole installation back,
# theirs included.
test_a_failed_reinstall_leaves_the_other_kernels_builds_as_they_were()
{
    local way failure
    for way in sb_kernel_hook_dir sb_dkms; do
        for failure in build registration copy; do
            [ "$failure:$way" = registration:sb_kernel_hook_dir ] && continue
            installed_for_two_kernels "$way"
            if [ "$failure" != copy ]; then
                cp "/usr/lib/modules/$REL/build/Makefile" "$SB/Makefile"
                if [ "$failure" = build ]; then
                    printf 'modules:\n\t@exit 2\n' >"/usr/lib/modules/$REL/build/Makefile"
                else
                    sb_dkms_fail build
                fi
                sb_run_setup "" -q -c
                expect_rc 6
                cmp -s "$SB/earlier.ko" "$(module_of "$way" "$Other")" ||
                    fail "$Other's driver is not as it was after a failed $failure ($way)"
                cp "$SB/Makefile" "/usr/lib/modules/$REL/build/Makefile"
                rm -f "$SB/stub/dkms.fail.build"
                uninstall
            else
                sb_broken_driver_package
                sb_run_setup "" -q -c
                expect_rc 5
            fi
            expect_no_path /usr/lib/varnox
            expect_eq "" "$(find /usr/lib/modules -name 'tavik*')" "modules left ($way, $failure)"
            expect_eq "" "$(ls -d /usr/src/varnox-* /var/lib/dkms/varnox/* 2>/dev/null)" \
                "DKMS's sources and state ($way, $failure)"
            rm -rf "$SB/bin/dkms" /etc/kernel "/usr/lib/modules/$Other" "$SB/pkg"
        done
    done
}

# A stand-in sign-file in NEW's tree that refuses, as one does with a key it cannot read.
refusing_sign_file()
{
    sb_sign_file_stand_in "$1"
    printf '#!/bin/bash\necho "sign-file $*" >>"%s"\necho "sign-file: cannot read the key" >&2\nexit 1\n' \
        "$SB/calls.log" >"/usr/lib/modules/$1/build/scripts/sign-file"
}

# The hooks sign what they build with the key the installation chose, by its path (written in
# quoted, a blank in it), with the new kernel's own sign-file and the hash of its configuration,
# sha256 where it names none. A module that could not be signed is a failed build: removed, and
# the kernel's installation goes on.
test_kernel_hooks_sign_the_driver_with_the_chosen_key()
{
    local keys="/root/signing keys" new config hash signer words module
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_kernel_hook_dir
    sb_sign_file_stand_in "$REL"
    sb_signing_pair "$keys"
    sb_run_setup "" -q -c --signing-key "$keys/key.pem" --signing-cert "$keys/cert.der"
    expect_rc 0
    expect_contains "$HeaderHook" "key='$keys/key.pem'"
    expect_not_contains "$HeaderHook" "$(sed -n 2p "$keys/key.pem")"
    while IFS='|' read -r new config hash signer words; do
        module=/usr/lib/varnox/kernel-builds/$new/driver/tavik.o
        sb_driver_kernel_tree "$new"
        [ -z "$config" ] || sb_kernel_config "$new" "$config"
        case $signer in
        sign-file) sb_sign_file_stand_in "$new" ;;
        refusing) refusing_sign_file "$new" ;;
        esac
        : >"$SB/calls.log"
        sb_run "$HeaderHook" "<closed>" "$new"
        expect_rc 0
        expect_eq "varnox: kernel $new: $words" "$(cat "$SB_ERR")" "stderr for $new"
        case $signer in
        sign-file)
            expect_eq "sign-file $hash $keys/key.pem $keys/cert.der $module" \
                "$(sb_calls sign-file)" "signing for $new"
            expect_eq "$keys/cert.der" "$(sb_signer "$module")" "signer for $new"
            expect_contains "$HookLog" "the module for kernel $new is signed with $keys/cert.der" ;;
        refusing)
            expect_no_path "$module"
            expect_contains "$HookLog" "sign-file for kernel $new returned 1" ;;
        none)
            expect_no_path "$module"
            expect_contains "$HookLog" "no /lib/modules/$new/build/scripts/sign-file: the module for kernel $new is not signed" ;;
        esac
    done <<EOF_CASES
4.19.0-91-amd64|CONFIG_MODULE_SIG_HASH="sha512"|sha512|sign-file|built and signed
4.19.0-92-amd64||sha256|sign-file|built and signed
4.19.0-93-amd64||sha256|refusing|the driver's build failed: its module could not be signed; see $HookLog
4.19.0-94-amd64||sha256|none|the driver's build failed: its module could not be signed; see $HookLog
EOF_CASES
}

# Without a key the hooks build as before, and say the module stays unsigned where the installing
# kernel enforced signatures.
test_kernel_hooks_without_a_key_say_unsigned_only_where_signatures_are_enforced()
{
    local enforced new=4.19.0-99-amd64 rc words
    while read -r enforced rc words; do
        sb_driver_machine
        mkdir -p /etc/udev/rules.d
        sb_kernel_hook_dir
        [ "$enforced" = no ] || sb_kernel_enforces
        sb_run_setup "" -q -c
        expect_rc "$rc"
        sb_driver_kernel_tree "$new"
        sb_run "$HeaderHook" "<closed>" "$new"
        expect_rc 0
        expect_eq "varnox: kernel $new: $words" "$(cat "$SB_ERR")" "stderr (enforced: $enforced)"
        expect_file "/usr/lib/varnox/kernel-builds/$new/driver/tavik.o"
        sb_run /usr/lib/varnox/uninstall "" -q
        expect_rc 0
    done <<'EOF_CASES'
no 0 built
yes 14 built, not signed: no signing key was chosen
EOF_CASES
}

# A key path the hooks cannot hold on one line is refused: no hook is written and the integration
# fails. A relative one is taken from where setup was started.
test_a_key_path_unfit_for_the_hooks_is_refused()
{
    local odd="/root/odd
keys"
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_kernel_hook_dir
    sb_sign_file_stand_in "$REL"
    sb_signing_pair "$odd"
    sb_signing_pair /root/keys
    cp /root/keys/cert.der "$odd/other.der"
    local keys=("$odd/key.pem" /root/keys/key.pem) certs=(/root/keys/cert.der "$odd/other.der") i
    for i in 0 1; do # a row each: the line break in the key's path, then in the certificate's
        rm -rf /usr/lib/varnox /etc/kernel/postinst.d/varnox
        : >"$(sb_log)"
        sb_run_setup "" -q -c --signing-key "${keys[$i]}" --signing-cert "${certs[$i]}"
        expect_rc 6
        expect_contains "$(sb_log)" "is not fit for a script: refused"
        expect_no_path "$Hook"
    done
    rm -rf /usr/lib/varnox
    : >"$SB/calls.log"
    cd /root || fail "no /root"
    sb_run_setup "" -q -c --signing-key keys/key.pem --signing-cert ./keys/cert.der
    cd - >/dev/null
    expect_rc 0
    expect_contains "$Hook" "key=/root/keys/key.pem"
    expect_contains "$Hook" "cert=/root/./keys/cert.der"
    expect_eq "sign-file sha256 /root/keys/key.pem /root/./keys/cert.der /usr/lib/varnox/driver/tavik.o" \
        "$(sb_calls sign-file)" "signing with paths from where setup was started"
}

# DKMS signs every module with its own key; a key the installation chose replaces that signature
# on the modules DKMS builds for the driver, by steps of the driver's own dkms.conf (DKMS's
# settings stay as they are). The module carries one signature, the chosen key's; a module that
# could not be signed is not installed. Without a key of the installation's, dkms.conf is as ever.
test_dkms_modules_are_signed_with_the_given_key()
{
    local keys=/root/keys signatures
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    sb_dkms
    sb_sign_file_stand_in "$REL"
    sb_signing_pair "$keys"
    sb_signing_pair /var/lib/dkms && mv /var/lib/dkms/key.pem /var/lib/dkms/mok.key &&
        mv /var/lib/dkms/cert.der /var/lib/dkms/mok.pub
    sb_run_setup "" -q -c --signing-key "$keys/key.pem" --signing-cert "$keys/cert.der"
    expect_rc 0
    expect_eq "$keys/cert.der" "$(sb_signer "$DkmsModule")" "signer of DKMS's module"
    signatures=$(grep -ac -- "$SB_SIGNATURE_MARK" "$DkmsModule")
    expect_eq 1 "$signatures" "signatures on DKMS's module"
    expect_contains "$Sources/dkms.conf" "POST_BUILD=\"varnox-sign sign \${kernelver}"
    expect_not_contains "$Sources/varnox-sign" "$(sed -n 2p "$keys/key.pem")"
    expect_contains "$(sb_log)" "varnox: the module for kernel $REL is signed with $keys/cert.der"
    run_verify
    expect_rc 0
    uninstall
    expect_no_path "$Sources"

    refusing_sign_file "$REL"
    sb_run_setup "" -q -c --signing-key "$keys/key.pem" --signing-cert "$keys/cert.der"
    expect_rc 6
    expect_contains "$(sb_log)" "varnox: the module for kernel $REL could not be signed"
    expect_no_path "$DkmsModule"
    expect_contains "$(sb_log)" "DKMS registration failed; taken back"

    rm -rf /usr/lib/varnox
    sb_sign_file_stand_in "$REL"
    sb_run_setup "" -q -c
    expect_rc 0
    expect_not_contains "$Sources/dkms.conf" "POST_BUILD"
    expect_no_path "$Sources/varnox-sign"
    expect_eq /var/lib/dkms/mok.pub "$(sb_signer "$DkmsModule")" "signer without a given key"
}
