# The sample package's driver built by the real kbuild of Debian's kernel headers: setup installs
# the package in the test sandbox as usual, and the system's make runs in a Debian root that holds
# the kernel headers, compiler and make of one release (its userland root, which
# tests/kbuild/run.sh names in SETUP_KBUILD_ROOT_SUITE), with the
# installation seen there at the same path. Start-up stays with the sandbox's stand-ins: no module
# ever reaches this machine's kernel.
# Started by tests/kbuild/run.sh, which builds the roots first: one case per suite.

# The kernel release whose headers a root holds.
kbuild_release()
{
    local releases=("$1"/lib/modules/*/build)
    [ ${#releases[@]} = 1 ] && [ -L "${releases[0]}" ] || fail "no single kernel tree in $1"
    basename "$(dirname "${releases[0]}")"
}

# The kernel tree of release in root, as this machine sees it (its link is absolute in the root).
kbuild_tree()
{
    local target
    target=$(readlink "$1/lib/modules/$2/build")
    [[ "$target" == /* ]] || target=/lib/modules/$2/$target
    echo "$1$target"
}

# make, as setup starts it, run in the root: the installation is bound to the same place there,
# and uname answers the root's release, as it would on that machine.
kbuild_make_in()
{
    local root=$1 release=$2
    mkdir -p "$root/opt/kbuild/bin" "$root/usr/lib/varnox"
    printf '#!/bin/sh\n[ "$1" = -r ] && exec echo %s\nexec /bin/uname "$@"\n' "$release" \
        >"$root/opt/kbuild/bin/uname"
    chmod 755 "$root/opt/kbuild/bin/uname"
    cat >"$SB/bin/make" <<EOF
#!/bin/bash
# Stand-in for make: the real make of $root, in the same working directory there.
mountpoint -q "$root/usr/lib/varnox" || mount --bind /usr/lib/varnox "$root/usr/lib/varnox" || exit 2
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc" || exit 2
echo "make \$*" >>"$SB/calls.log"
exec chroot "$root" /usr/bin/env -i PATH=/opt/kbuild/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \\
    LANG=C.UTF-8 /bin/sh -c 'cd "\$1" && shift && exec make "\$@"' make "\$PWD" "\$@"
EOF
    chmod 755 "$SB/bin/make"
}

# The fields of a module's .modinfo section, one "key=value" a line.
kbuild_modinfo()
{
    objcopy -O binary --only-section=.modinfo "$1" "$SB/modinfo" || fail "no .modinfo in $1"
    tr '\0' '\n' <"$SB/modinfo" | grep -v '^$'
}

kbuild_install()
{
    local suite=$1 root release module root_variable=SETUP_KBUILD_ROOT_$1
    root=${!root_variable:-}
    [ -d "$root" ] || fail "no $suite root (${root:-$root_variable unset}): tests/kbuild/run.sh makes it"
    release=$(kbuild_release "$root")
    SB_EXTRA_PLACES="$root/*" # the build's traces in the root (mount points, uname)
    sb_uname "$release" x86_64
    mkdir -p "/usr/lib/modules/$release"
    ln -s "$(kbuild_tree "$root" "$release")" "/usr/lib/modules/$release/build"
    kbuild_make_in "$root" "$release"
    bash "$SETUP_SOURCE_DIR/scripts/make-sample-package" "$SB/pkg" "$SETUP_BUILD_DIR" >/dev/null ||
        fail "cannot make the sample package"
    sb_run_setup "" -q -c
    expect_rc 0
    expect_contains "$(sb_log)" "Exec(make) returned 0:"
    expect_contains "$(sb_log)" "   make -C /lib/modules/$release/build M=/usr/lib/varnox/build modules"
    expect_contains "$(sb_log)" "MODPOST /usr/lib/varnox/build/Module.symvers" # kbuild's own pass
    module=/usr/lib/varnox/driver/tavik.o
    expect_file "$module"
    kbuild_modinfo "$module" >"$SB/modinfo.txt"
    expect_contains "$SB/modinfo.txt" "license=GPL"
    expect_contains "$SB/modinfo.txt" "name=tavik"
    grep -q "^vermagic=$release " "$SB/modinfo.txt" || fail "vermagic: $(grep vermagic "$SB/modinfo.txt")"
    # The prebuilt core is linked in; the character device is registered through the kernel.
    nm "$module" | grep -qE ' T tavik_core_start$' || fail "the prebuilt core is not in the module"
    nm "$module" | grep -qE ' U __register_chrdev$' || fail "the module registers no device"
    expect_eq "insmod $module" "$(sb_calls insmod)" "driver start"
}

test_kbuild_bookworm()
{
    kbuild_install bookworm
}

test_kbuild_trixie()
{
    kbuild_install trixie
}

test_kbuild_bullseye()
{
    kbuild_install bullseye
}
