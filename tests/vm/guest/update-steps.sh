#!/usr/bin/env bash
# The steps of a kernel update's test, one per boot, run by vm-hook from the host's share as its
# steps.sh (the tier's own steps beside it as base-steps.sh, whose checks these reuse):
#   install     install on the root's kernel, then apt-get the newer kernel of the update suite;
#               its image and initramfs go to OUT for the host to boot next
#   updated     on the new kernel: the driver loaded by the registration alone, --verify, the
#               signature where DKMS signed it, then the uninstall, gone from both kernels
#   last-boot   the base steps' clean boot, on the new kernel
#   source update-steps.sh --functions OUT   only defines the functions (kernels-steps.sh)
set -u
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
source "$here/base-steps.sh" --functions # sets step and out to its own arguments
step=$1
out=$2
update_suite=bookworm-backports
mok_subject="VarnoX test signing key"

# How the installation follows kernel updates, as its report says: dkms, hooks or null.
follows()
{
    sed -nE 's/^ *"kernel_updates": "?([a-z]+)"?,?$/\1/p' "$share/results/install/install-report.json"
}

# The driver's module files of every kernel, wherever DKMS or the hook put them.
module_files()
{
    find /lib/modules /usr/lib/varnox -name 'tavik.ko*' -o -path '*/kernel-builds/*/driver/tavik.o' \
        2>/dev/null | sort
}

# A signing key where DKMS looks for one, made before the installation as an operator would.
make_mok_key()
{
    [ -d /var/lib/dkms ] || return 0
    openssl req -new -x509 -nodes -days 36500 -subj "/CN=$mok_subject/" -newkey rsa:2048 \
        -keyout /var/lib/dkms/mok.key -outform DER -out /var/lib/dkms/mok.pub >/dev/null 2>&1
}

step_update_install()
{
    make_mok_key
    step_install
    local way old new rc
    way=$(follows)
    old=$(uname -r)
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-download -t "$update_suite" \
        linux-image-amd64 linux-headers-amd64 >"$out/apt.log" 2>&1
    rc=$?
    new=$(ls /lib/modules | grep -vx "$old" | sort -V | tail -n1)
    check_is kernel-update "exit $rc" "exit 0"
    echo "$new" >"$out/new-release"
    case $way in
    dkms) [ -n "$(ls /lib/modules/"$new"/updates/dkms/tavik.ko* 2>/dev/null)" ] ;;
    hooks) [ -f "/usr/lib/varnox/kernel-builds/$new/driver/tavik.o" ] ;;
    *) false ;;
    esac
    if [ $? = 0 ]; then check rebuilt ok "$way built for $new"; else check rebuilt bad "$way: not built for ${new:-no new kernel}"; fi
    cp "/boot/vmlinuz-$new" "$out/vmlinuz" && cp "/boot/initrd.img-$new" "$out/initrd.img" ||
        check rebuilt bad "no image or initramfs of $new"
    cp /var/log/varnox/kernel-updates.log "$out/" 2>/dev/null
    echo reboot >"$out/next"
}

step_updated()
{
    local way new
    way=$(follows)
    new=$(cat "$share/results/install/new-release")
    check_is kernel-booted "$(uname -r)" "$new"
    check_started_by_registration reboot
    check_journal reboot-journal
    modinfo -n tavik >"$out/module-path" 2>&1
    "$install_dir/uninstall" --verify -q
    check_is verify-updated "exit $?" "exit 0"
    if [ "$way" = dkms ]; then # only DKMS signs
        check_is signed "$(modinfo -F signer "$(modinfo -n tavik)" 2>&1)" "$mok_subject"
    fi
    uninstall_from_every_kernel
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
    echo reboot >"$out/next"
}

# The uninstall on the new kernel: the driver unloaded, nothing of it left for any kernel.
uninstall_from_every_kernel()
{
    local problems=()
    "$install_dir/uninstall" -q
    check_is uninstall "exit $?" "exit 0"
    ! driver_registered || problems+=("68 capi20 still in /proc/devices")
    ! module_loaded || problems+=("module tavik still loaded")
    [ "$(registration)" != enabled ] || problems+=("unit still enabled")
    ! has_systemd || ! systemctl -q is-active $unit || problems+=("unit still active")
    ! has_systemd || ! systemctl -q is-failed $unit || problems+=("unit failed")
    if [ ${#problems[@]} = 0 ]; then check unloaded ok unloaded; else check unloaded bad "$(IFS=';'; echo "${problems[*]}")"; fi
    problems=()
    local files
    files=$(module_files)
    [ -z "$files" ] || problems+=("modules left: $(tr '\n' ' ' <<<"$files")")
    ! command -v dkms >/dev/null || [ -z "$(dkms status varnox 2>/dev/null)" ] ||
        problems+=("dkms: $(dkms status varnox | head -n1)")
    ! ls -d /usr/src/varnox-* >/dev/null 2>&1 || problems+=("sources left in /usr/src")
    [ ! -e /etc/kernel/postinst.d/varnox ] && [ ! -e /etc/kernel/header_postinst.d/varnox ] ||
        problems+=("kernel hooks left")
    [ ! -e "$install_dir" ] || problems+=("$install_dir left")
    if [ ${#problems[@]} = 0 ]; then
        check leftovers ok "gone from both kernels"
    else
        check leftovers bad "$(IFS=';'; echo "${problems[*]}")"
    fi
}

[ "$step" != --functions ] || return 0
uname -r >"$out/release"
case $step in
install) step_update_install ;;
updated) step_updated ;;
last-boot) step_last_boot ;;
*) echo "unknown step $step" >&2; exit 2 ;;
esac
