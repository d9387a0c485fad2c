# A root run that nothing hostile or broken turns against the system: symbolic links where the
# program writes or deletes, a closed or stalled output, a broken catalog, an installation that
# cannot be removed.

# The reader of the output goes away while PreInstall waits (as `head` or an ended `tee` do):
# the run completes with its normal code, its log complete, the payload all installed.
test_closed_output_lets_the_run_complete()
{
    local reader i
    sb_driver_payload "$SB/data.zip"
    for i in $(seq 100 199); do # progress lines well beyond one pipe write
        sb_payload_file "1/2/0/note-$i-with-a-name-long-enough-to-fill-the-output.txt" "note $i"
    done
    rm -f "$SB/data.zip"
    (cd "$SB/payload" && zip -q -r -D "$SB/data.zip" .) || fail "cannot make the archive"
    sb_driver_machine
    printf '#!/bin/sh\necho "update-rc.d $*" >>%s/calls.log\n%s\n' "$SB" "$(sb_gate preinstall)" \
        >"$SB/bin/update-rc.d"
    mkfifo "$SB/stdout"
    exec {reader}<>"$SB/stdout"
    sb_start bash -c 'exec "$0" -s -c >"$1" '"$reader"'<&-' "$SB/pkg/setup" "$SB/stdout"
    sb_gate_wait preinstall
    exec {reader}<&-
    sb_gate_open preinstall
    sb_finish
    expect_rc 0
    expect_contains "$(sb_log)" "PostInstall finished"
    expect_file /usr/lib/varnox/note-199-with-a-name-long-enough-to-fill-the-output.txt
    expect_file /usr/lib/varnox/driver/tavik.o
}
