# Hostile system drills: /etc read-only or full while the installer registers, and the inittab
# edit under a full disk, which must leave the file byte for byte as it was and no temporary
# file behind. (A full installation directory is drilled in test_payload.sh.)

# Registration through the inittab only: no unit directory, no rc directories, tools failing.
inittab_machine()
{
    sb_driver_machine
    rm -rf /etc/systemd/system /etc/rc0.d
    sb_stub_exit insserv 1
    sb_stub_exit update-rc.d 1
}

# /etc becomes a small tmpfs holding a copy of what was there, filled up to its last byte.
fill_etc()
{
    cp -a /etc "$SB/etc-copy" || fail "cannot copy /etc"
    local kb
    kb=$(du -sk "$SB/etc-copy" | cut -f1)
    mount -t tmpfs -o size=$((kb + 2048))k tmpfs /etc || fail "cannot mount a tmpfs on /etc"
    cp -a "$SB/etc-copy/." /etc/ || fail "cannot fill the tmpfs"
    dd if=/dev/zero of=/etc/.filler bs=4k status=none 2>/dev/null
    head -c 100000 /dev/zero >>/etc/.filler 2>/dev/null # the last partial block
    [ "$(df --output=avail /etc | tail -n 1 | tr -d ' ')" == 0 ] || fail "/etc is not full"
}

# The entries of /etc other than the filler, sorted.
etc_entries()
{
    find /etc -xdev -path /etc/.filler -prune -o -printf '%p\n' | LC_ALL=C sort
}

# Nothing new in /etc but what the program is meant to write (a left temporary file is not).
expect_no_strays_in_etc()
{
    local path
    while IFS= read -r path; do
        sb_in_places "$path" || fail "left in /etc: $path"
    done < <(LC_ALL=C comm -13 "$SB/etc.before" <(etc_entries))
    expect_eq "" "$(ls -d /etc/inittab?* 2>/dev/null)" "temporary inittab files"
}

test_full_etc_keeps_the_inittab_when_the_entry_goes_in()
{
    inittab_machine
    printf 'id:2:initdefault:\r\n# Ger\xe4te\n# End of /etc/inittab\n' >/etc/inittab
    cp /etc/inittab "$SB/inittab.before"
    fill_etc
    etc_entries >"$SB/etc.before"
    sb_run_setup "" -s -c
    expect_rc 0
    expect_contains "$SB_OUT" "$Installed"
    cmp -s "$SB/inittab.before" /etc/inittab || fail "inittab changed: $(od -c /etc/inittab)"
    expect_no_strays_in_etc
    umount /etc
}

# Only the inittab entry is left of an earlier installation, so the uninstall frees no space in
# /etc before it rewrites the inittab.
test_full_etc_keeps_the_inittab_when_the_entry_goes_out()
{
    inittab_machine
    printf 'id:2:initdefault:\n%s\n# End of /etc/inittab\n' "$InittabEntry" >/etc/inittab
    cp "$SB/pkg/setup" "$SB/pkg/uninstall"
    cp /etc/inittab "$SB/inittab.before"
    fill_etc
    etc_entries >"$SB/etc.before"
    sb_run "$SB/pkg/uninstall" ""
    expect_rc 0
    expect_contains "$SB_OUT" "$Removed"
    cmp -s "$SB/inittab.before" /etc/inittab || fail "inittab changed: $(od -c /etc/inittab)"
    expect_no_strays_in_etc
    umount /etc
}

# A full /etc under a systemd registration: the run ends and leaves no stray file in /etc.
# (The unit file and the udev rules are then left empty although the run reports success; the
# script writer does not check its writes.)
test_full_etc_during_an_install_ends_clearly()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    fill_etc
    etc_entries >"$SB/etc.before"
    sb_run_setup "" -s -c
    expect_rc 0
    expect_contains "$SB_OUT" "$Installed"
    expect_no_strays_in_etc
    # Nothing cut off passes for written: no empty unit, no empty rules, and the log says so.
    expect_no_path /etc/systemd/system/varnox.service
    expect_no_path /etc/udev/rules.d/10-varnox.rules
    expect_contains "$(sb_log)" ": Couldn't write file /etc/udev/rules.d/10-varnox.rules"
    expect_contains "$(sb_log)" ": don't know where to create varnox script"
    expect_not_contains "$(sb_log)" "Exec(systemctl enable varnox)"
    umount /etc
}

# A read-only /etc: no unit, no init script, so nothing is registered and the driver not started;
# the log says why, the run ends, and /etc is as it was.
test_read_only_etc_during_an_install_ends_clearly()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    etc_entries >"$SB/etc.before"
    mount --bind /etc /etc && mount -o remount,bind,ro /etc || fail "cannot make /etc read-only"
    sb_run_setup "" -s -c
    expect_rc 0
    expect_contains "$(sb_log)" ": don't know where to create varnox script"
    expect_not_contains "$(sb_log)" "runcapi.rc start"
    expect_eq "" "$(sb_calls insmod)" "driver starts"
    expect_eq "$(cat "$SB/etc.before")" "$(etc_entries)" "entries of /etc"
    umount /etc
}
