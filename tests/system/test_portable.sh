# The program a package ships, on a machine that has none of the libraries the build machine
# links against: no wxWidgets, no pcre2-32 or -16, no C++ runtime. The self-contained setup of the
# sample package installs, and the installed uninstall removes, and neither needs more of the
# machine than the C library.
#   SETUP_BUILD_DIR=build bash tests/sandbox/run.sh tests/system/test_portable.sh
# The program comes from the build directory $SETUP_PORTABLE_DIR (default $SETUP_BUILD_DIR/portable,
# where CTest's build.portable makes it).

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
    expect_file /usr/lib/varnox/uninstall
    expect_file /usr/lib/varnox/build/tavik.ko # the driver was built
    expect_only_c_library /usr/lib/varnox/uninstall

    sb_run /usr/lib/varnox/uninstall "<closed>" -q
    expect_rc 0
    expect_no_path /usr/lib/varnox
}

sb_sample_package_from()
{
    "$SETUP_SOURCE_DIR/scripts/make-sample-package" "$SB/pkg" "$1" >/dev/null ||
        fail "cannot build the sample package with $1"
    chmod -R a+rX "$SB/pkg"
}

test_self_contained_program_installs_and_uninstalls_without_build_libraries()
{
    install_and_uninstall "${SETUP_PORTABLE_DIR:-$SETUP_BUILD_DIR/portable}" x86_64
}
