# What a run tells about itself: the run and the package in its report and record, whether it
# changed the system (also when it failed), the final line of an install without the driver,
# and --if-needed, which leaves an installation alone that already is what the run would make.

Record=/usr/lib/varnox/install-record.jsonl
AlreadyInstalled="ist bereits installiert; es wurde nichts geändert."

# A field of the record's header line.
header_field()
{
    head -n 1 "$Record" >"$SB/header.json"
    json_field "$SB/header.json" "$@"
}

# The manifest make-package writes, for the package's data.zip: write_manifest VERSION
write_manifest()
{
    printf '{"name": "VarnoX ISDN", "version": "%s", "data_sha256": "%s", "setup_version": "1.0.0"}\n' \
        "$1" "$(sha256sum "$SB/pkg/data.zip" | cut -d' ' -f1)" >"$SB/pkg/manifest.json"
}

test_reports_name_the_run_and_the_package()
{
    installed_system --report "$SB/install.json"
    local digest
    digest=$(sha256sum "$SB/pkg/data.zip" | cut -d' ' -f1)
    expect_eq "$(json_field "$SB/install.json" run_id)" "$(header_field run_id)" "run id of report and record"
    expect_eq "{\"data_sha256\": \"$digest\", \"name\": null, \"setup_version\": null, \"source\": \"payload\", \"version\": null}" \
        "$(json_field "$SB/install.json" package)" "package without a manifest"
    expect_eq "$(json_field "$SB/install.json" package)" "$(header_field package)" "the record's package"
    expect_eq '["driver", "console"]' "$(header_field components)" "the record's components"
    expect_eq "\"$(hostname)\"" "$(json_field "$SB/install.json" host)" "host"
    expect_eq '"installed"' "$(json_field "$SB/install.json" action)" "install's action"
    python3 - "$SB/install.json" <<'EOF_PY' || fail "times of the run"
import datetime, json, sys
report = json.load(open(sys.argv[1]))
parse = lambda text: datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
started, finished = parse(report["started_at"]), parse(report["finished_at"])
now = datetime.datetime.utcnow()
sys.exit(not (started <= finished <= now + datetime.timedelta(seconds=5)
              and now - started < datetime.timedelta(minutes=10)))
EOF_PY

    write_manifest 2.4.1
    sb_run_setup "" -q -c --report "$SB/manifest.json"
    expect_rc 0
    expect_eq "{\"data_sha256\": \"$digest\", \"name\": \"VarnoX ISDN\", \"setup_version\": \"1.0.0\", \"source\": \"manifest\", \"version\": \"2.4.1\"}" \
        "$(json_field "$SB/manifest.json" package)" "package with a manifest"
    [ "$(json_field "$SB/manifest.json" run_id)" != "$(json_field "$SB/install.json" run_id)" ] ||
        fail "two runs with one run id"
    write_manifest 7.7 # a verification names the installed package, not the one beside it
    sb_run_setup "" -q --verify --report "$SB/verify.json"
    expect_rc 0
    expect_eq "$(json_field "$SB/manifest.json" package)" "$(json_field "$SB/verify.json" package)" \
        "the verification's package"
    expect_eq '"verified"' "$(json_field "$SB/verify.json" action)" "verify's action"
    sb_run /usr/lib/varnox/uninstall "" -q --report "$SB/uninstall.json"
    expect_rc 0
    expect_eq "$(json_field "$SB/manifest.json" package)" "$(json_field "$SB/uninstall.json" package)" \
        "the uninstall's package"
    expect_eq '"uninstalled"' "$(json_field "$SB/uninstall.json" action)" "uninstall's action"
    sb_run_setup "" -q --verify --report "$SB/none.json"
    expect_rc 10
    expect_eq null "$(json_field "$SB/none.json" action)" "action of a verification without record"
    expect_valid_reports "$SB/install.json" "$SB/manifest.json" "$SB/verify.json" \
        "$SB/uninstall.json" "$SB/none.json"
}

test_make_package_writes_the_manifest()
{
    sb_driver_payload "$SB/data.zip"
    rm -rf "$SB/made"
    "$SETUP_SOURCE_DIR/scripts/make-package" --build-dir "$SETUP_BUILD_DIR" --version 3.0-rc1 \
        --title "VarnoX ISDN" "$SB/payload" "$SB/made" >"$SB/make.out" 2>&1 ||
        fail "make-package failed: $(cat "$SB/make.out")"
    python3 - "$SB/made" "$SETUP_BUILD_DIR/generated/branding/BuildSettings.h" <<'EOF_PY' ||
import hashlib, json, re, sys
manifest = json.load(open(sys.argv[1] + "/manifest.json"))
digest = hashlib.sha256(open(sys.argv[1] + "/data.zip", "rb").read()).hexdigest()
version = re.search(r'SETUP_VERSION_TEXT " *([^"]*)"', open(sys.argv[2]).read()).group(1)
want = {"name": "VarnoX ISDN", "version": "3.0-rc1", "data_sha256": digest, "setup_version": version}
sys.exit(None if manifest == want else f"manifest {manifest}, expected {want}")
EOF_PY
        fail "manifest.json"
}

# Nothing of the installation is touched: no stand-in called, no make, the record as it was.
test_if_needed_leaves_an_up_to_date_installation_alone()
{
    installed_system
    cp "$SB/calls.log" "$SB/calls.before"
    cp "$Record" "$SB/record.before"
    sb_run_setup "" -s -c --if-needed --report "$SB/none.json"
    expect_rc 0
    expect_contains "$SB_OUT" "$AlreadyInstalled"
    expect_not_contains "$SB_OUT" "System wird für die Installation vorbereitet..."
    cmp -s "$SB/calls.before" "$SB/calls.log" ||
        fail "programs ran: $(diff "$SB/calls.before" "$SB/calls.log")"
    cmp -s "$SB/record.before" "$Record" || fail "the record changed"
    expect_eq '"none"' "$(json_field "$SB/none.json" action)" "action"
    expect_eq false "$(json_field "$SB/none.json" changed)" "changed"
    expect_eq 0 "$(json_field "$SB/none.json" exit_code)" "exit code"
    sb_run_setup "" -q -c --if-needed
    expect_rc 0
    expect_eq "" "$(cat "$SB_OUT")" "output in quiet mode"
    expect_valid_reports "$SB/none.json"
}

test_if_needed_installs_whatever_differs()
{
    local alteration
    # what differs from the installed state
    while IFS= read -r alteration; do
        installed_system
        eval "$alteration" || fail "cannot alter: $alteration"
        : >"$SB/calls.log"
        sb_run_setup "" -q -c --if-needed --report "$SB/run.json"
        expect_eq 0 "$SB_RC" "exit code after [$alteration]"
        expect_eq '"installed"' "$(json_field "$SB/run.json" action)" "action after [$alteration]"
        expect_contains "$SB/calls.log" "kbuild modules"
        sb_run_setup "" -q --verify
        expect_eq 0 "$SB_RC" "verification after [$alteration]"
    done <<'EOF_CASES'
chmod 600 /usr/lib/varnox/quorvel
echo drift >>/usr/include/capi20.h
rm /usr/bin/marvek
sed -i '$s/"exit":0/"exit":6/' /usr/lib/varnox/install-record.jsonl
sed -i '$d' /usr/lib/varnox/install-record.jsonl
write_manifest 9.9
sb_run_setup "" -q
rm /usr/lib/varnox/install-record.jsonl
sb_uname 4.19.0-7-amd64 x86_64 && sb_driver_kernel_tree 4.19.0-7-amd64
EOF_CASES
    expect_valid_reports "$SB/run.json"
}

# A re-install that puts drifted files right changed the system, though it leaves what the
# earlier record expected; over an intact installation it changed nothing.
test_changed_counts_a_repaired_drift()
{
    local alteration want
    while read -r want alteration; do
        installed_system
        eval "$alteration" || fail "cannot alter: $alteration"
        sb_run_setup "" -q -c --report "$SB/run.json"
        expect_eq 0 "$SB_RC" "exit code after [$alteration]"
        expect_eq "$want" "$(json_field "$SB/run.json" changed)" "changed after [$alteration]"
    done <<'EOF_CASES'
false :
true chmod 600 /usr/lib/varnox/quorvel
true chown nobody /usr/lib/varnox/marvek
true echo drift >>/usr/lib/varnox/sovrand
EOF_CASES
    expect_valid_reports "$SB/run.json"
}

test_changed_counts_what_a_failed_run_changed()
{
    installed_system
    cp /usr/lib/varnox/uninstall "$SB/uninstall"
    mount --bind /usr/lib/varnox /usr/lib/varnox && mount -o remount,bind,ro /usr/lib/varnox ||
        fail "cannot make the installation read-only"
    sb_run "$SB/uninstall" "" -q --report "$SB/uninstall.json"
    umount /usr/lib/varnox
    expect_rc 7
    expect_no_path /etc/systemd/system/multi-user.target.wants/varnox.service
    expect_eq true "$(json_field "$SB/uninstall.json" changed)" "a failed uninstall that removed links"
    expect_eq null "$(json_field "$SB/uninstall.json" action)" "a failed uninstall's action"

    rm -rf /usr/lib/varnox /etc/systemd/system/varnox.service
    sb_broken_driver_package
    sb_run_setup "" -q -c --report "$SB/copy.json"
    expect_rc 5
    expect_eq true "$(json_field "$SB/copy.json" changed)" "a failed copy and its roll-back"

    sb_uname 5.4.0 x86_64
    sb_run_setup "" -q -c --report "$SB/refused.json"
    expect_rc 2
    expect_eq false "$(json_field "$SB/refused.json" changed)" "a refused platform"
    expect_valid_reports "$SB/uninstall.json" "$SB/copy.json" "$SB/refused.json"
}

test_an_install_without_the_driver_says_so()
{
    local setting reason
    # how the platform is set | the driver's reason
    while IFS='|' read -r setting reason; do
        sb_driver_package
        rm -rf /usr/lib/varnox /usr/lib/modules
        eval "$setting" || fail "cannot set: $setting"
        sb_run_setup "" -s -f -c --report "$SB/forced.json"
        expect_eq 0 "$SB_RC" "exit code with [$setting]"
        expect_contains "$SB_OUT" "$InstalledWithoutDriver"
        expect_not_contains "$SB_OUT" "$Installed"
        expect_eq "{\"built\": false, \"reason\": \"$reason\", \"started\": false}" \
            "$(json_field "$SB/forced.json" driver)" "driver with [$setting]"
        expect_valid_reports "$SB/forced.json"
    done <<'EOF_CASES'
sb_uname 5.4.0 x86_64|kernel-unsupported
sb_uname 4.19.0-6-amd64 x86_64|kernel-build-tree-missing
sb_uname_fail|kernel-unknown
sb_driver_machine 4.19.0-6-amd64 armv7l|processor-unsupported
EOF_CASES
    LANG=en_US.UTF-8 sb_run_setup "" -s -f -c
    expect_rc 0
    expect_contains "$SB_OUT" "has been installed without its driver"
    sb_driver_machine
    sb_run_setup "" -s -c --report "$SB/full.json"
    expect_rc 0
    expect_contains "$SB_OUT" "$Installed"
    expect_eq null "$(json_field "$SB/full.json" driver reason)" "reason with the driver"
}

# A preview's changed says whether the real run would change anything besides log and record.
test_preview_tells_whether_the_real_run_would_change()
{
    local alteration args want
    # how the installation is altered | the preview's options | what changed says
    while IFS='|' read -r alteration args want; do
        installed_system
        eval "$alteration" || fail "cannot alter: $alteration"
        # shellcheck disable=SC2086 # the options are words
        sb_run_setup "" -q --preview $args --report "$SB/preview.json"
        expect_eq 0 "$SB_RC" "exit code of a preview with [$alteration] [$args]"
        expect_eq "$want" "$(json_field "$SB/preview.json" changed)" \
            "changed of a preview with [$alteration] [$args]"
        expect_eq '"previewed"' "$(json_field "$SB/preview.json" action)" "action with [$args]"
        expect_valid_reports "$SB/preview.json"
    done <<'EOF_CASES'
:|-c --if-needed|false
:|-c|false
echo drift >>/usr/lib/varnox/quorvel|-c|true
echo drift >>/usr/lib/varnox/quorvel|-c --if-needed|true
rm -rf /usr/lib/varnox|-c --if-needed|true
EOF_CASES
}

# The package is its data: data.zip's SHA-256 is computed and compared with the manifest's. With
# --if-needed a new data.zip behind the old manifest stops the run before anything changes;
# without it the copy fails and is rolled back as for a damaged payload; the message names both
# digests. A data.zip that is a link gets its digest like any other.
test_a_payload_that_is_not_the_manifests_is_refused()
{
    installed_system
    write_manifest 2.4.1
    sb_run_setup "" -q -c
    expect_rc 0
    local named actual
    named=$(sha256sum "$SB/pkg/data.zip" | cut -d' ' -f1)
    echo "one more byte" >>"$SB/pkg/data.zip" # still a readable archive: zip allows a tail
    actual=$(sha256sum "$SB/pkg/data.zip" | cut -d' ' -f1)
    cp "$Record" "$SB/record.before"
    : >"$SB/calls.log"
    sb_begin
    LANG=en_US.UTF-8 sb_run_setup "" -s -c --if-needed --report "$SB/ifneeded.json"
    expect_rc 5
    expect_contains "$SB_OUT" "The checksum of data.zip ($actual) is not the one its manifest names ($named)"
    expect_not_contains "$SB_OUT" "is already installed"
    expect_eq "" "$(sb_only_changes | grep -v -x -F "~ /root/setup.log file 644")" "changes of the --if-needed run"
    cmp -s "$SB/record.before" "$Record" || fail "the record changed"
    expect_eq "\"$actual\"" "$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["package"]["data_sha256"]))' "$SB/ifneeded.json")" \
        "the report's digest"
    sb_run_setup "" -q -c --report "$SB/install.json"
    expect_rc 5
    expect_contains "$(sb_log)" "data.zip's SHA-256 $actual is not the manifest's $named"
    expect_no_path /usr/lib/varnox
    expect_valid_reports "$SB/ifneeded.json" "$SB/install.json"
    # A link to the payload: the digest is the file's it leads to, in record and report.
    mv "$SB/pkg/data.zip" "$SB/payload.zip"
    ln -s "$SB/payload.zip" "$SB/pkg/data.zip"
    write_manifest 2.4.2
    sb_run_setup "" -q -c --report "$SB/linked.json"
    expect_rc 0
    expect_eq "\"$actual\"" "$(header_field package data_sha256)" "the record's digest of a linked payload"
    rm "$SB/pkg/manifest.json"
    sb_run_setup "" -q -c --report "$SB/linked.json"
    expect_rc 0
    expect_eq "\"$actual\"" "$(header_field package data_sha256)" "the digest of a linked payload without a manifest"
}

# Flips one byte of FILE at OFFSET.
flip_byte()
{
    local file=$1 offset=$2 byte
    byte=$(od -An -tu1 -j "$offset" -N 1 "$file" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 0x55)))" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# Bytes of data.zip that the copy never reads, which a payload may differ in and still install:
# its last byte (of the archive's comment) and a byte of an entry's extra field in its local
# header. Behind the manifest of the payload before, such a change fails the copy as a damaged
# payload: the digest covers the whole file, not what the copy reads of it.
test_a_change_where_the_copy_does_not_read_is_refused()
{
    local where offset named actual
    installed_system
    cp "$SB/pkg/data.zip" "$SB/pristine.zip"
    for where in comment extra; do
        cp "$SB/pristine.zip" "$SB/pkg/data.zip"
        echo "payload of the test" | zip -q -z "$SB/pkg/data.zip"
        write_manifest 2.4.1
        named=$(sha256sum "$SB/pkg/data.zip" | cut -d' ' -f1)
        if [ $where = comment ]; then
            offset=$(($(stat -c %s "$SB/pkg/data.zip") - 2)) # before the comment's newline
        else
            # 1/2/0/quorvel's local header: its name, then the extra field, whose first block
            # (the extended time stamp) has a 4-byte head and a flags byte before its times.
            offset=$(grep -aboF 1/2/0/quorvel "$SB/pkg/data.zip" | head -n 1 | cut -d: -f1)
            offset=$((offset + 13 + 5))
        fi
        flip_byte "$SB/pkg/data.zip" "$offset"
        actual=$(sha256sum "$SB/pkg/data.zip" | cut -d' ' -f1)
        sb_run_setup "" -q -c
        expect_rc 5
        expect_contains "$(sb_log)" "data.zip's SHA-256 $actual is not the manifest's $named"
        expect_no_path /usr/lib/varnox
        write_manifest 2.4.1 # the same bytes behind their own manifest: the copy takes them
        sb_run_setup "" -q -c
        expect_rc 0
        expect_file /usr/lib/varnox/quorvel
    done
}
