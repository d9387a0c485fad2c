# The driver's first start reported as it happened, and modules signed where the kernel wants it.

NotRunning="wurde installiert, aber der Treiber läuft nicht:"
Unsigned="hat das unsignierte Treibermodul abgelehnt"
NotTrusted="Der Kernel vertraut dem Schlüssel nicht"
OtherKernel="für einen anderen Kernel gebaut"
EnrolHint="Registrieren Sie das Zertifikat mit \"mokutil --import"

# An unattended install of the driver machine with a report; the report's file is $SB/report.json.
install_with_report()
{
    sb_run_setup "" -s -c --report "$SB/report.json" "$@"
}

expect_driver_report()
{
    local started=$1 reason=$2 meaning=$3
    expect_eq "$started" "$(json_field "$SB/report.json" driver started)" "driver.started"
    expect_eq "$reason" "$(json_field "$SB/report.json" driver reason)" "driver.reason"
    expect_eq "\"$meaning\"" "$(json_field "$SB/report.json" exit_meaning)" "exit_meaning"
    expect_valid_reports "$SB/report.json"
}

# What the start printed decides: the kernel's refusals by their words, anything else by the start
# script's last line; a driver loaded already ("File exists") counts as started.
test_a_failed_first_start_ends_with_14_and_says_why()
{
    local name code text rc reason words
    while IFS='|' read -r code text rc reason words; do
        rm -rf /usr/lib/varnox /dev/capi /dev/capi20
        : >"$(sb_log)"
        sb_driver_machine
        sb_module_refuses insmod "$code" "$text"
        install_with_report
        expect_rc "$rc"
        if [ "$rc" = 0 ]; then
            expect_contains "$SB_OUT" "$Installed"
            expect_driver_report true null ok
            expect_contains "$(sb_log)" "the driver was loaded already; it counts as started"
            continue
        fi
        expect_contains "$SB_OUT" "$NotRunning $words"
        expect_not_contains "$SB_OUT" "$Installed"
        expect_driver_report false "\"$reason\"" driver-not-started
        expect_contains "$(sb_log)" "insmod: ERROR: could not insert module /usr/lib/varnox/driver/tavik.o: $text"
        expect_contains "$(sb_log)" "the driver did not start: $reason"
    done <<'EOF_CASES'
1|Key was rejected by service|14|signature-rejected|Der Kernel lässt nur signierte Module zu und hat das unsignierte Treibermodul abgelehnt.
1|Invalid module format|14|wrong-kernel|Das Treibermodul wurde für einen anderen Kernel gebaut als den laufenden.
1|Unknown symbol in module|14|start-failed|Das Startskript meldet: insmod: ERROR: could not insert module /usr/lib/varnox/driver/tavik.o: Unknown symbol in module
1|File exists|0|-|-
EOF_CASES
}

test_a_failed_first_start_is_quiet_under_q_and_english_in_english()
{
    sb_driver_machine
    sb_module_refuses insmod 1 "Key was rejected by service"
    sb_run_setup "" -q -c
    expect_rc 14
    expect_eq "" "$(cat "$SB_OUT" "$SB_ERR")" "output under -q"

    rm -rf /usr/lib/varnox
    export LANG=en_US.UTF-8
    sb_run_setup "" -s -c
    expect_rc 14
    expect_contains "$SB_OUT" "has been installed, but the driver is not running: the kernel accepts signed modules only"
}

# Without the driver (a platform that is not supported, -f) nothing is started: no failed start.
test_without_a_first_start_the_exit_code_is_as_before()
{
    sb_driver_machine
    sb_module_refuses insmod 1 "Key was rejected by service"
    sb_uname 9.9.9-unknown x86_64
    sb_run_setup "" -s -c -f --report "$SB/report.json"
    expect_rc 0
    expect_contains "$SB_OUT" "$InstalledWithoutDriver"
    expect_eq false "$(json_field "$SB/report.json" driver started)" "driver.started"
}

# Where DKMS builds, the start script keeps modprobe's refusal of DKMS's module in the log.
test_the_start_script_keeps_modprobes_message()
{
    sb_driver_machine
    sb_dkms
    sb_module_refuses modprobe 1 "Key was rejected by service"
    sb_module_refuses insmod 1 "Key was rejected by service"
    install_with_report
    expect_rc 14
    expect_contains "$(sb_log)" "modprobe: ERROR: could not insert module tavik: Key was rejected by service"
    expect_driver_report false '"signature-rejected"' driver-not-started
}

# A kernel tree with its own sign-file, a key and certificate in a directory whose name has a blank.
signing_machine()
{
    sb_driver_machine
    sb_sign_file_stand_in "$REL"
    Keys="/root/signing keys"
    sb_signing_pair "$Keys"
}

REL=$SB_DEFAULT_RELEASE
Module=/usr/lib/varnox/driver/tavik.o

# The given key signs with the kernel tree's own sign-file and the hash of its configuration; each
# path is one argument (sign-file's stand-in refuses any other count); the certificate's subject
# and fingerprint are logged and reported, nothing of the key is kept anywhere.
test_a_given_key_signs_the_module_and_nothing_keeps_the_key()
{
    signing_machine
    sb_kernel_config "$REL" 'CONFIG_MODULE_SIG_HASH="sha512"'
    sb_kernel_enforces
    sb_enrol "$Keys/cert.der"
    install_with_report --signing-key "$Keys/key.pem" --signing-cert "$Keys/cert.der"
    expect_rc 0
    expect_contains "$SB_OUT" "$Installed"
    expect_eq "sign-file sha512 $Keys/key.pem $Keys/cert.der $Module" "$(sb_calls sign-file)" "signing"
    expect_eq "$Keys/cert.der" "$(sb_signer "$Module")" "signer of the module"
    expect_contains "$(sb_log)" "modules are signed with the given key, certificate $Keys/cert.der: subject $SB_CERT_SUBJECT, SHA-256 fingerprint $SB_CERT_SHA256"
    expect_contains "$(sb_log)" "module signatures: enforced by the running kernel (sig_enforce Y"
    expect_eq "\"$SB_CERT_SHA256\"" "$(json_field "$SB/report.json" signing sha256)" "reported fingerprint"
    expect_eq '"given"' "$(json_field "$SB/report.json" signing key_source)" "reported key source"
    expect_eq true "$(json_field "$SB/report.json" signing signed)" "reported signing"
    expect_driver_report true null ok
    local line kept
    line=$(sed -n 2p "$Keys/key.pem")
    kept=$(find "$SB/base" -path '*/upper/*' -type f ! -path '*/upper/signing keys/key.pem' \
        -exec grep -lF -- "$line" {} + ; grep -lF -- "$line" "$SB/report.json" "$SB_OUT" "$SB_ERR")
    expect_eq "" "$kept" "files holding the key's content"
    sb_run_setup "" --verify
    expect_rc 0 # the record holds the signed module
}

# A key given is used whatever the kernel enforces; without its sign-file nothing is signed and the
# integration fails.
test_a_given_key_signs_on_any_kernel_and_needs_the_trees_sign_file()
{
    signing_machine
    sb_run_setup "" -s -c --signing-key "$Keys/key.pem" --signing-cert "$Keys/cert.der"
    expect_rc 0
    expect_eq "sign-file sha256 $Keys/key.pem $Keys/cert.der $Module" "$(sb_calls sign-file)" "signing"
    expect_contains "$(sb_log)" "module signatures: not enforced by the running kernel"

    rm -rf /usr/lib/varnox "/usr/lib/modules/$REL/build/scripts"
    sb_run_setup "" -s -c --signing-key "$Keys/key.pem" --signing-cert "$Keys/cert.der"
    expect_rc 6
    expect_contains "$(sb_log)" "no /lib/modules/$REL/build/scripts/sign-file: the module $Module is not signed"
}

# Where mokutil exists and Secure Boot is on, a certificate that is not enrolled is told with how to
# enrol it; the kernel's refusal then names the key as the cause.
test_a_key_the_kernel_does_not_trust_says_how_to_enrol_it()
{
    signing_machine
    sb_kernel_enforces
    sb_mokutil on
    install_with_report --signing-key "$Keys/key.pem" --signing-cert "$Keys/cert.der"
    expect_rc 14
    expect_contains "$SB_OUT" "$NotRunning $NotTrusted"
    expect_contains "$SB_OUT" "$EnrolHint '$Keys/cert.der'\""
    expect_eq "mokutil --sb-state
mokutil --test-key $Keys/cert.der" "$(sb_calls mokutil)" "mokutil calls"
    expect_contains "$(sb_log)" "the certificate $Keys/cert.der is not enrolled"
    expect_eq false "$(json_field "$SB/report.json" signing enrolled)" "reported enrolment"
    expect_driver_report false '"key-not-enrolled"' driver-not-started
}

# mokutil reads DER only: a PEM certificate is asked about and named in the hint by its DER form,
# written into the installation (and its record) beside the driver.
test_a_pem_certificate_is_given_to_mokutil_as_der()
{
    signing_machine
    cp "$SETUP_SOURCE_DIR/tests/integration/data/signing-cert.pem" "$Keys/cert.pem"
    local der=/usr/lib/varnox/signing-cert.der
    sb_kernel_enforces
    sb_mokutil on
    install_with_report --signing-key "$Keys/key.pem" --signing-cert "$Keys/cert.pem"
    expect_rc 14
    expect_eq "sign-file sha256 $Keys/key.pem $Keys/cert.pem $Module" "$(sb_calls sign-file)" "signing"
    expect_eq "mokutil --sb-state
mokutil --test-key $der" "$(sb_calls mokutil)" "mokutil calls"
    expect_contains "$SB_OUT" "$EnrolHint $der\""
    cmp -s "$der" "$Keys/cert.der" || fail "$der is not the certificate's DER form"
    expect_eq "644 0" "$(stat -c '%a %u' "$der")" "the DER copy's mode and owner"
    expect_contains "$(sb_log)" "the certificate $Keys/cert.pem is PEM: its DER form, which mokutil takes, is $der"
    expect_driver_report false '"key-not-enrolled"' driver-not-started
    expect_contains /usr/lib/varnox/install-record.jsonl "\"path\":\"$der\""
    sb_run /usr/lib/varnox/uninstall "" -q
    expect_rc 0
    expect_no_path "$der"
}

# A driver that runs now but whose certificate is not enrolled is told before the reboot shows it.
test_an_unenrolled_key_is_told_even_when_the_driver_runs()
{
    signing_machine
    sb_mokutil on
    sb_run_setup "" -s -c --signing-key "$Keys/key.pem" --signing-cert "$Keys/cert.der"
    expect_rc 0
    expect_contains "$SB_OUT" "ist nicht registriert: Bei Secure Boot lädt der Kernel den Treiber erst danach. $EnrolHint '$Keys/cert.der'\""
    expect_contains "$SB_OUT" "$Installed"
}

# Without a key given, a kernel that enforces signatures gets the module signed by DKMS's own key
# where dkms builds, else by the shim's key, else not at all; a kernel that does not enforce them
# gets it unsigned, as before.
test_without_a_given_key_the_systems_own_keys_sign_where_the_kernel_wants_it()
{
    local shape enforces want enforcing=no
    while read -r shape enforces want; do
        rm -rf /usr/lib/varnox /var/lib/dkms /var/lib/shim-signed /usr/src/varnox-* "$SB/bin/dkms"
        : >"$SB/calls.log"
        : >"$(sb_log)"
        signing_machine
        case $shape in
        dkms)
            sb_dkms
            sb_module_refuses modprobe 1 "Key was rejected by service" # the installation's own counts
            sb_signing_pair /var/lib/dkms && mv /var/lib/dkms/key.pem /var/lib/dkms/mok.key &&
                mv /var/lib/dkms/cert.der /var/lib/dkms/mok.pub ;;
        shim)
            sb_signing_pair /var/lib/shim-signed/mok && mv /var/lib/shim-signed/mok/key.pem /var/lib/shim-signed/mok/MOK.priv &&
                mv /var/lib/shim-signed/mok/cert.der /var/lib/shim-signed/mok/MOK.der ;;
        esac
        if [ "$enforces" = yes ] && [ "$enforcing" = no ]; then
            sb_kernel_enforces # stays so for the cases below
            enforcing=yes
        fi
        [ "$want" = - ] || sb_enrol "$want"
        sb_run_setup "" -s -c
        if [ "$want" = - ]; then
            expect_eq "" "$(sb_calls sign-file)" "signing ($shape, enforced: $enforces)"
            continue
        fi
        expect_rc 0
        expect_eq "$want" "$(sb_signer "$Module")" "signer ($shape)"
        expect_contains "$(sb_log)" "modules are signed with the $shape key, certificate $want"
    done <<'EOF_CASES'
shim no -
dkms yes /var/lib/dkms/mok.pub
shim yes /var/lib/shim-signed/mok/MOK.der
EOF_CASES
}

test_an_enforcing_kernel_without_any_key_refuses_the_unsigned_module()
{
    signing_machine
    sb_kernel_enforces
    install_with_report
    expect_rc 14
    expect_contains "$SB_OUT" "$NotRunning Der Kernel lässt nur signierte Module zu"
    expect_contains "$SB_OUT" "$Unsigned"
    expect_contains "$(sb_log)" "no signing key given or found: the module stays unsigned"
    expect_eq "" "$(sb_calls sign-file)" "signing"
    expect_eq null "$(json_field "$SB/report.json" signing key_source)" "reported key source"
    expect_driver_report false '"signature-rejected"' driver-not-started
}

# Both or neither; the key a plain file of root's that no one else may read; the certificate
# readable. Anything else ends the run before it starts.
test_signing_options_are_refused_before_the_run()
{
    signing_machine
    cp "$Keys/key.pem" /root/readable.pem && chmod 640 /root/readable.pem
    cp "$Keys/key.pem" /root/foreign.pem && chown nobody /root/foreign.pem
    ln -s "$Keys/key.pem" /root/link.pem
    local key cert words
    while IFS='|' read -r key cert words; do
        local args=()
        [ -z "$key" ] || args+=(--signing-key "$key")
        [ -z "$cert" ] || args+=(--signing-cert "$cert")
        rm -f "$(sb_log)"
        sb_run_setup "" -s -c "${args[@]}"
        expect_rc 12
        expect_contains "$SB_ERR" "$words"
        expect_no_path /usr/lib/varnox
    done <<EOF_CASES
$Keys/key.pem||--signing-key und --signing-cert gehören zusammen
|$Keys/cert.der|--signing-key und --signing-cert gehören zusammen
/root/missing.pem|$Keys/cert.der|Der Signaturschlüssel /root/missing.pem kann nicht verwendet werden: Die Datei gibt es nicht.
/root/readable.pem|$Keys/cert.der|Der Signaturschlüssel /root/readable.pem kann nicht verwendet werden: Gruppe oder andere dürfen die Datei lesen.
/root/foreign.pem|$Keys/cert.der|Der Signaturschlüssel /root/foreign.pem kann nicht verwendet werden: Die Datei gehört nicht root.
/root/link.pem|$Keys/cert.der|Der Signaturschlüssel /root/link.pem kann nicht verwendet werden: Dort liegt keine gewöhnliche Datei.
$Keys/key.pem|/root/missing.der|Das Zertifikat /root/missing.der kann nicht gelesen werden.
EOF_CASES
}
