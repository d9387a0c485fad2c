# Re-install drills at many moments: a link planted at every path the payload writes, in turn,
# and the record cut after every line and inside it. Each re-install must replace the link, never
# write through it, leave no pending file and verify clean; no cut record may hang or crash a
# verification or a re-install. CI takes every DRILL_STEP-th path and cut (default 4); a full
# drill, by hand: DRILL_STEP=1 SETUP_BUILD_DIR=$PWD/build bash tests/sandbox/run.sh \
#   tests/system/test_drills_reinstall.sh

DrillRecord=/usr/lib/varnox/install-record.jsonl
DrillStep=${DRILL_STEP:-4}

# An installed 64-bit systemd machine whose payload also writes into the working directory.
drill_installed_machine()
{
    sb_driver_payload_with_notes "$SB/data.zip"
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d
    sb_use_real systemctl
    sb_run_setup "" -q -c
    expect_rc 0
}

# The plain files the copy wrote, as the record of the last run names them, with their digests.
drill_copied_files()
{
    python3 "$(dirname "$SB_LIB")/record_fold.py" copied "$DrillRecord"
}

drill_victim_state()
{
    (cd /opt/victim && find . -printf '%p %y %m\n' -type f -exec md5sum {} + | LC_ALL=C sort)
}

drill_pending_leftovers()
{
    find /usr/lib/varnox "$SB/work" -name '.setup-*' 2>/dev/null
}

test_link_at_every_target_path_is_replaced()
{
    local path digest n=0 found
    drill_installed_machine
    rm -rf /opt/victim
    mkdir -p /opt/victim
    echo "the system's own" >/opt/victim/precious
    drill_victim_state >"$SB/victim.before"
    drill_copied_files >"$SB/copied.txt"
    [ "$(wc -l <"$SB/copied.txt")" -gt 10 ] || fail "the record names too few files: $(cat "$SB/copied.txt")"
    while read -r path digest; do
        n=$((n + 1))
        [ $((n % DrillStep)) == 0 ] || [ "$n" == 1 ] || continue
        for target in /opt/victim/precious /opt/victim/new; do
            rm -f "$path"
            ln -s "$target" "$path"
            SB_RUN_TIMEOUT=240 sb_run_setup "" -q -c
            [ "$SB_RC" == 0 ] || fail "link at $path -> $target: exit code $SB_RC"
            cmp -s "$SB/victim.before" <(drill_victim_state) ||
                fail "link at $path -> $target: written through: $(diff "$SB/victim.before" <(drill_victim_state))"
            [ ! -L "$path" ] && [ -f "$path" ] || fail "link at $path -> $target: no file there"
            found=$(sha256sum <"$path" | cut -c1-64)
            [ "$found" == "$digest" ] || fail "link at $path -> $target: other content"
            [ -z "$(drill_pending_leftovers)" ] || fail "link at $path: left $(drill_pending_leftovers)"
            SB_RUN_TIMEOUT=120 sb_run_setup "" --verify -q
            [ "$SB_RC" == 0 ] || fail "link at $path -> $target: verify exit code $SB_RC"
        done
    done <"$SB/copied.txt"
}

# Cuts the good record after `lines` lines and, when `bytes` is given, that many bytes into the
# next one.
drill_cut_record()
{
    local lines=$1 bytes=${2:-0}
    {
        head -n "$lines" "$SB/record.good"
        [ "$bytes" == 0 ] || sed -n "$((lines + 1))p" "$SB/record.good" | head -c "$bytes"
    } >"$DrillRecord"
}

test_record_cut_at_every_line_neither_hangs_nor_stays_damaged()
{
    local total lines bytes
    drill_installed_machine
    cp "$DrillRecord" "$SB/record.good"
    total=$(wc -l <"$SB/record.good")
    for lines in $(seq 0 "$total"); do
        [ $((lines % DrillStep)) == 0 ] || [ "$lines" == "$total" ] || continue
        for bytes in 0 17; do
            [ "$lines" -lt "$total" ] || [ "$bytes" == 0 ] || continue
            drill_cut_record "$lines" "$bytes"
            SB_RUN_TIMEOUT=120 sb_run_setup "" --verify -q
            case $SB_RC in
            0 | 9 | 10) ;;
            *) fail "record cut after $lines lines and $bytes bytes: verify exit code $SB_RC" ;;
            esac
            drill_cut_record "$lines" "$bytes"
            SB_RUN_TIMEOUT=240 sb_run_setup "" -q -c
            [ "$SB_RC" == 0 ] || fail "record cut after $lines lines and $bytes bytes: exit code $SB_RC"
            [ -z "$(drill_pending_leftovers)" ] || fail "left $(drill_pending_leftovers)"
            SB_RUN_TIMEOUT=120 sb_run_setup "" --verify -q
            [ "$SB_RC" == 0 ] || fail "after the record cut after $lines lines: verify exit code $SB_RC"
        done
    done
}

# Another user's file, directory or FIFO, or a link, at the run lock's path and at the kernel
# hooks' log, in turn: every re-install takes the lock, replaces what stands there by root's own
# plain file, writes through nothing and verifies clean. Then one install under umask 000 makes
# nothing that group or others may write.
test_foreign_entries_at_the_lock_and_the_hooks_log_are_replaced()
{
    local lock=/run/varnox-setup/varnox-setup.lock log=/var/log/varnox/kernel-updates.log
    local place kind mode
    sb_kernel_hook_dir
    drill_installed_machine
    rm -rf /opt/victim
    mkdir -p /opt/victim
    echo "the system's own" >/opt/victim/precious
    drill_victim_state >"$SB/victim.before"
    for place in "$lock 600" "$log 640"; do
        mode=${place#* }
        place=${place% *}
        for kind in file directory fifo link; do
            rm -rf "$place"
            case $kind in
            file) echo "a user's" >"$place" ;;
            directory) mkdir -p "$place/inside" ;;
            fifo) mkfifo "$place" ;;
            link) ln -s /opt/victim/precious "$place" ;;
            esac
            [ -L "$place" ] || chown -R 65534:65534 "$place"
            SB_RUN_TIMEOUT=240 sb_run_setup "" -q -c
            [ "$SB_RC" == 0 ] || fail "$kind at $place: exit code $SB_RC"
            cmp -s "$SB/victim.before" <(drill_victim_state) || fail "$kind at $place: written through"
            expect_eq "$mode 0 regular" "$(LC_ALL=C stat -c '%a %u %F' "$place" | cut -d' ' -f1-3)" "$kind at $place"
            expect_not_contains "$(sb_log)" "runs without the installation's lock"
            SB_RUN_TIMEOUT=120 sb_run_setup "" --verify -q
            [ "$SB_RC" == 0 ] || fail "$kind at $place: verify exit code $SB_RC"
        done
    done
    umask 000
    SB_RUN_TIMEOUT=240 sb_run_setup "" -q -c
    umask 022
    [ "$SB_RC" == 0 ] || fail "under umask 000: exit code $SB_RC"
    local writable
    writable=$(find /usr/lib/varnox /var/log/varnox /run/varnox-setup /etc/kernel "$SB/work" \
        -perm /022 ! -type l -newer "$SB/victim.before" 2>/dev/null)
    expect_eq "" "$writable" "entries writable by group or others after an install under umask 000"
}
