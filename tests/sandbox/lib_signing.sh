# Sandbox helpers for module signing and the driver's first start.
#   sb_module_refuses NAME CODE TEXT  the stand-in insmod or modprobe prints TEXT on standard
#                               error (as "NAME: ERROR: could not insert module ...: TEXT") and
#                               exits with CODE
#   sb_kernel_enforces          the kernel takes signed modules only: sig_enforce reads Y, and
#                               the stand-in insmod refuses, as the kernel does, a module without
#                               a signature of a certificate in $SB/stub/enrolled ("Key was
#                               rejected by service")
#   sb_enrol CERT               the stand-in kernel trusts CERT from now on
#   sb_sign_file_stand_in REL   a stand-in scripts/sign-file in the kernel tree of REL: records its
#                               call in calls.log and appends a signature naming the certificate
#                               (never the key) to the module
#   sb_kernel_config REL LINE   a line of the kernel tree's .config
#   sb_signing_pair DIR         a key (0600 root) and certificate in DIR: DIR/key.pem, DIR/cert.der
#                               (subject SB_CERT_SUBJECT, SHA-256 fingerprint SB_CERT_SHA256)
#   sb_mokutil on|off           a stand-in mokutil: --sb-state says SecureBoot enabled or disabled;
#                               --test-key CERT says whether CERT is enrolled (sb_enrol), with
#                               the real one's words and exit codes; a PEM file it refuses, as
#                               mokutil reads DER only
#   sb_signer FILE              the certificate a module's last stand-in signature names

SB_SIGNATURE_MARK="~sandbox module signature by"
SB_CERT_SUBJECT="C=DE, O=Sandbox Works, CN=Sandbox module key, emailAddress=keys@example.org"
SB_CERT_SHA256="F7:09:C1:24:4C:5C:FF:A3:D8:58:F4:66:3B:23:E7:C0:7E:48:9B:68:A3:B6:CF:FD:4A:C0:16:03:F8:85:A6:D7"

sb_module_refuses()
{
    local name=$1 code=$2 text=$3
    cat >"/usr/sbin/$name" <<EOF
#!/bin/bash
# Stand-in for $name that refuses the module.
echo "$name \$*" >>"$SB/calls.log"
echo "$name: ERROR: could not insert module \$1: $text" >&2
exit $code
EOF
    chmod 755 "/usr/sbin/$name"
}

# The host's kernel may have no /sys/module/module at all: a tmpfs over /sys/module (this
# namespace only) then holds the one parameter the installer reads.
sb_kernel_enforces()
{
    mkdir -p "$SB/sys/parameters"
    echo Y >"$SB/sys/parameters/sig_enforce"
    if [ ! -d /sys/module/module ]; then
        mount -t tmpfs -o mode=755 tmpfs /sys/module && mkdir -p /sys/module/module ||
            fail "cannot give the sandbox a /sys/module"
    fi
    mount --bind "$SB/sys" /sys/module/module || fail "cannot make sig_enforce read Y"
    touch "$SB/stub/enrolled"
    cat >/usr/sbin/insmod <<EOF
#!/bin/bash
# Stand-in for insmod under a kernel that enforces module signatures.
echo "insmod \$*" >>"$SB/calls.log"
signer=\$(grep -ao '$SB_SIGNATURE_MARK [^~]*~' "\$1" | tail -n 1 | sed 's/^$SB_SIGNATURE_MARK //; s/~\$//')
if [ -z "\$signer" ] || ! grep -qxF -- "\$signer" "$SB/stub/enrolled"; then
    echo "insmod: ERROR: could not insert module \$1: Key was rejected by service" >&2
    exit 1
fi
exit 0
EOF
    chmod 755 /usr/sbin/insmod
}

sb_enrol()
{
    printf '%s\n' "$1" >>"$SB/stub/enrolled"
}

sb_sign_file_stand_in()
{
    local scripts=/usr/lib/modules/$1/build/scripts
    mkdir -p "$scripts"
    cat >"$scripts/sign-file" <<EOF
#!/bin/bash
# Stand-in for the kernel tree's sign-file: HASH KEY CERT MODULE.
echo "sign-file \$*" >>"$SB/calls.log"
[ \$# = 4 ] && [ -r "\$2" ] && [ -r "\$3" ] && [ -w "\$4" ] || { echo "sign-file: bad arguments" >&2; exit 2; }
printf '\n$SB_SIGNATURE_MARK %s~\n' "\$3" >>"\$4"
EOF
    chmod 755 "$scripts/sign-file"
}

sb_kernel_config()
{
    printf '%s\n' "$2" >>"/usr/lib/modules/$1/build/.config"
}

# The certificate is the unit tests' (its subject and fingerprint known); the stand-in sign-file
# never reads the key, so a few lines of text stand for it, one of them its own.
sb_signing_pair()
{
    local dir=$1
    mkdir -p "$dir"
    cp "$SETUP_SOURCE_DIR/tests/integration/data/signing-cert.der" "$dir/cert.der" ||
        fail "no certificate for the signing pair"
    printf -- '-----BEGIN PRIVATE KEY-----\nsandbox-private-key-%s\n-----END PRIVATE KEY-----\n' \
        "$(basename "$dir" | tr -c 'A-Za-z0-9\n' _)" >"$dir/key.pem"
    chmod 600 "$dir/key.pem"
}

sb_mokutil()
{
    local state=enabled
    [ "$1" = on ] || state=disabled
    cat >"$SB/bin/mokutil" <<EOF
#!/bin/bash
# Stand-in for mokutil: the Secure Boot state and the enrolled certificates of the sandbox.
echo "mokutil \$*" >>"$SB/calls.log"
case "\$1" in
--sb-state) echo "SecureBoot $state" ;;
--test-key)
    if grep -q -- '-----BEGIN' "\$2" 2>/dev/null; then # mokutil reads DER only
        echo "Not a valid x509 certificate" >&2; exit 255
    fi
    if grep -qxF -- "\$2" "$SB/stub/enrolled" 2>/dev/null; then
        echo "\$2 is already enrolled"; exit 1
    fi
    echo "\$2 is not enrolled" ;;
*) echo "mokutil stand-in: \$1 is not offered" >&2; exit 2 ;;
esac
EOF
    chmod 755 "$SB/bin/mokutil"
}

sb_signer()
{
    grep -ao "$SB_SIGNATURE_MARK [^~]*~" "$1" | tail -n 1 | sed "s/^$SB_SIGNATURE_MARK //; s/~\$//"
}
