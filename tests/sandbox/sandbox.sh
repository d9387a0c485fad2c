# The test sandbox: a private mount and PID namespace with overlays over the system trees, so a
# test can install, register and remove for real while the machine itself never changes.
# tests/sandbox/run.sh sources this file and the case script, calls sb_enter, the case, sb_leave.
#
# Each tree's changes go to a tmpfs of SB_LAYER_SIZE (default 1 GiB; "disk": into $SB), so that
# the free space a program sees there is the same on every machine. The tmpfs layers end with the
# case: a failed case's kept sandbox holds its logs and files, not its layers.
#
# Inside a test:
#   $SB                     the sandbox directory (made under /tmp, reached at /srv, not overlaid,
#                           not shielded by a preview); $SB/calls.log records
#                           every call of a stand-in ("name args...")
#   sb_uname REL MACHINE    what the stand-in uname answers to -r and -m (default 4.19.0-6-amd64 x86_64)
#   sb_uname_fail           uname -r and -m fail
#   sb_wait_until COMMAND...  waits until COMMAND succeeds; returns 1 after a minute (wait.sh)
#   sb_wait_file PATH       waits until PATH exists; fails after that minute
#   sb_uname_delay SECONDS  uname -r takes that long to answer (and leaves $SB/stub/uname.asked)
#   sb_stub_exit NAME CODE  exit status of the stand-in NAME (one of SB_STUBS); default 0
#   sb_use_real NAME        take the system's own program instead of the stand-in (one of
#                           SB_TOOL_STUBS but udevadm; Debian has no insserv by default and no
#                           system udevcontrol: then the command is missing, as there)
#   sb_kernel_tree REL      a kernel build tree /lib/modules/REL/build/include
#   sb_package [DIR [ZIP]]  a package directory (default $SB/pkg): setup, de/ and en/ catalogs,
#                           ZIP as data.zip when given
#   sb_begin                from here on every change to the system trees is recorded
#   sb_changes              the recorded changes, sorted, one line per path:
#                             "+ PATH KIND [MODE] [-> TARGET]"  added
#                             "~ PATH KIND [MODE] [-> TARGET]"  changed (kind, mode, content, target)
#                             "- PATH"                          removed
#   sb_run PROGRAM STDIN ARGS...   runs PROGRAM with STDIN as its input (the literal <closed> closes
#                           standard input); sets SB_RC and the files $SB_OUT and $SB_ERR
#   sb_run_setup STDIN ARGS...     sb_run with $SB/pkg/setup
#   sb_log                  the path of setup.log ($HOME/setup.log)
#   sb_note TEXT            prints TEXT and has run.sh show it under the case's result, also when
#                           the case passes (timings a test measures)
#   expect_eq WANT GOT [WHAT], expect_rc CODE, expect_contains FILE TEXT, expect_not_contains FILE TEXT,
#   expect_file PATH, expect_dir PATH, expect_no_path PATH, expect_link PATH TARGET, fail MESSAGE
#
# The places invariant: every path that a run of the program changes lies in SB_PROGRAM_PLACES.
# sb_run checks the changes of each run it makes; after sb_begin, sb_leave checks every change
# recorded since. A test that starts the program itself brackets it with sb_watch_start and
# sb_watch_stop (the latter fails on a change outside the places); sb_outside_places prints the
# offending paths of a change list without failing. SB_EXTRA_PLACES (patterns) widens the list
# for a test that means the program to write somewhere else (an entry for the working directory).
set -u

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

SB_TREES="etc usr boot var root home opt dev run" # /var/run and /var/lock are links into /run
# The stand-ins besides uname. Each records its calls in $SB/calls.log ("name args...") and exits
# with the status sb_stub_exit gave it (default 0). The registration and udev tools stand in
# wholly (a real udevadm would reach the machine's running udev), and a test may take the
# machine's own instead (sb_use_real: udevcontrol is then missing, as on every current system); mount and umount stand in only for the
# driver's capifs and pass every other call on; insmod, rmmod and modprobe replace /usr/sbin's, so that no
# module ever reaches the kernel.
SB_TOOL_STUBS="systemctl insserv update-rc.d udevcontrol udevadm"
SB_MOUNT_STUBS="mount umount"
SB_MODULE_STUBS="insmod rmmod modprobe"
SB_STUBS="$SB_TOOL_STUBS $SB_MOUNT_STUBS $SB_MODULE_STUBS"
SB_LAYER_SIZE=${SB_LAYER_SIZE:-1g} # tmpfs size of each tree's layer, or "disk"
SB_LOCK_DIR=/run/varnox-setup
SB_LOCK_NAME=varnox-setup.lock
SB_DEFAULT_RELEASE=4.19.0-6-amd64
SB_DEFAULT_MACHINE=x86_64
# The tests also run in an i386 userland (scripts/i386-root): its own library directory, and the system
# call numbers /proc/PID/syscall shows for its programs (414: the ppoll with 64-bit times).
SB_LIB_DIR=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
if [ "$(getconf LONG_BIT)" = 32 ]; then
    SB_NR_READ=3 SB_NR_WRITE=4 SB_NR_OPENAT=295 SB_NR_PPOLL="309 414"
else
    SB_NR_READ=0 SB_NR_WRITE=1 SB_NR_OPENAT=257 SB_NR_PPOLL=271
fi
export SB_NR_WRITE SB_NR_OPENAT # for the helpers written in Python

# Where a run may change anything (bash patterns; * also matches "/"): the installation, its
# registration as written by the program or by the real systemctl, update-rc.d and insserv, the
# device nodes, the library, header and tool links, the kernel header copies, the log.
SB_PROGRAM_PLACES=(
    /usr/lib/varnox /usr/lib/varnox/*
    /etc/.varnox.config
    /etc/systemd/system/varnox.service
    /etc/systemd/system/*.wants /etc/systemd/system/*.wants/varnox.service
    /etc/init.d/varnox /etc/rc.d/varnox /etc/init.d/runcapi.rc /etc/rc.d/runcapi.rc
    /etc/init.d/.depend.* /etc/rc[0-6S].d/[SK][0-9][0-9]varnox
    /etc/inittab
    /etc/udev/rules.d/10-varnox.rules
    /usr/include/capi*.h
    /usr/lib/libcapi* /usr/lib32/libcapi* /usr/lib64/libcapi*
    /usr/bin/quorvel /usr/bin/marvek /usr/local/bin/quorvel /usr/local/bin/marvek
    /usr/lib/modules/*/build/include/linux/autoconf.h /usr/lib/modules/*/build/include/linux/version.h
    /dev/capi /dev/capi/* /dev/capi20
    "$SB_LOCK_DIR" "$SB_LOCK_DIR/*" "$SB_LOCK_DIR.aside.*" # root's alone: all in it is the runs'
    /usr/src/varnox-* /usr/src/varnox-*/* /var/lib/dkms /var/lib/dkms/*
    /usr/lib/modules/*/updates /usr/lib/modules/*/updates/*
    /etc/kernel/postinst.d/varnox /etc/kernel/header_postinst.d /etc/kernel/header_postinst.d/varnox
    /var/log/varnox /var/log/varnox/*
    /root/setup-kernels.log # where the hooks of earlier versions logged
)

# Ends the case. SB_FAILURE names a file that gets the message too, for a caller that reads it.
fail()
{
    echo "FAILED: $*" >&2
    [ -z "${SB_FAILURE:-}" ] || printf '%s\n' "$*" >>"$SB_FAILURE"
    [ -n "${SB_OUT:-}" ] && [ -f "$SB_OUT" ] && { echo "--- stdout of the last run:"; cat "$SB_OUT"; } >&2
    [ -n "${SB_ERR:-}" ] && [ -s "$SB_ERR" ] && { echo "--- stderr of the last run:"; cat "$SB_ERR"; } >&2
    exit 1
}

expect_eq()
{
    [ "$1" == "$2" ] || fail "${3:-value}: expected [$1], got [$2]"
}

expect_rc()
{
    [ "${SB_RC:-}" == "$1" ] || fail "exit code: expected $1, got ${SB_RC:-none}"
}

expect_contains()
{
    grep -qF -- "$2" "$1" || fail "$1 does not contain [$2]"
}

expect_not_contains()
{
    ! grep -qF -- "$2" "$1" || fail "$1 contains [$2]"
}

expect_file()
{
    [ -f "$1" ] || fail "no file $1"
}

expect_dir()
{
    [ -d "$1" ] || fail "no directory $1"
}

expect_no_path()
{
    [ ! -e "$1" ] && [ ! -L "$1" ] || fail "$1 exists"
}

expect_link()
{
    [ -L "$1" ] || fail "$1 is not a symbolic link"
    expect_eq "$2" "$(readlink "$1")" "target of $1"
}

# Overlays every system tree; the upper directories live below $SB, outside the overlaid trees,
# each on a file system of its own of SB_LAYER_SIZE.
sb_mount_layer()
{
    local layer=$1 tree
    for tree in $SB_TREES; do
        [ -d "/$tree" ] || continue
        sb_layer_store "$SB/$layer/$tree"
        mkdir -p "$SB/$layer/$tree/upper" "$SB/$layer/$tree/work"
        mount -t overlay overlay \
            -o "lowerdir=/$tree,upperdir=$SB/$layer/$tree/upper,workdir=$SB/$layer/$tree/work" \
            "/$tree" || fail "cannot overlay /$tree"
    done
}

# A tree's free space is its upper layer's: on a tmpfs of fixed size it is the same on every
# machine, whatever else writes to the disk meanwhile. "disk" keeps the layer in $SB itself (for
# runs that write more than memory should hold).
sb_layer_store()
{
    mkdir -p "$1"
    [ "$SB_LAYER_SIZE" == disk ] ||
        mount -t tmpfs -o "size=$SB_LAYER_SIZE,mode=755" tmpfs "$1" || fail "cannot mount a layer on $1"
}

# Refuses to go on unless this is a namespace of our own with every tree overlaid.
sb_check_isolated()
{
    [ -n "${SB_HOST_MNTNS:-}" ] || fail "SB_HOST_MNTNS unset: not started by run.sh"
    [ "$(readlink /proc/self/ns/mnt)" != "$SB_HOST_MNTNS" ] || fail "not in a private mount namespace"
    local tree
    for tree in $SB_TREES; do
        [ -d "/$tree" ] || continue
        [ "$(findmnt -n -o FSTYPE --target "/$tree" | tail -n 1)" == overlay ] ||
            fail "/$tree is not overlaid; refusing to run"
    done
}

sb_write_stub()
{
    local name=$1
    cat >"$SB/bin/$name" <<EOF
#!/bin/bash
# Stand-in for $name: records its call and exits as the test chose.
echo "$name \$*" >>"$SB/calls.log"
exit \$(cat "$SB/stub/$name.exit" 2>/dev/null || echo 0)
EOF
    chmod 755 "$SB/bin/$name"
}

sb_write_uname()
{
    cat >"$SB/bin/uname" <<EOF
#!/bin/bash
# Stand-in for uname: answers -r and -m as the test chose, everything else as the real one.
case "\$*" in
-r) : >"$SB/stub/uname.asked"
    sleep "\$(cat "$SB/stub/uname.delay" 2>/dev/null || echo 0)"
    [ -e "$SB/stub/uname.fail" ] && exit 1; cat "$SB/stub/uname.r" ;;
-m) [ -e "$SB/stub/uname.fail" ] && exit 1; cat "$SB/stub/uname.m" ;;
*) exec /usr/bin/uname "\$@" ;;
esac
EOF
    chmod 755 "$SB/bin/uname"
}

# mount and umount pass everything through except what concerns the driver's capifs.
sb_write_mount_stub()
{
    local name=$1
    cat >"$SB/bin/$name" <<EOF
#!/bin/bash
# Stand-in for $name: records capifs requests, leaves every other call to the real program.
case "\$*" in
*capi*) echo "$name \$*" >>"$SB/calls.log"
        exit \$(cat "$SB/stub/$name.exit" 2>/dev/null || echo 0) ;;
*) exec /usr/bin/$name "\$@" ;;
esac
EOF
    chmod 755 "$SB/bin/$name"
}

# Module loading never reaches the kernel: /sbin/insmod, rmmod and modprobe only record.
sb_write_module_stubs()
{
    local name
    for name in $SB_MODULE_STUBS; do
        rm -f "/usr/sbin/$name"
        cat >"/usr/sbin/$name" <<EOF
#!/bin/bash
# Stand-in for $name inside the test sandbox.
echo "$name \$*" >>"$SB/calls.log"
exit \$(cat "$SB/stub/$name.exit" 2>/dev/null || echo 0)
EOF
        chmod 755 "/usr/sbin/$name"
    done
}

# GTK is invisible unless a test provides it.
sb_hide_gtk()
{
    rm -f /usr/lib/x86_64-linux-gnu/libgtk-x11-2.0.so* /usr/lib/x86_64-linux-gnu/libgtk-1.2.so* \
        /usr/lib/i386-linux-gnu/libgtk-x11-2.0.so* /usr/lib/i386-linux-gnu/libgtk-1.2.so* \
        /usr/lib/libgtk-x11-2.0.so* /usr/lib/libgtk-1.2.so*
    ldconfig
}

# The kernel's hook directories and a machine's own dkms are invisible unless a test provides
# them (sb_kernel_hook_dir, sb_dkms): without them the driver is built for the running kernel only.
sb_hide_kernel_updates()
{
    rm -rf /etc/kernel/postinst.d /etc/kernel/header_postinst.d
    rm -f /usr/sbin/dkms /usr/bin/dkms
}

# A read-only view of the machine's own trees, below the base layer: what a copied-up
# directory was before the sandbox.
sb_keep_host_view()
{
    local tree
    for tree in $SB_TREES; do
        [ -d "/$tree" ] || continue
        mkdir -p "$SB/host/$tree"
        mount --bind "/$tree" "$SB/host/$tree" && mount -o remount,bind,ro "$SB/host/$tree" ||
            fail "cannot keep the view of the host's /$tree"
    done
}

# A preview shields /tmp as well, where run.sh made the sandbox: the sandbox's own files, which
# stand-ins and gates inside a preview write and the test reads, are reached through /srv
# instead (bound over it in this namespace only), which no preview shields.
sb_leave_tmp()
{
    [ -d /srv ] && mount --bind "$SB" /srv || fail "cannot reach the sandbox at /srv"
    export SB=/srv
}

sb_enter()
{
    sb_check_namespace_first
    sb_leave_tmp
    sb_lock_dir
    sb_keep_host_view
    sb_mount_layer base
    sb_check_isolated
    sb_lock_file
    mkdir -p "$SB/bin" "$SB/stub" "$SB/work"
    : >"$SB/calls.log"
    chmod 666 "$SB/calls.log"
    local name
    for name in $SB_TOOL_STUBS; do
        sb_write_stub "$name"
    done
    sb_write_uname
    for name in $SB_MOUNT_STUBS; do
        sb_write_mount_stub "$name"
    done
    sb_write_module_stubs
    sb_uname "$SB_DEFAULT_RELEASE" "$SB_DEFAULT_MACHINE"
    sb_hide_gtk
    # Every x86_64 system has /usr/lib64 (its loader lives there); in an i386 userland the
    # default x86_64 shape gets it here.
    mkdir -p /usr/lib64
    sb_hide_kernel_updates
    export PATH="$SB/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    export HOME=/root LANG=de_DE.UTF-8
    unset LC_ALL LC_MESSAGES LC_CTYPE LANGUAGE
    chmod 755 "$SB/bin" "$SB/stub" "$SB/work"
    local lib
    for lib in "$(dirname "$SB_LIB")"/lib_*.sh; do
        [ -f "$lib" ] && source "$lib"
    done
    cd "$SB/work" || fail "no work directory"
}

# The sandbox has a /run of its own, empty but for /run/lock: the installation's lock is taken
# where the layers see it, and a service manager running on the machine stays invisible (its
# /run/systemd/system would make the runs talk to it; sb_systemd_running stands in for one).
sb_lock_dir()
{
    mount -t tmpfs -o mode=755 sandbox-run /run || fail "cannot give the sandbox a /run"
    mkdir -m 1777 /run/lock || fail "cannot make /run/lock"
}

# The runs' lock file is there as after any earlier run since the machine started, so that the
# changes of a run are those of the installation alone; test_lock.sh removes it where it matters.
sb_lock_file()
{
    mkdir -p -m 700 "$SB_LOCK_DIR" && : >"$SB_LOCK_DIR/$SB_LOCK_NAME" &&
        chmod 600 "$SB_LOCK_DIR/$SB_LOCK_NAME" || fail "cannot make the lock file"
}

# run.sh gives the host's mount namespace; compare before mounting anything.
sb_check_namespace_first()
{
    [ -n "${SB_HOST_MNTNS:-}" ] || fail "SB_HOST_MNTNS unset: not started by run.sh"
    [ "$(readlink /proc/self/ns/mnt)" != "$SB_HOST_MNTNS" ] || fail "not in a private mount namespace"
}

sb_leave()
{
    if [ -n "${SB_RECORDING:-}" ]; then
        : >"$SB/watch.none"
        sb_upper_listing >"$SB/watch.all"
        sb_check_places "$SB/watch.none" "$SB/watch.all" "since sb_begin"
    fi
    local hook
    for hook in ${SB_LEAVE_HOOKS:-}; do
        "$hook" || return 1
    done
}

sb_uname()
{
    printf '%s\n' "$1" >"$SB/stub/uname.r"
    printf '%s\n' "$2" >"$SB/stub/uname.m"
    rm -f "$SB/stub/uname.fail"
}

sb_uname_delay()
{
    printf '%s\n' "$1" >"$SB/stub/uname.delay"
}

sb_wait_file()
{
    sb_wait_until sb_exists "$1" || fail "$1 never appeared"
}

sb_uname_fail()
{
    : >"$SB/stub/uname.fail"
}

sb_stub_exit()
{
    [[ " $SB_STUBS " == *" $1 "* ]] || fail "no stand-in named $1"
    [[ "$2" =~ ^[0-9]+$ ]] || fail "exit status of $1 is not a number: $2"
    printf '%s\n' "$2" >"$SB/stub/$1.exit"
}

sb_use_real()
{
    [[ " $SB_TOOL_STUBS " == *" $1 "* ]] || fail "$1 cannot be the real program"
    [ "$1" != udevadm ] || fail "the real udevadm would reach the machine's running udev"
    rm -f "$SB/bin/$1"
}

sb_kernel_tree()
{
    mkdir -p "/usr/lib/modules/$1/build/include"
}

sb_package()
{
    local dir=${1:-$SB/pkg} zip=${2:-}
    mkdir -p "$dir/de" "$dir/en"
    cp "$SETUP_BUILD_DIR/setup" "$dir/setup"
    cp "$SETUP_BUILD_DIR/de/setup.mo" "$dir/de/setup.mo"
    cp "$SETUP_BUILD_DIR/en/setup.mo" "$dir/en/setup.mo"
    [ -n "$zip" ] && cp "$zip" "$dir/data.zip"
    chmod -R a+rX "$dir"
}

sb_begin()
{
    local tree
    for tree in $SB_TREES; do
        [ -d "/$tree" ] || continue
        mkdir -p "$SB/before/$tree"
        mount --bind "/$tree" "$SB/before/$tree" || fail "cannot keep the view of /$tree"
    done
    sb_mount_layer run
    SB_RECORDING=1
}

# Kind, mode and link target of one path, as the change list shows them.
sb_describe()
{
    local path=$1
    if [ -L "$path" ]; then
        echo "link -> $(readlink "$path")"
    elif [ -d "$path" ]; then
        echo "dir $(stat -c %a "$path")"
    elif [ -f "$path" ]; then
        echo "file $(stat -c %a "$path")"
    elif [ -c "$path" ]; then
        echo "char $(stat -c '%a %Hr:%Lr' "$path")"
    elif [ -b "$path" ]; then
        echo "block $(stat -c '%a %Hr:%Lr' "$path")"
    elif [ -p "$path" ]; then
        echo "fifo $(stat -c %a "$path")"
    else
        echo "other"
    fi
}

sb_exists()
{
    [ -e "$1" ] || [ -L "$1" ]
}

sb_changes()
{
    [ -n "${SB_RECORDING:-}" ] || fail "sb_changes without sb_begin"
    local tree rel now before entry
    for tree in $SB_TREES; do
        [ -d "$SB/run/$tree/upper" ] || continue
        while IFS= read -r -d '' rel; do
            now=/$tree/$rel
            before=$SB/before/$tree/$rel
            if ! sb_exists "$now"; then
                sb_exists "$before" && echo "- $now"
                continue
            fi
            if ! sb_exists "$before"; then
                echo "+ $now $(sb_describe "$now")"
                continue
            fi
            if [ "$(sb_describe "$now")" != "$(sb_describe "$before")" ] ||
                { [ -f "$now" ] && [ ! -L "$now" ] && ! cmp -s "$now" "$before"; }; then
                echo "~ $now $(sb_describe "$now")"
            fi
            if [ -d "$now" ] && [ ! -L "$now" ] && [ -d "$before" ] && [ ! -L "$before" ]; then
                for entry in $(ls -A "$before"); do
                    sb_exists "$now/$entry" || echo "- $now/$entry"
                done
            fi
        done < <(cd "$SB/run/$tree/upper" && find . -mindepth 1 -printf '%P\0')
    done | LC_ALL=C sort -u
}

# SB_LAYER = the layer that takes the changes now; SB_BELOW = the view of what lies below it.
sb_top_layer()
{
    if [ -n "${SB_RECORDING:-}" ]; then
        SB_LAYER=run SB_BELOW=$SB/before
    else
        SB_LAYER=base SB_BELOW=$SB/host
    fi
}

# One record per entry of the top layer's upper directories: path, kind, mode, size, times,
# link target; NUL-terminated, so that any file name survives.
sb_upper_listing()
{
    local layer tree
    sb_top_layer
    layer=$SB_LAYER
    for tree in $SB_TREES; do
        [ -d "$SB/$layer/$tree/upper" ] || continue
        (cd "$SB/$layer/$tree/upper" &&
            find . -mindepth 1 -printf "/$tree/%P\t%y\t%m\t%s\t%T@\t%C@\t%l\0")
    done | LC_ALL=C sort -z
}

sb_in_places()
{
    local path=$1 place
    for place in "${SB_PROGRAM_PLACES[@]}" "$HOME/setup.log" /root/setup.log ${SB_EXTRA_PLACES:-}; do
        # shellcheck disable=SC2053 # the place is a pattern
        [[ $path == $place ]] && return 0
    done
    return 1
}

# The paths changed between two listings that lie outside the places. A directory counts only
# when nothing below it changed and more than its times did: a new empty one, a new mode (a
# directory copied up from below with its mode is no change).
sb_outside_places()
{
    local before=$1 after=$2 record path
    local -A changed=() oldshape=()
    sb_top_layer
    while IFS= read -r -d '' record; do
        sb_shape "$record"
        changed[${record%%$'\t'*}]=$SB_SHAPE
    done < <(LC_ALL=C comm -z -13 "$before" "$after")
    while IFS= read -r -d '' record; do
        path=${record%%$'\t'*}
        sb_shape "$record"
        oldshape[$path]=$SB_SHAPE
        [ -n "${changed[$path]+set}" ] || changed[$path]=gone
    done < <(LC_ALL=C comm -z -23 "$before" "$after")
    for path in "${!changed[@]}"; do
        if [ "${changed[$path]:0:1}" == d ]; then
            sb_has_changed_below "$path" changed && continue
            [ "${oldshape[$path]:-}" == "${changed[$path]}" ] && continue
            [ -z "${oldshape[$path]:-}" ] && [ -d "$SB_BELOW$path" ] && [ ! -L "$SB_BELOW$path" ] &&
                [ "d $(stat -c %a "$SB_BELOW$path")" == "${changed[$path]}" ] && continue
        fi
        sb_in_places "$path" || printf '%s\n' "$path"
    done | LC_ALL=C sort
}

# SB_SHAPE = kind and mode of a listing record.
sb_shape()
{
    local rest=${1#*$'\t'}
    local kind=${rest%%$'\t'*}
    rest=${rest#*$'\t'}
    SB_SHAPE="$kind ${rest%%$'\t'*}"
}

sb_has_changed_below()
{
    local dir=$1 other
    local -n paths=$2
    for other in "${!paths[@]}"; do
        [[ $other == "$dir"/* ]] && return 0
    done
    return 1
}

sb_check_places()
{
    local outside
    outside=$(sb_outside_places "$1" "$2")
    [ -z "$outside" ] || fail "changed outside the program's places ($3):"$'\n'"$outside"
}

sb_watch_start()
{
    sb_upper_listing >"$SB/watch.before"
}

sb_watch_stop()
{
    sb_upper_listing >"$SB/watch.after"
    sb_check_places "$SB/watch.before" "$SB/watch.after" "${1:-the watched run}"
}

sb_run()
{
    local program=$1 input=$2
    shift 2
    sb_watch_start
    SB_OUT=$SB/out.txt
    SB_ERR=$SB/err.txt
    if [ "$input" == "<closed>" ]; then
        timeout --kill-after=5 "${SB_RUN_TIMEOUT:-180}" "$program" "$@" <&- >"$SB_OUT" 2>"$SB_ERR"
    else
        printf '%s' "$input" |
            timeout --kill-after=5 "${SB_RUN_TIMEOUT:-180}" "$program" "$@" >"$SB_OUT" 2>"$SB_ERR"
    fi
    SB_RC=$?
    sb_watch_stop "run of $program"
}

sb_run_setup()
{
    sb_run "$SB/pkg/setup" "$@"
}

sb_log()
{
    echo "$HOME/setup.log"
}

sb_note()
{
    printf '%s\n' "$*" | tee -a "$SB/notes"
}
