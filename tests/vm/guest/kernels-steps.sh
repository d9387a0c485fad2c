#!/usr/bin/env bash
# The steps of the machines with more than one kernel, one per boot, run by vm-hook from the
# host's share as its steps.sh (beside it the update's steps as update-steps.sh and the tier's
# own as base-steps.sh, whose checks these reuse); the shape is in the share's file "shape":
#   bookworm-kernels     6.12 of bookworm-backports installed with its headers but not booted:
#     install   install on 6.1: the driver is built for both kernels; a re-install keeps 6.12's,
#               also one after 6.12's headers were removed, which cannot build it again
#     updated   on 6.12: the driver loaded by the registration alone, --verify, the uninstall
#   bookworm-noheaders   a kernel update without its headers:
#     install   install on 6.1 (the headers of 6.1 only), then apt-get 6.12's image: apt's output
#               shows the hook's line
#     updated   on 6.12: the start failed with its one clear line; installing the headers builds
#               the driver, which then starts; --verify, the uninstall
#   last-boot   the base steps' clean boot, on the new kernel
set -u
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
source "$here/update-steps.sh" --functions "$2" # and base-steps.sh; sets step and out
step=$1
out=$2
shape=$(cat "$share/shape")
report=$share/results/install/install-report.json

# The newest kernel below /lib/modules other than the running one.
other_kernel()
{
    ls /lib/modules | grep -vx "$(uname -r)" | sort -V | tail -n1
}

# Kernel $2's entry of the report at $1 as "BUILT REASON KEPT" ("true null false"), or "none".
# The report is written with one field a line, in the order of the names; the machine has no
# python.
report_entry()
{
    [ -f "$1" ] || { echo "no report"; return; }
    awk -v want="$2" '
        /"built":/ { built = $2; sub(/,$/, "", built) }
        /"kept":/ { kept = $2; sub(/,$/, "", kept) }
        /"reason":/ { reason = $2; sub(/,$/, "", reason) }
        /"release":/ {
            release = $2; gsub(/[",]/, "", release)
            if (release == want) { print built, reason, kept; found = 1; exit }
        }
        END { if (!found) print "none" }' "$1"
}

hook_module()
{
    echo "$install_dir/kernel-builds/$1/driver/tavik.o"
}

# The new kernel's image and initramfs go to the share for the host to boot next.
hand_over_kernel()
{
    echo "$1" >"$out/new-release"
    cp "/boot/vmlinuz-$1" "$out/vmlinuz" && cp "/boot/initrd.img-$1" "$out/initrd.img" ||
        check kernel-update bad "no image or initramfs of $1"
}

step_kernels_install()
{
    step_install
    local new
    new=$(other_kernel)
    if [ -f "$(hook_module "$new")" ] && [ "$(report_entry "$report" "$new")" = "true null false" ]; then
        check other-built ok "built for $new"
    else
        check other-built bad "$new: $(report_entry "$report" "$new")"
    fi
    /tmp/package/setup -q -c --report "$out/reinstall-report.json"
    local rc=$?
    if [ $rc = 0 ] && [ -f "$(hook_module "$new")" ] &&
        [ "$(report_entry "$out/reinstall-report.json" "$new")" = "true null false" ]; then
        check reinstall-kept ok "re-install kept $new's"
    else
        check reinstall-kept bad "exit $rc, $new: $(report_entry "$out/reinstall-report.json" "$new")"
    fi
    # Its headers gone, a re-install cannot build for it again: its build stays, and boots next.
    cp "$(hook_module "$new")" "$out/earlier-module"
    DEBIAN_FRONTEND=noninteractive apt-get remove -y "linux-headers-$new" >"$out/apt-remove.log" 2>&1
    /tmp/package/setup -q -c --report "$out/noheaders-report.json"
    rc=$?
    if [ $rc = 0 ] && cmp -s "$out/earlier-module" "$(hook_module "$new")" &&
        [ "$(report_entry "$out/noheaders-report.json" "$new")" = "false \"build-tree-missing\" true" ]; then
        check reinstall-noheaders ok "without its headers, $new's build kept"
    else
        check reinstall-noheaders bad "exit $rc, $new: $(report_entry "$out/noheaders-report.json" "$new")"
    fi
    hand_over_kernel "$new"
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
    echo reboot >"$out/next"
}

step_noheaders_install()
{
    step_install
    local old new rc
    old=$(uname -r)
    # As on most machines, the headers of the running kernel only, not the metapackage that
    # would bring every new kernel's: apt-get takes that along with the image's.
    DEBIAN_FRONTEND=noninteractive apt-get remove -y linux-headers-amd64 >"$out/apt.log" 2>&1
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-download -t "$update_suite" \
        linux-image-amd64 >>"$out/apt.log" 2>&1
    rc=$?
    new=$(ls /lib/modules | grep -vx "$old" | sort -V | tail -n1)
    check_is kernel-update "exit $rc" "exit 0"
    if grep -qF "install the headers of $new" "$out/apt.log"; then
        check hook-line ok "apt shows: $(grep -F "install the headers of $new" "$out/apt.log" | head -n1)"
    else
        check hook-line bad "apt's output says nothing of the headers of ${new:-no new kernel}"
    fi
    hand_over_kernel "$new"
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
    echo reboot >"$out/next"
}

step_kernels_updated()
{
    local new
    new=$(cat "$share/results/install/new-release")
    check_is kernel-booted "$(uname -r)" "$new"
    check_started_by_registration reboot
    check_journal reboot-journal
    "$install_dir/uninstall" --verify -q
    check_is verify-updated "exit $?" "exit 0"
    uninstall_from_every_kernel
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
    echo reboot >"$out/next"
}

# The lines of standard input but those of the unit's start that had to fail on kernel $1.
without_the_failed_start()
{
    grep -vE "no driver built for kernel $1: install its headers|varnox.service: (Main process exited|Failed with result)|Failed to start varnox.service"
}

# The journal's warnings of ours on this boot other than those of the start that had to fail.
unexpected_warnings()
{
    journal_warnings | without_the_failed_start "$1"
}

# The boot before the last one is the new kernel's without its headers, whose start had to fail.
if [ "$shape" = bookworm-noheaders ] && [ "$step" = last-boot ]; then
    previous_journal_warnings()
    {
        journalctl -b -1 -p warning --no-pager -o short-monotonic 2>&1 | grep -iE 'varnox|runcapi' |
            without_the_failed_start "$(cat "$share/results/install/new-release")"
    }
fi

step_noheaders_updated()
{
    local new line
    new=$(cat "$share/results/install/new-release")
    check_is kernel-booted "$(uname -r)" "$new"
    wait_for 180 unit_start_done || true
    systemctl status --no-pager $unit >"$out/unit-status" 2>&1
    line="no driver built for kernel $new: install its headers"
    if systemctl -q is-failed $unit && grep -qF "$line" "$out/unit-status"; then
        check clear-line ok "systemctl status: $line"
    else
        check clear-line bad "unit $(systemctl is-active $unit), status without the line"
    fi
    local other
    other=$(unexpected_warnings "$new")
    if [ -z "$other" ]; then check reboot-journal ok "only the start's failure"; else check reboot-journal bad "$(head -n1 <<<"$other")"; fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-download -t "$update_suite" \
        "linux-headers-$new" >"$out/apt-headers.log" 2>&1
    if [ -f "$(hook_module "$new")" ]; then
        check headers-built ok "the hook built for $new"
    else
        check headers-built bad "installing the headers built nothing for $new"
    fi
    systemctl restart $unit
    check_started_by_registration reboot
    "$install_dir/uninstall" --verify -q
    check_is verify-updated "exit $?" "exit 0"
    uninstall_from_every_kernel
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
    echo reboot >"$out/next"
}

uname -r >"$out/release"
case $shape:$step in
bookworm-kernels:install) step_kernels_install ;;
bookworm-noheaders:install) step_noheaders_install ;;
bookworm-kernels:updated) step_kernels_updated ;;
bookworm-noheaders:updated) step_noheaders_updated ;;
*:last-boot) step_last_boot ;;
*) echo "unknown step $step of shape $shape" >&2; exit 2 ;;
esac
