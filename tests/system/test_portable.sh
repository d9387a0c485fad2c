# The program a package ships, on a machine that has none of the libraries the build machine
# links against: no wxWidgets, no pcre2-32 or -16, no C++ runtime. The self-contained setup of the
# sample package installs, and the installed uninstall removes, and neither needs more of the
# machine than the C library; it refuses a user who is not root; the compatibility probe linked
# like it passes. tests/roots/run_roots.py runs the same cases in real older Debian userlands.
#   SETUP_BUILD_DIR=build bash tests/sandbox/run.sh tests/system/test_portable.sh
# The program comes from the build directory $SETUP_PORTABLE_DIR (default $SETUP_BUILD_DIR/portable,
# where CTest's build.portable makes it). SETUP_SAMPLE_PACKAGE names a sample package made from
# it beforehand (on a machine that cannot make one); SETUP_EXPECT_GTK=1 says the machine has GTK 2
# installed, which the probe must then load.

# The shared objects a self-contained program may load: the C library's own.
PORTABLE_ALLOWED='linux-vdso\.so\.1|linux-gate\.so\.1|libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|ld-linux(-x86-64)?\.so\.2'

# Takes off the sandbox's /usr what a stock machine lacks. libpcre2-8 stays: the machine's own
# core tools need it (through libselinux), and a stock Debian has it.
hide_build_machine_libraries()
{
    local dir
    for dir in /usr/lib/x86_64-linux-gnu /usr/lib/i386-linux-gnu /usr/lib32 /usr/libx32 /usr/lib64 /usr/lib; do
        [ -d "$dir" ] || continue
        rm -f "$dir"/libwx_* "$dir"/libpcre2-32.* "$dir"/libpcre2-16.* "$dir"/libstdc++.so*
    done
    ldconfig
    ! ldconfig -p | grep -qE 'libwx_|libpcre2-32|libstdc\+\+' || fail "libraries still visible"
}

# Fails unless every shared object ldd lists for the program is one of the C library's.
expect_only_c_library()
{
    ldd "$1" >"$SB/ldd.txt" 2>&1 || fail "ldd $1 failed: $(cat "$SB/ldd.txt")"
    expect_not_contains "$SB/ldd.txt" "not found"
    local foreign
    foreign=$(awk '{ print $1 }' "$SB/ldd.txt" | sed 's|.*/||' | grep -vxE "$PORTABLE_ALLOWED" || true)
    expect_eq "" "$foreign" "shared objects besides the C library's"
}

# Installs the sample package with the program of build directory $1 on a machine of kind $2,
# then removes it with the installed uninstall.
install_and_uninstall()
{
    local buildDir=$1 machine=$2
    [ -x "$buildDir/setup" ] || fail "no program $buildDir/setup (build it with -DSETUP_SELF_CONTAINED=ON)"
    sb_sample_package_from "$buildDir"
    sb_uname "$SB_DEFAULT_RELEASE" "$machine"
    sb_driver_kernel_tree "$SB_DEFAULT_RELEASE"
    hide_build_machine_libraries
    expect_only_c_library "$SB/pkg/setup"

    sb_run_setup "<closed>" -q -f -c
    expect_rc 0
    expect_german_log_times
    expect_file /usr/lib/varnox/uninstall
    expect_file /usr/lib/varnox/build/tavik.ko # the driver was built
    expect_only_c_library /usr/lib/varnox/uninstall

    sb_run /usr/lib/varnox/uninstall "<closed>" -q
    expect_rc 0
    expect_no_path /usr/lib/varnox
}

# The run's log lines start with the time in the sandbox's language, German ("Fr 01 Mär 2024
# 10:20:31 UTC: ..."), never in English ("Fri Mar  1 ...").
expect_german_log_times()
{
    grep -qE '^(Mo|Di|Mi|Do|Fr|Sa|So) [0-9]{2} [^ ]+ [0-9]{4} [0-9:]{8} ' "$(sb_log)" ||
        fail "no line with a German time in $(sb_log)"
    ! grep -E '^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) ' "$(sb_log)" || fail "times in English in $(sb_log)"
}

sb_sample_package_from()
{
    if [ -n "${SETUP_SAMPLE_PACKAGE:-}" ]; then
        cp -R "$SETUP_SAMPLE_PACKAGE" "$SB/pkg" || fail "cannot copy $SETUP_SAMPLE_PACKAGE"
    else
        "$SETUP_SOURCE_DIR/scripts/make-sample-package" "$SB/pkg" "$1" >/dev/null ||
            fail "cannot build the sample package with $1"
    fi
    chmod -R a+rX "$SB/pkg"
}

portable_dir()
{
    echo "${SETUP_PORTABLE_DIR:-$SETUP_BUILD_DIR/portable}"
}

# Puts back the GTK 2 libraries the sandbox hid, from the machine's own view.
reveal_gtk2()
{
    local library found=
    for library in "$SB"/host/usr/lib/x86_64-linux-gnu/libgtk-x11-2.0.so.0*; do
        [ -e "$library" ] || continue
        cp -P "$library" /usr/lib/x86_64-linux-gnu/ || fail "cannot put back $library"
        found=1
    done
    [ -n "$found" ] || fail "SETUP_EXPECT_GTK=1, but the machine has no GTK 2"
    ldconfig
}

test_self_contained_program_installs_and_uninstalls_without_build_libraries()
{
    install_and_uninstall "$(portable_dir)" x86_64
}

test_self_contained_program_refuses_a_user_who_is_not_root()
{
    sb_sample_package_from "$(portable_dir)"
    SB_OUT=$SB/out.txt SB_ERR=$SB/err.txt
    HOME=/tmp setpriv --reuid=65534 --regid=65534 --clear-groups "$SB/pkg/setup" \
        </dev/null >"$SB_OUT" 2>"$SB_ERR"
    SB_RC=$?
    expect_rc 1
    expect_contains "$SB_OUT" "Diese Anwendung erfordert Administratorrechte."
}

# What the C library compatibility layer keeps working: the probe linked like setup says.
test_compatibility_probe_passes()
{
    local probe gtk=()
    probe=$(portable_dir)/compat_probe
    [ -x "$probe" ] || fail "no probe $probe (built with the self-contained program)"
    if [ "${SETUP_EXPECT_GTK:-0}" = 1 ]; then
        reveal_gtk2
        gtk=(--gtk)
    fi
    hide_build_machine_libraries
    expect_only_c_library "$probe"
    sb_run "$probe" "<closed>" "${gtk[@]}"
    cat "$SB_OUT"
    expect_rc 0
    expect_not_contains "$SB_OUT" "FAILED"
    expect_contains "$SB_OUT" "ok: a thrown exception was caught"
}
