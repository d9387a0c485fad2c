# Sandbox helpers for the integration and removal tests.
#   sb_driver_kernel_tree REL   a kernel build tree /lib/modules/REL/build whose Makefile target
#                               `modules` really builds $(M)/tavik.ko, or $(SUBDIRS)/tavik.ko,
#                               with the host cc and ld; from 5.3 on it refuses SUBDIRS= as kbuild
#                               does
#   sb_i386_stand_ins           stand-in cc and ld first in PATH that record their calls and build
#                               for the host where the 2.4 Makefile asks for i386
#   sb_driver_payload ZIP       a small payload: driver sources and base object, CAPI headers,
#                               32- and 64-bit libraries, the console tools and sovrand
#   sb_driver_package [ZIP]     sb_package with sb_driver_payload's archive (made when not given)
#   sb_driver_machine [REL [MACHINE]]  uname answers, sb_driver_kernel_tree and sb_driver_package
#   sb_broken_driver_package    sb_driver_package with one more entry for a target no installation has:
#                               its copy fails (exit 5)
#   sb_calls NAME               the recorded calls of stand-in NAME, one per line
#   sb_log_messages             setup.log without its time stamps
#   sb_only_changes             sb_changes without the entries every run leaves (setup.log)
#   sb_dkms                     a dkms stand-in first in PATH: records its calls; add, build,
#                               install and remove change the file system as DKMS does, the build
#                               with the dkms.conf's MAKE line against the stand-in kernel tree,
#                               signed with DKMS's own key where /var/lib/dkms/mok.key and the
#                               tree's sign-file are there, then its POST_BUILD (whose status DKMS
#                               ignores); install builds first for a kernel it was not built for,
#                               and fails when its PRE_INSTALL fails; remove takes one kernel's
#                               (-k) or all of the version's (--all)
#   sb_dkms_fail STEP           that step of the dkms stand-in (add, build, install) exits 1
#   sb_kernel_hook_dir          the kernel's postinst.d hook directory, empty
#   sb_systemd_running          systemd "runs": /run/systemd/system on the sandbox's own /run, and a
#                               systemctl stand-in that records its calls and keeps each unit's
#                               state: start runs the unit's ExecStart (waiting for a oneshot's and
#                               failing with it; a simple one's start succeeds at once, whatever
#                               the script does), stop its ExecStop while the unit is active;
#                               restart, is-active, is-failed, reset-failed; enable and disable
#                               exit as sb_stub_exit says. The scripts' output goes to a journal
#                               that a journalctl stand-in prints, with systemd's own lines, or
#                               the unit's alone for _SYSTEMD_UNIT=.
#   sb_unit_state               that stand-in's state of varnox.service: active, inactive, failed
#   sb_module_list              the sandbox's /sys/module is its own, and the insmod, modprobe and
#                               rmmod stand-ins keep /sys/module/tavik there: insmod of the loaded
#                               driver fails with "File exists", modprobe finds only a tavik.ko*
#                               below the running kernel's /lib/modules, rmmod of a driver not
#                               loaded fails

sb_driver_kernel_tree()
{
    local build=/usr/lib/modules/$1/build major minor removed=
    mkdir -p "$build/include/linux"
    echo '#define SB_KERNEL_HEADER "tree"' >"$build/include/linux/version.h"
    cp "$build/include/linux/version.h" "$build/include/linux/autoconf.h"
    IFS=.- read -r major minor _ <<<"$1.0.0"
    if [[ "$major$minor" =~ ^[0-9]+$ ]] && ((major > 5 || (major == 5 && minor >= 3))); then
        removed=yes
    fi
    cat >"$build/Makefile" <<EOF
# Stand-in for a kernel's build system: builds the external module in M (or SUBDIRS, before
# 5.3) with host tools.
SUBDIRS_REMOVED := $removed
EOF
    cat >>"$build/Makefile" <<'EOF'
ifneq ($(M),)
DIR  := $(M)
CALL := M=$(M)
else
DIR  := $(SUBDIRS)
CALL := SUBDIRS=$(SUBDIRS)
ifeq ($(SUBDIRS_REMOVED),yes)
$(error 'SUBDIRS' was removed in Linux 5.3. Use 'M=' instead.)
endif
endif

modules:
	echo "kbuild modules $(CALL)" >>"$(SB)/calls.log"
	/usr/bin/cc -D_DRV_LINUX_ -I$(CURDIR)/include -c -o $(DIR)/linux.o $(DIR)/linux.c
	/usr/bin/ld -r -o $(DIR)/tavik.ko $(DIR)/linux.o $(DIR)/tavikbase.o
EOF
}

sb_i386_stand_ins()
{
    cat >"$SB/bin/cc" <<EOF
#!/bin/bash
# Stand-in for an i386 compiler: records the call and compiles for the host.
echo "cc \$*" >>"$SB/calls.log"
args=()
for arg in "\$@"; do [ "\$arg" = -march=i386 ] || args+=("\$arg"); done
exec /usr/bin/cc "\${args[@]}"
EOF
    cat >"$SB/bin/ld" <<EOF
#!/bin/bash
# Stand-in for an i386 linker: records the call and links for the host.
echo "ld \$*" >>"$SB/calls.log"
args=()
for arg in "\$@"; do
    case "\$arg" in -nostartfiles|-nodefaultlibs) ;; *) args+=("\$arg") ;; esac
done
exec /usr/bin/ld "\${args[@]}"
EOF
    chmod 755 "$SB/bin/cc" "$SB/bin/ld"
}

# One payload file: its entry name and content.
sb_payload_file()
{
    mkdir -p "$(dirname "$SB/payload/$1")"
    printf '%s\n' "$2" >"$SB/payload/$1"
    chmod "${3:-644}" "$SB/payload/$1"
}

sb_driver_payload()
{
    local zip=$1 tool
    rm -rf "$SB/payload"
    sb_payload_file 4/1/0/linux.h '#define SB_DRIVER_NAME "tavik"'
    sb_payload_file 4/1/0/linux.c '#include "linux.h"
#include <linux/version.h>
#ifndef _DRV_LINUX_
#error built without the driver define
#endif
int tavik_base(void);
int tavik_init(void) { return tavik_base(); }'
    echo 'int tavik_base(void) { return 0; }' >"$SB/tavikbase.c"
    /usr/bin/cc -c -o "$SB/payload/4/1/0/tavikbase.o" "$SB/tavikbase.c" || fail "no tavikbase.o"
    sb_payload_file 4/1/0/capi20.h '/* CAPI 2.0 interface of the package */'
    sb_payload_file 4/1/0/capiutil.h '/* CAPI helpers of the package */'
    sb_payload_file 1/1/0/libcapi20.so.2 'package library 2 (32 bit)' 755
    sb_payload_file 1/1/0/libcapi20.so.3 'package library 3 (32 bit)' 755
    sb_payload_file 1/1/2/libcapi20_64.so.2 'package library 2 (64 bit)' 755
    sb_payload_file 1/1/2/libcapi20_64.so.3 'package library 3 (64 bit)' 755
    sb_payload_file 1/1/0/sovrand "#!/bin/sh
echo \"sovrand \$*\" >>$SB/calls.log" 755
    sb_payload_file 2/1/0/liesmich.txt 'Treiberhinweise'
    sb_payload_file 3/1/0/readme.txt 'driver notes'
    for tool in quorvel marvek; do
        sb_payload_file "1/2/0/$tool" "#!/bin/sh
echo $tool" 755
    done
    rm -f "$zip"
    (cd "$SB/payload" && zip -q -r -D "$zip" .) || fail "cannot make $zip"
}

# The driver payload of sb_driver_payload with one more file, for the working directory (target
# index 0): a payload that writes outside the installer's own places too.
sb_driver_payload_with_notes()
{
    local zip=$1
    sb_driver_payload "$zip"
    sb_payload_file 0/1/0/notes.txt 'notes for the working directory'
    rm -f "$zip"
    (cd "$SB/payload" && zip -q -r -D "$zip" .) || fail "cannot make the archive"
}

sb_driver_package()
{
    local zip=${1:-$SB/data.zip}
    [ -f "$zip" ] || sb_driver_payload "$zip"
    sb_package "$SB/pkg" "$zip"
}

# The driver package with one more entry, for a target no installation has: its copy fails.
sb_broken_driver_package()
{
    sb_driver_payload "$SB/broken.zip"
    mkdir -p "$SB/payload/9/1/0"
    echo broken >"$SB/payload/9/1/0/stray"
    (cd "$SB/payload" && zip -q "$SB/broken.zip" 9/1/0/stray) || fail "cannot extend the archive"
    sb_package "$SB/pkg" "$SB/broken.zip"
}

sb_driver_machine()
{
    sb_uname "${1:-$SB_DEFAULT_RELEASE}" "${2:-x86_64}"
    sb_driver_kernel_tree "${1:-$SB_DEFAULT_RELEASE}"
    sb_driver_package
}

sb_calls()
{
    grep -E "^$1( |$)" "$SB/calls.log"
}

sb_log_messages()
{
    sed -E 's/^.*[0-9]{2}:[0-9]{2}:[0-9]{2}[^:]*: //' "$(sb_log)"
}

sb_only_changes()
{
    sb_changes | grep -v -x -F "+ /root/setup.log file 644"
}

sb_dkms()
{
    cat >"$SB/bin/dkms" <<EOF
#!/bin/bash
# Stand-in for dkms: records its call and does to the file system what DKMS does.
echo "dkms \$*" >>"$SB/calls.log"
[ -e "$SB/stub/dkms.fail.\$1" ] && { echo "dkms stand-in: \$1 fails"; exit 1; }
EOF
    cat >>"$SB/bin/dkms" <<'EOF'
step=$1 name=${2%%/*} version=${2#*/} kernel=$(uname -r) all=
shift 2
while [ $# -gt 0 ]; do
    case $1 in -k) kernel=$2; shift 2 ;; --all) all=yes; shift ;; *) shift ;; esac
done
state=/var/lib/dkms/$name/$version source=/usr/src/$name-$version arch=x86_64
read_conf()
{
    local kernelver=$kernel kernel_source_dir=/lib/modules/$kernel/build dkms_tree=/var/lib/dkms
    source "$state/source/dkms.conf"
}
# A POST_BUILD or PRE_INSTALL script of the dkms.conf, found in DIR and run there as DKMS does.
run_script()
{
    [ -n "$2" ] || return 0
    local run=$1/$2
    [ -x "${run%% *}" ] || { echo "The script ${run%% *} is not executable."; return 0; }
    (cd "$1" && exec $run)
}
build_module()
{
    [ -L "$state/source" ] || { echo "$name/$version is not added"; return 4; }
    read_conf
    [[ $kernel =~ $BUILD_EXCLUSIVE_KERNEL ]] || { echo "not for kernel $kernel"; return 77; }
    rm -rf "$state/build" && cp -R "$source" "$state/build" || return 5
    (cd "$state/build" && eval "${MAKE[0]}") || return 10
    # DKMS signs every module it builds with its own key, where the key and sign-file are there.
    local sign_file=/lib/modules/$kernel/build/scripts/sign-file
    if [ -x "$sign_file" ] && [ -f /var/lib/dkms/mok.key ]; then
        "$sign_file" sha512 /var/lib/dkms/mok.key /var/lib/dkms/mok.pub \
            "$state/build/${BUILT_MODULE_NAME[0]}.ko"
    fi
    mkdir -p "$state/$kernel/$arch/module" &&
        cp "$state/build/${BUILT_MODULE_NAME[0]}.ko" "$state/$kernel/$arch/module/"
    # DKMS goes on whatever its POST_BUILD says.
    run_script "$state/build" "$POST_BUILD"
    return 0
}
case $step in
add)
    [ -f "$source/dkms.conf" ] || { echo "no $source/dkms.conf"; exit 3; }
    mkdir -p "$state" && ln -sfn "$source" "$state/source" ;;
build)
    build_module ;;
install)
    read_conf
    module=$state/$kernel/$arch/module/${BUILT_MODULE_NAME[0]}.ko
    if [ ! -f "$module" ]; then # install builds first where it must, as dkms does
        [ ! -d "${module%/*}" ] || { echo "Error! This module/version has already been built on: $kernel"; exit 3; }
        build_module || exit
    fi
    run_script "$state/source/" "$PRE_INSTALL" || { echo "pre_install failed, aborting install."; exit 101; }
    mkdir -p "/lib/modules/$kernel/updates/dkms" &&
        cp "$module" "/lib/modules/$kernel/updates/dkms/" ;;
remove)
    [ -d "$state" ] || { echo "Error! There are no instances of module: $name $version"; exit 3; }
    source "$state/source/dkms.conf" 2>/dev/null
    if [ -z "$all" ]; then # one kernel's build and module; the version stays added
        [ -d "$state/$kernel" ] || { echo "Error! $name/$version is not built for kernel $kernel"; exit 3; }
        rm -f "/lib/modules/$kernel/updates/dkms/${BUILT_MODULE_NAME[0]:-tavik}.ko"
        rm -rf "${state:?}/$kernel"
        exit
    fi
    for built in "$state"/*/"$arch"/module; do # the modules of this version only
        [ -d "$built" ] || continue
        built=${built%/"$arch"/module}
        rm -f "/lib/modules/${built##*/}/updates/dkms/${BUILT_MODULE_NAME[0]:-tavik}.ko"
    done
    rm -rf "$state" ;;
*) echo "dkms stand-in: no step $step"; exit 2 ;;
esac
EOF
    chmod 755 "$SB/bin/dkms"
}

sb_dkms_fail()
{
    : >"$SB/stub/dkms.fail.$1"
}

sb_kernel_hook_dir()
{
    mkdir -p /etc/kernel/postinst.d
}

sb_systemd_running()
{
    # The sandbox's /run is its tmpfs, or the overlay over it that records a run's changes.
    [ "$(findmnt -n -o SOURCE --target /run)" == sandbox-run ] ||
        findmnt -n -o OPTIONS --target /run | grep -q "lowerdir=[^,]*sandbox-run\|upperdir=$SB/" ||
        fail "/run is not the sandbox's own: no service manager stands in there"
    mkdir -p /run/systemd/system "$SB/systemd"
    : >"$SB/systemd/journal"
    cat >"$SB/bin/systemctl" <<EOF
#!/bin/bash
# Stand-in for systemctl under a running systemd: records its call, keeps the units' states.
echo "systemctl \$*" >>"$SB/calls.log"
states=$SB/systemd journal=$SB/systemd/journal
exit_as_told=\$(cat "$SB/stub/systemctl.exit" 2>/dev/null || echo 0)
EOF
    cat >>"$SB/bin/systemctl" <<'EOF'
verb=$1 unit=${2%.service}
file=/etc/systemd/system/$unit.service
state()
{
    cat "$states/$unit.state" 2>/dev/null || echo inactive
}
set_state()
{
    echo "$1" >"$states/$unit.state"
}
# Runs the unit's Exec$1= line as systemd would, its output into the journal.
run_exec()
{
    local line status
    line=$(sed -n "s/^Exec$1=//p" "$file" | head -n1)
    [ -n "$line" ] || return 0
    printf 'systemd\t%s\n' "$unit.service: $line" >>"$journal"
    $line 2>&1 | sed "s/^/$unit.service\t/" >>"$journal"
    status=${PIPESTATUS[0]}
    [ $status = 0 ] || printf 'systemd\t%s\n' "$unit.service: Main process exited, status=$status/FAILURE" \
        "Failed to start $unit.service." >>"$journal"
    return $status
}
start()
{
    [ -f "$file" ] || { echo "Failed to start $unit.service: Unit $unit.service not found." >&2; return 5; }
    [ "$(state)" == active ] && return 0
    if run_exec Start; then
        set_state active
        return 0
    fi
    set_state failed
    grep -q '^Type=oneshot' "$file" || return 0 # a simple unit's start returned before the script ended
    echo "Job for $unit.service failed because the control process exited with error code." >&2
    return 1
}
stop()
{
    case $(state) in
    active) if run_exec Stop; then set_state inactive; else set_state failed; fi ;;
    failed) ;;
    *) set_state inactive ;;
    esac
    return 0
}
case $verb in
start) start ;;
stop) stop ;;
restart) stop && start ;;
is-active) state; [ "$(state)" == active ] ;;
is-failed) state; [ "$(state)" == failed ] ;;
reset-failed) [ "$(state)" != failed ] || set_state inactive ;;
*) exit "$exit_as_told" ;; # enable, disable
esac
EOF
    cat >"$SB/bin/journalctl" <<EOF
#!/bin/bash
# Stand-in for journalctl: the journal of the systemctl stand-in, each line after its sender (systemd
# or the unit whose process wrote it); _SYSTEMD_UNIT=NAME takes the lines of that unit's own.
echo "journalctl \$*" >>"$SB/calls.log"
sender=
for word in "\$@"; do
    case \$word in _SYSTEMD_UNIT=*) sender=\${word#_SYSTEMD_UNIT=} ;; esac
done
while IFS=\$'\\t' read -r from text; do
    [ -z "\$sender" ] || [ "\$from" = "\$sender" ] && printf '%s\\n' "\$text"
done <"$SB/systemd/journal"
exit 0
EOF
    chmod 755 "$SB/bin/systemctl" "$SB/bin/journalctl"
}

sb_unit_state()
{
    cat "$SB/systemd/varnox.state" 2>/dev/null || echo inactive
}

sb_module_list()
{
    mount -t tmpfs -o mode=755 sandbox-modules /sys/module || fail "cannot give the sandbox a /sys/module"
    cat >/usr/sbin/insmod <<EOF
#!/bin/bash
# Stand-in for insmod: records its call, keeps the sandbox's loaded modules.
echo "insmod \$*" >>"$SB/calls.log"
if [ -d /sys/module/tavik ]; then
    echo "insmod: ERROR: could not insert module \$1: File exists" >&2
    exit 1
fi
status=\$(cat "$SB/stub/insmod.exit" 2>/dev/null || echo 0)
[ "\$status" != 0 ] || mkdir /sys/module/tavik
exit "\$status"
EOF
    cat >/usr/sbin/modprobe <<EOF
#!/bin/bash
# Stand-in for modprobe: records its call; loads a tavik.ko* of the running kernel only.
echo "modprobe \$*" >>"$SB/calls.log"
[ -d /sys/module/tavik ] && exit 0
release=\$(uname -r)
if [ -z "\$(find "/lib/modules/\$release/" -name 'tavik.ko*' 2>/dev/null)" ]; then
    echo "modprobe: FATAL: Module tavik not found in directory /lib/modules/\$release" >&2
    exit 1
fi
status=\$(cat "$SB/stub/modprobe.exit" 2>/dev/null || echo 0)
[ "\$status" != 0 ] || mkdir /sys/module/tavik
exit "\$status"
EOF
    cat >/usr/sbin/rmmod <<EOF
#!/bin/bash
# Stand-in for rmmod: records its call, keeps the sandbox's loaded modules.
echo "rmmod \$*" >>"$SB/calls.log"
if [ ! -d /sys/module/tavik ]; then
    echo "rmmod: ERROR: Module tavik is not currently loaded" >&2
    exit 1
fi
rmdir /sys/module/tavik
EOF
    chmod 755 /usr/sbin/insmod /usr/sbin/modprobe /usr/sbin/rmmod
}
