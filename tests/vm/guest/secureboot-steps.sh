#!/usr/bin/env bash
# The steps of the Secure Boot machine's test, run by vm-hook from the host's share as its
# steps.sh (the tier's own steps beside it as base-steps.sh, whose checks these reuse):
#   install   booted through shim and GRUB under Secure Boot: the kernel enforces signatures; an
#             installation without a key ends with 14 and the signature's cause in words, and
#             nothing says the driver started; one with a key of its own that is not enrolled
#             says how to enrol it (mokutil --import) and ends with 14, key-not-enrolled; the
#             same with its certificate in PEM, which mokutil is given and named by as DER
#   enrolled  the host has written its certificate (share's signing/) into the MokList: an
#             installation with its key ends with 0, the driver loaded, its module's signer the key
#   enrolled-reboot  the registration alone loaded the signed driver; then the uninstall; then,
#             with the same certificate as DKMS's own key, an installation without a key: DKMS's
#             module is the one loaded, signed by it
#   hooks-update  DKMS taken off: an installation with the enrolled key follows kernel updates
#             through the kernel hooks; then bookworm-backports' signed kernel installed with
#             apt-get: the hook builds the driver for it and signs it with that key
#   hooks-updated  booted into the new kernel through shim and GRUB: the registration loaded the
#             hook's signed build; then the uninstall
set -u
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
source "$here/base-steps.sh" --functions # sets step and out to its own arguments
step=$1
out=$2
keys=/root/signing
installed_and_started="has been completely installed and started"
signing_subject="VarnoX test signing key"

# A field of the report that appears once in it ("reason", "started": the driver's), as JSON.
report_field()
{
    local value
    value=$(sed -nE 's/^ *"'"$2"'": (.*)$/\1/p' "$1" 2>/dev/null | head -n1)
    echo "${value%,}"
}

# setup -s -c with the given options; its exit code in $rc, its output in OUT/NAME.out.
install_as()
{
    local name=$1
    shift
    rm -rf /tmp/package && cp -a "$share/package" /tmp/package
    LANG=C.UTF-8 /tmp/package/setup -s -c --report "$out/$name-report.json" "$@" \
        >"$out/$name.out" 2>&1
    rc=$?
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
}

uninstall_quietly()
{
    "$install_dir/uninstall" -q || echo "uninstall ended with $?" >>"$out/output"
}

check_secure_boot()
{
    local state enforced lockdown
    state=$(mokutil --sb-state 2>&1 | head -n1)
    enforced=$(cat /sys/module/module/parameters/sig_enforce 2>/dev/null)
    lockdown=$(cat /sys/kernel/security/lockdown 2>/dev/null)
    if [ "$state" = "SecureBoot enabled" ] && [ "$enforced" = Y ]; then
        check secureboot ok "on, sig_enforce Y, lockdown $lockdown"
    else
        check secureboot bad "$state, sig_enforce ${enforced:-?}, lockdown ${lockdown:-?}"
    fi
}

# Exit 14, the report's reason, the final message's words, no claim that the driver started.
check_refused()
{
    local column=$1 name=$2 reason=$3 words=$4 problems=()
    [ "$rc" = 14 ] || problems+=("exit $rc")
    [ "$(report_field "$out/$name-report.json" reason)" = "\"$reason\"" ] ||
        problems+=("reason $(report_field "$out/$name-report.json" reason)")
    [ "$(report_field "$out/$name-report.json" started)" = false ] ||
        problems+=("report says started")
    grep -qF -- "$words" "$out/$name.out" || problems+=("no \"$words\"")
    ! grep -qF -- "$installed_and_started" "$out/$name.out" || problems+=("says started")
    ! module_loaded || problems+=("module tavik loaded")
    if [ ${#problems[@]} = 0 ]; then
        check "$column" ok "exit 14, $reason"
    else
        check "$column" bad "$(IFS=';'; echo "${problems[*]}")"
    fi
}

step_secureboot_install()
{
    check_secure_boot
    install_as unsigned
    check_refused unsigned unsigned signature-rejected "refused the unsigned driver module"
    uninstall_quietly
    mkdir -p -m 700 "$keys"
    openssl req -new -x509 -nodes -days 36500 -subj "/CN=VarnoX test signing key/" \
        -newkey rsa:2048 -keyout "$keys/key.pem" -outform DER -out "$keys/cert.der" >/dev/null 2>&1
    chmod 600 "$keys/key.pem"
    install_as not-enrolled --signing-key "$keys/key.pem" --signing-cert "$keys/cert.der"
    check_refused not-enrolled not-enrolled key-not-enrolled "mokutil --import $keys/cert.der"
    uninstall_quietly
    # mokutil reads DER only: a PEM certificate is asked about and named by its DER form.
    openssl x509 -inform DER -in "$keys/cert.der" -out "$keys/cert.pem"
    install_as pem --signing-key "$keys/key.pem" --signing-cert "$keys/cert.pem"
    check_refused pem pem key-not-enrolled "mokutil --import $install_dir/signing-cert.der"
    if [ "$(report_field "$out/pem-report.json" enrolled)" != false ]; then
        check pem-asked bad "enrolled: $(report_field "$out/pem-report.json" enrolled)"
    else
        check pem-asked ok "mokutil: not enrolled"
    fi
    uninstall_quietly
    echo poweroff >"$out/next"
}

# The module the start script loads, signed by the enrolled key, and loaded.
check_signer()
{
    local column=$1 signer
    # modinfo takes a path for a module only by its suffix .ko
    cp "$install_dir/driver/tavik.o" /tmp/signed-driver.ko
    signer=$(modinfo -F signer /tmp/signed-driver.ko 2>&1)
    if ! module_loaded; then
        check "$column" bad "not loaded (signer ${signer:-none})"
    else
        check_is "$column" "$signer" "$signing_subject"
    fi
}

step_enrolled()
{
    mkdir -p -m 700 "$keys"
    install -m 600 "$share/signing/key.pem" "$keys/enrolled.pem"
    cp "$share/signing/cert.der" "$keys/enrolled.der"
    install_as enrolled --signing-key "$keys/enrolled.pem" --signing-cert "$keys/enrolled.der"
    check_is enrolled "exit $rc" "exit 0"
    check_signer enrolled-signer
    check_dkms_module dkms-given # DKMS's module too is signed with the given key
    echo reboot >"$out/next"
}

step_enrolled_reboot()
{
    check_started_by_registration signed-reboot-loaded
    local loaded
    loaded=$(grep '^signed-reboot-loaded ' "$out/checks" | cut -d' ' -f2-)
    check_signer signed-reboot-signer
    if [ "$loaded" = "ok loaded" ] && grep -q '^signed-reboot-signer ok' "$out/checks"; then
        check signed-reboot ok "loaded, signed"
    else
        check signed-reboot bad "${loaded#* }; $(grep '^signed-reboot-signer ' "$out/checks" | cut -d' ' -f3-)"
    fi
    "$install_dir/uninstall" -q
    check_is signed-uninstall "exit $?" "exit 0"
    install -m 600 "$share/signing/key.pem" /var/lib/dkms/mok.key
    cp "$share/signing/cert.der" /var/lib/dkms/mok.pub
    install_as dkms-key
    check_dkms_module dkms-enrolled
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
    "$install_dir/uninstall" -q || echo "uninstall ended with $?" >>"$out/output"
    echo reboot >"$out/next"
}

hook_build()
{
    echo "$install_dir/kernel-builds/$1/driver/tavik.o"
}

step_hooks_update()
{
    DEBIAN_FRONTEND=noninteractive apt-get purge -y dkms >"$out/dkms-purge.log" 2>&1 ||
        echo "apt-get purge dkms ended with $?" >>"$out/output"
    install_as hooks --signing-key "$keys/enrolled.pem" --signing-cert "$keys/enrolled.der"
    check_is hooks-install "exit $rc, $(report_field "$out/hooks-report.json" kernel_updates)" \
        'exit 0, "hooks"'
    local old new signer
    old=$(uname -r)
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-download -t bookworm-backports \
        linux-image-amd64 linux-headers-amd64 >"$out/apt.log" 2>&1
    rc=$?
    new=$(ls /lib/modules | grep -vx "$old" | sort -V | tail -n1)
    echo "$new" >"$out/new-release"
    check_is hooks-kernel "exit $rc, /vmlinuz $(readlink -f /vmlinuz)" "exit 0, /vmlinuz /boot/vmlinuz-$new"
    cp /var/log/varnox/kernel-updates.log "$out/" 2>/dev/null
    if [ ! -f "$(hook_build "$new")" ]; then
        check hooks-signed bad "no build for ${new:-no new kernel}"
    elif ! grep -qF "the module for kernel $new is signed with $keys/enrolled.der" "$out/kernel-updates.log"; then
        check hooks-signed bad "the hook's log does not say signed"
    else
        cp "$(hook_build "$new")" /tmp/hook-driver.ko # modinfo takes a path by its suffix .ko
        signer=$(modinfo -F signer /tmp/hook-driver.ko 2>&1)
        check_is hooks-signed "$signer" "$signing_subject"
    fi
    echo reboot >"$out/next"
}

step_hooks_updated()
{
    local new
    new=$(cat "$share/results/hooks-update/new-release")
    check_is hooks-booted "$(uname -r)" "$new"
    check_started_by_registration hooks-loaded
    "$install_dir/uninstall" -q
    check_is hooks-uninstall "exit $?" "exit 0"
    cp "$HOME/setup.log" "$out/setup.log" 2>/dev/null
    echo poweroff >"$out/next"
}

# DKMS's module loaded (modprobe finds it first), signed by the enrolled key.
check_dkms_module()
{
    local column=$1 file signer
    file=$(modinfo -F filename tavik 2>/dev/null)
    signer=$(modinfo -F signer tavik 2>&1)
    if [ "$rc" != 0 ]; then
        check "$column" bad "exit $rc"
    elif ! module_loaded; then
        check "$column" bad "not loaded (${file:-no module for modprobe})"
    elif [[ $file != */updates/dkms/* ]]; then
        check "$column" bad "modprobe finds ${file:-nothing}"
    else
        check_is "$column" "$signer" "$signing_subject"
    fi
}

uname -r >"$out/release"
case $step in
install) step_secureboot_install ;;
enrolled) step_enrolled ;;
enrolled-reboot) step_enrolled_reboot ;;
hooks-update) step_hooks_update ;;
hooks-updated) step_hooks_updated ;;
*) echo "unknown step $step" >&2; exit 2 ;;
esac
