#!/usr/bin/env bash
# The steps of one machine's test, one per boot, run by vm-hook from the host's share:
#   steps.sh STEP OUT      STEP: install, after-reboot or last-boot; OUT: the step's results
#   source steps.sh --functions   only defines the functions
# Each check leaves a line "COLUMN ok|bad TEXT" in OUT/checks (COLUMN a column of the host's
# table); OUT/next says whether the machine reboots (into the next step) or powers off.
# The package is in the share's package/, the leftovers rule in lib_leftovers.sh beside this.
set -u
step=$1
out=${2:-}
share=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
install_dir=/usr/lib/varnox
unit=varnox.service
HOME=/root
export HOME PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
source "$share/lib_leftovers.sh"

check()
{
    printf '%s %s %s\n' "$1" "$2" "$3" >>"$out/checks"
}

# check COLUMN TEXT WANT: ok when TEXT is WANT
check_is()
{
    if [ "$2" = "$3" ]; then check "$1" ok "$2"; else check "$1" bad "$2 (expected $3)"; fi
}

has_systemd()
{
    [ -d /run/systemd/system ]
}

# Waits until COMMAND succeeds, at most SECONDS; returns 1 when it never did.
wait_for()
{
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 1
    done
}

driver_registered()
{
    grep -qE '^ *68 capi20$' /proc/devices # the kernel pads the major to three places
}

module_loaded()
{
    grep -q '^tavik ' /proc/modules
}

unit_start_done()
{
    [ "$(systemctl show -p ExecMainExitTimestampMonotonic --value $unit)" != 0 ]
}

# Mode, owner and group the device node has, as "char 660 root:uucp", or "missing".
device_node()
{
    if [ -c /dev/capi20 ]; then
        stat -c 'char %a %U:%G %t:%T' /dev/capi20
    elif [ -e /dev/capi20 ]; then
        echo "not a character device"
    else
        echo missing
    fi
}

# What the node should be: 0660, group uucp where the system has it, major 68 (hex 44).
wanted_node()
{
    local group=root
    getent group uucp >/dev/null && group=uucp
    echo "char 660 root:$group 44:0"
}

# The system journal's warnings and worse of this boot that name the driver's unit or script.
journal_warnings()
{
    journalctl -b -p warning --no-pager -o short-monotonic 2>&1 | grep -iE 'varnox|runcapi'
}

# COLUMN is quiet without journal LINES of ours, else bad with the first; all go to $out/FILE.
judge_warnings()
{
    local column=$1 lines=$2 file=$3
    if [ -z "$lines" ]; then
        check "$column" ok quiet
    else
        check "$column" bad "$(head -n1 <<<"$lines")"
        printf '%s\n' "$lines" >"$out/$file"
    fi
}

check_journal()
{
    local column=$1
    if ! has_systemd; then
        check "$column" ok "no journal"
        return
    fi
    judge_warnings "$column" "$(journal_warnings)" journal-warnings
}

# The driver as the start at boot left it: registered, node right, unit active and not failed.
check_started_by_registration()
{
    local column=$1 problems=()
    if has_systemd; then
        if [ "$(systemctl show -p LoadState --value $unit)" = loaded ]; then
            wait_for 180 unit_start_done || problems+=("the unit's start never ended")
        fi
        local state
        state=$(systemctl is-active $unit)
        if [ "$state" != active ]; then
            problems+=("unit $state")
        elif systemctl -q is-failed $unit; then
            problems+=("unit failed")
        fi
        systemctl status --no-pager $unit >"$out/unit-status" 2>&1
    else
        wait_for 30 driver_registered || true # the rc scripts before this one have ended
    fi
    driver_registered || problems+=("68 capi20 not in /proc/devices")
    [ "$(device_node)" = "$(wanted_node)" ] || problems+=("/dev/capi20 $(device_node)")
    if [ ${#problems[@]} = 0 ]; then
        check "$column" ok loaded
    else
        check "$column" bad "$(IFS=';'; echo "${problems[*]}")"
    fi
}

# The registration as the system sees it: the unit enabled, or the init script's rc links.
registration()
{
    if has_systemd; then
        local state
        state=$(systemctl is-enabled $unit 2>/dev/null)
        echo "${state:-absent}"
    elif ls /etc/rc2.d/S??varnox >/dev/null 2>&1; then
        echo "rc links"
    else
        echo none
    fi
}

# A digest of insserv's dependency file that ignores the order of its lines and names: insserv
# writes the same dependencies in the order it happens to read the scripts' directory.
insserv_order_free()
{
    local line
    while read -r line; do
        printf '%s\n' $line | sort | tr '\n' ' '
        echo
    done <"$1" | sort | md5sum | cut -d' ' -f1
}

# One line per path of the system trees: path, kind, mode, link target, and what tells a file's
# content (a digest under /etc, size and time elsewhere). Left out: what the running system
# changes by itself between boots (logs, caches, the service manager's state).
snapshot()
{
    find /etc /usr /boot /var /root /home /opt -xdev \
        \( -path /var/log -o -path /var/tmp -o -path /var/cache -o -path /var/lib/systemd \
        -o -path /var/lib/udev -o -path /var/lib/initscripts -o -path /var/lib/urandom \
        -o -path /etc/ld.so.cache -o -path /etc/adjtime \) -prune \
        -o -printf '%p\t%y\t%m\t%l\t%s.%T@\n' | sort >"$1"
    find /etc -xdev -type f ! -path '/etc/init.d/.depend.*' -exec md5sum {} + |
        awk '{ print $2 "\t" $1 }' >"$1.etc.digests"
    local file
    for file in /etc/init.d/.depend.*; do
        [ -f "$file" ] && printf '%s\t%s\n' "$file" "$(insserv_order_free "$file")"
    done >>"$1.etc.digests"
    sort "$1.etc.digests" >"$1.etc" && rm "$1.etc.digests"
    tar -C / -cf "$1.etc.tar" etc 2>/dev/null # to show how a file of /etc changed
}

# The differences of each changed file of /etc in the change lines on standard input.
etc_diffs()
{
    local before=$1 sign path rest
    rm -rf /tmp/etc-before && mkdir /tmp/etc-before && tar -C /tmp/etc-before -xf "$before.etc.tar"
    while read -r sign path rest; do
        [ "$sign" = "~" ] && [[ $path == /etc/* ]] && [ -f "$path" ] || continue
        diff -u "/tmp/etc-before$path" "$path"
    done
}

# The change lines (as the sandbox's change list prints them) between two snapshots.
changes()
{
    local before=$1 after=$2
    join -t $'\t' -a1 -a2 -e '' -o 0,1.2,1.3,1.4,1.5,2.2,2.3,2.4,2.5 "$before" "$after" |
        awk -F'\t' -v etc_before="$before.etc" -v etc_after="$after.etc" '
        BEGIN {
            while ((getline line < etc_before) > 0) { split(line, f, "\t"); old[f[1]] = f[2] }
            while ((getline line < etc_after) > 0) { split(line, f, "\t"); new[f[1]] = f[2] }
            kinds["f"] = "file"; kinds["d"] = "dir"; kinds["l"] = "link"; kinds["c"] = "char"
            kinds["b"] = "block"; kinds["p"] = "fifo"; kinds["s"] = "other"
        }
        function describe(kind, mode, target) {
            return kind == "l" ? "link -> " target : kinds[kind] " " mode
        }
        {
            path = $1
            if ($6 == "") { print "- " path; next }
            if ($2 == "") { print "+ " path " " describe($6, $7, $8); next }
            content = ($6 == "f") && (path in old ? old[path] != new[path] : $5 != $9)
            if ($2 != $6 || $3 != $7 || $4 != $8 || content)
                print "~ " path " " describe($6, $7, $8)
        }'
}

# Right after the installation the service manager knows the truth: the unit active, and an
# administrator's restart works and leaves it active with the driver loaded.
check_unit_after_install()
{
    if ! has_systemd; then
        check unit ok "no systemd"
        check restart ok "no systemd"
        return
    fi
    check_is unit "$(systemctl is-active $unit)" active
    local problems=()
    systemctl restart $unit >"$out/restart" 2>&1 || problems+=("exit $?")
    [ "$(systemctl is-active $unit)" = active ] || problems+=("unit $(systemctl is-active $unit)")
    driver_registered || problems+=("68 capi20 not in /proc/devices")
    if [ ${#problems[@]} = 0 ]; then
        check restart ok restarted
    else
        check restart bad "$(IFS=';'; echo "${problems[*]}")"
        systemctl status --no-pager $unit >>"$out/restart" 2>&1
    fi
}

# The journal's warnings and worse of the boot before this one that name the unit or the script.
previous_journal_warnings()
{
    journalctl -b -1 -p warning --no-pager -o short-monotonic 2>&1 | grep -iE 'varnox|runcapi'
}

# The journal of the boot before this one (the uninstall and its shutdown) has no warning or
# worse of ours: no stop of a unit whose script is gone.
check_previous_journal()
{
    local column=$1
    if ! has_systemd; then
        check "$column" ok "no journal"
        return
    fi
    if [ "$(journalctl --list-boots --no-pager 2>/dev/null | wc -l)" -lt 2 ]; then
        check "$column" bad "no journal of the previous boot"
        return
    fi
    judge_warnings "$column" "$(previous_journal_warnings)" previous-journal-warnings
}

# The installer's log shows every command it ran with its exit status.
udev_reloaded()
{
    grep -qF 'Exec(udevadm control --reload) returned 0' "$HOME/setup.log"
}

# udev's own judgement of the rules file where it has one (udevadm verify, systemd 253 and later).
udev_accepts_rules()
{
    ! udevadm verify --help >/dev/null 2>&1 ||
        udevadm verify /etc/udev/rules.d/10-varnox.rules >"$out/udev-verify" 2>&1
}

step_install()
{
    snapshot "$share/results/before.list"
    cp -a "$share/package" /tmp/package
    /tmp/package/setup -q -c --report "$out/install-report.json"
    local rc=$?
    snapshot "$share/results/installed.list"
    changes "$share/results/before.list" "$share/results/installed.list" >"$share/results/install.changes"
    check_is install "exit $rc" "exit 0"
    if driver_registered; then check driver ok loaded; else check driver bad "not loaded"; fi
    check_is device "$(device_node)" "$(wanted_node)"
    if has_systemd; then
        check_is registration "$(registration)" enabled
    else
        check_is registration "$(registration)" "rc links"
    fi
    if [ ! -f /etc/udev/rules.d/10-varnox.rules ]; then
        check udev bad "no rules file"
    elif ! udev_reloaded; then
        check udev bad "rules not reloaded with udevadm"
    elif ! udev_accepts_rules; then
        check udev bad "udevadm verify: $(tail -n1 "$out/udev-verify")"
    else
        check udev ok "rules reloaded"
    fi
    check_journal journal
    check_unit_after_install
    "$install_dir/uninstall" --verify -q
    check_is verify "exit $?" "exit 0"
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
    echo reboot >"$out/next"
}

step_after_reboot()
{
    check_started_by_registration reboot
    check_journal reboot-journal
    "$install_dir/uninstall" -q
    check_is uninstall "exit $?" "exit 0"
    local problems=()
    ! driver_registered || problems+=("68 capi20 still in /proc/devices")
    ! module_loaded || problems+=("module tavik still loaded")
    [ "$(registration)" != enabled ] || problems+=("unit still enabled")
    ! has_systemd || ! systemctl -q is-failed $unit || problems+=("unit failed")
    ! has_systemd || ! systemctl -q is-active $unit || problems+=("unit still active")
    if [ ${#problems[@]} = 0 ]; then
        check unloaded ok unloaded
    else
        check unloaded bad "$(IFS=';'; echo "${problems[*]}")"
    fi
    snapshot "$share/results/after.list"
    changes "$share/results/before.list" "$share/results/after.list" >"$out/leftovers"
    local line unexpected=()
    while IFS= read -r line; do
        sb_allowed_leftover "$line" "$share/results/install.changes" || unexpected+=("$line")
    done <"$out/leftovers"
    printf '%s\n' "${unexpected[@]}" | sed '/^$/d' >"$out/leftovers.unexpected"
    etc_diffs "$share/results/before.list" <"$out/leftovers.unexpected" >"$out/leftovers.diff"
    if [ ${#unexpected[@]} = 0 ]; then
        check leftovers ok "$(wc -l <"$out/leftovers") expected"
    else
        check leftovers bad "${#unexpected[@]} unexpected: ${unexpected[0]}"
    fi
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
    echo reboot >"$out/next"
}

step_last_boot()
{
    local problems=()
    ! driver_registered || problems+=("68 capi20 in /proc/devices")
    [ ! -e /dev/capi20 ] || problems+=("/dev/capi20 exists")
    if has_systemd; then
        [ "$(systemctl is-active $unit)" != active ] || problems+=("unit active")
        ! systemctl -q is-failed $unit || problems+=("unit failed")
    fi
    [ "$(registration)" != enabled ] && [ "$(registration)" != "rc links" ] ||
        problems+=("still registered")
    if [ ${#problems[@]} = 0 ]; then
        check last-boot ok clean
    else
        check last-boot bad "$(IFS=';'; echo "${problems[*]}")"
    fi
    check_journal last-journal
    check_previous_journal previous-journal
    echo poweroff >"$out/next"
}

[ "$step" != --functions ] || return 0 # sourced by the tier's own tests for its functions
uname -r >"$out/release"
case $step in
install) step_install ;;
after-reboot) step_after_reboot ;;
last-boot) step_last_boot ;;
*) echo "unknown step $step" >&2; exit 2 ;;
esac
