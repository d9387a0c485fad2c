# A root run that nothing hostile or broken turns against the system: symbolic links where the
# program writes or deletes, a closed or stalled output, a broken catalog, an installation that
# cannot be removed.

# Hostile links, one per line: where the link stands, what it points to (below /opt/victim,
# which holds files nobody may touch), the run made, and the exit code that run must give.
# A run leaves the link's target as it was: nothing deleted, written or created through it.
HostileLinks="/usr/lib/varnox                 /opt/victim          uninstall 0
/usr/lib/varnox/build                         /opt/victim          install   0
/root/setup.log                               /opt/victim/precious uninstall 0
/root/setup.log                               /opt/victim/new      uninstall 0
/etc/udev/rules.d/10-varnox.rules             /opt/victim/new      install   0
/usr/lib/modules/4.19.0-6-amd64/build/include/linux/version.h /opt/victim/new install 0
/usr/lib/varnox/uninstall                     /opt/victim/new      install   0"

# Every entry below /opt/victim with its kind, mode and content digest.
victim_state()
{
    (cd /opt/victim && find . -printf '%p %y %m\n' -type f -exec md5sum {} + | LC_ALL=C sort)
}

make_victim()
{
    rm -rf /opt/victim
    mkdir -p /opt/victim/sub
    echo "root:secret" >/opt/victim/precious
    echo "deeper" >/opt/victim/sub/file
}

test_hostile_links_leave_their_targets_alone()
{
    local link target run rc
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    echo "/* version of the running kernel */" >/boot/vmlinuz.version.h
    cp "$SB/pkg/setup" "$SB/pkg/uninstall"
    while read -r link target run rc; do
        rm -rf /usr/lib/varnox # each case on a system without an installation
        rm -f "$link" /root/setup.log
        make_victim
        victim_state >"$SB/victim.before"
        mkdir -p "$(dirname "$link")"
        ln -s "$target" "$link"
        if [ "$run" == install ]; then
            sb_run_setup "" -s -c
        else
            sb_run "$SB/pkg/uninstall" ""
        fi
        [ "$SB_RC" == "$rc" ] || fail "$link -> $target, $run: exit code $SB_RC, not $rc"
        cmp -s "$SB/victim.before" <(victim_state) ||
            fail "$link -> $target, $run: the target changed: $(diff "$SB/victim.before" <(victim_state))"
    done <<<"$HostileLinks"
}

# A link given as the installation directory goes as a link, and the log says so.
test_installation_directory_link_is_removed_as_a_link()
{
    sb_package
    cp "$SB/pkg/setup" "$SB/pkg/uninstall"
    make_victim
    ln -s /opt/victim /usr/lib/varnox
    sb_run "$SB/pkg/uninstall" ""
    expect_rc 0
    expect_no_path /usr/lib/varnox
    expect_file /opt/victim/precious
    expect_contains "$(sb_log)" ": /usr/lib/varnox is a symbolic link: removed the link only"
}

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

# Output stalled (Ctrl-S on the terminal) before the start, then SIGINT: the step that was
# writing is abandoned, exit code 8, and nothing of a later step shows once output resumes.
# The helper runs the program on a terminal of its own and prints its exit code last.
stalled_output_run()
{
    python3 - "$@" >"$SB/stalled.out" <<'EOF'
import os, select, signal, sys, termios, time

def wait_for(condition, what):
    for _ in range(400):
        if condition():
            return
        time.sleep(0.05)
    sys.exit("never " + what)

def in_write(pid):
    with open("/proc/%d/syscall" % pid) as f:
        return f.read().startswith(os.environ["SB_NR_WRITE"] + " 0x1 ")  # write(1, ...)

master, slave = os.openpty()
termios.tcflow(slave, termios.TCOOFF)  # what Ctrl-S does
pid = os.fork()
if pid == 0:
    os.setsid()
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.execvp(sys.argv[1], sys.argv[1:])
wait_for(lambda: in_write(pid), "blocked in its output")
os.kill(pid, signal.SIGINT)
termios.tcflow(slave, termios.TCOON)
os.close(slave)
output = b""
while select.select([master], [], [], 60)[0]:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    output += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.write(output.decode("utf-8", "replace").replace("\r", ""))
sys.stdout.write("\nexit %d\n" % os.waitstatus_to_exitcode(status))
EOF
    [ $? == 0 ] || fail "the stalled run did not go as planned: $(cat "$SB/stalled.out")"
}

test_signal_while_output_stalls_abandons_the_run()
{
    local nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
    # The overlay on /dev hides the host's terminals: the sandbox gets terminals of its own.
    mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts || fail "no terminals"
    sb_package
    sb_uname 5.10.0-9-amd64 x86_64 # unsupported: a question or a refusal would follow
    local switches
    for switches in "" "-s"; do
        stalled_output_run "$SB/pkg/setup" $switches
        expect_eq "exit 8" "$(tail -n 1 "$SB/stalled.out")" "exit code (switches: $switches)"
        expect_eq "$Abandoned" "$(tail -n 3 "$SB/stalled.out" | head -n 1)" "last line"
        expect_not_contains "$SB/stalled.out" "Der CAPI Treiber kann"
    done
    HOME=/tmp stalled_output_run $nobody "$SB/pkg/setup"
    expect_eq "exit 8" "$(tail -n 1 "$SB/stalled.out")" "exit code without root rights"
    expect_not_contains "$SB/stalled.out" "Administratorrechte"
}

# An installation directory that cannot be removed is a failed uninstall, not a success.
test_uninstall_that_leaves_the_installation_fails()
{
    sb_driver_machine
    sb_run_setup "" -s -c
    expect_rc 0
    cp /usr/lib/varnox/uninstall "$SB/uninstall"
    mount --bind /usr/lib/varnox /usr/lib/varnox && mount -o remount,bind,ro /usr/lib/varnox ||
        fail "cannot make the installation read-only"
    sb_run "$SB/uninstall" ""
    umount /usr/lib/varnox
    expect_rc 7
    expect_not_contains "$SB_OUT" "$Removed"
    expect_contains "$(sb_log)" ": Couldn't remove /usr/lib/varnox"
}

# A translation whose conversions differ from its original's is not used; the others are.
test_catalog_with_other_conversions_shows_the_originals()
{
    sb_driver_machine
    cat >"$SB/broken.po" <<'EOF'
msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

msgid "%s Installer"
msgstr "%n%s%s installer"

msgid "    Kopiere Datei %s"
msgstr "    Copying %s %s %s"

msgid "Dateien werden kopiert..."
msgstr "Copying files..."
EOF
    msgfmt -o "$SB/pkg/en/setup.mo" "$SB/broken.po" || fail "cannot compile the catalog"
    LANG=en_US.UTF-8 sb_run_setup "" -s -c
    expect_rc 0
    [[ "$(head -n 1 "$SB_OUT")" == "VarnoX ISDN "*" Installer" ]] || fail "title: $(head -n 1 "$SB_OUT")"
    expect_contains "$SB_OUT" "Copying files..."
    expect_contains "$SB_OUT" "    Kopiere Datei 1/1/0/libcapi20.so.2"
}

# Pending names of the copy that would have stayed behind anywhere the payload goes.
pending_leftovers()
{
    find /usr/lib/varnox "$SB/work" -name '.setup-*' 2>/dev/null
}

# A re-install over an installation an operator or an intruder changed: a link to the system's
# own library at the package's library, a dangling link at a file of the working directory, a
# tool that is running, drifted modes and owners. Every file is replaced, none written through;
# the running tool keeps running; the new record matches what is there.
test_reinstall_replaces_links_busy_and_drifted_files()
{
    local lib=/usr/lib/varnox/libcapi20_64.so.3 tool=/usr/lib/varnox/quorvel busy
    sb_driver_payload_with_notes "$SB/data.zip"
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d
    sb_run_setup "" -s -c
    expect_rc 0
    make_victim
    victim_state >"$SB/victim.before"
    rm -f "$lib" "$SB/work/notes.txt"
    ln -s /opt/victim/precious "$lib"
    ln -s /opt/victim/created-through-a-link "$SB/work/notes.txt"
    chmod 600 /usr/lib/varnox/marvek
    chown 65534:65534 /usr/lib/varnox/sovrand
    cp /bin/sleep "$tool"
    "$tool" 600 &
    busy=$!
    sb_run_setup "" -s -c
    kill -0 "$busy" 2>/dev/null || fail "the running tool ended"
    kill "$busy"
    wait "$busy" 2>/dev/null
    expect_rc 0
    cmp -s "$SB/victim.before" <(victim_state) ||
        fail "a file outside changed: $(diff "$SB/victim.before" <(victim_state))"
    [ ! -L "$lib" ] && [ -f "$lib" ] || fail "$lib is not a file"
    expect_eq "package library 3 (64 bit)" "$(cat "$lib")" "the package's library"
    [ ! -L "$SB/work/notes.txt" ] || fail "the link in the working directory stayed"
    expect_eq "notes for the working directory" "$(cat "$SB/work/notes.txt")" "notes"
    expect_eq "$(printf '#!/bin/sh\necho quorvel')" "$(cat "$tool")" "the tool"
    expect_eq "755 0:0" "$(stat -c '%a %u:%g' /usr/lib/varnox/marvek)" "drifted mode"
    expect_eq "755 0:0" "$(stat -c '%a %u:%g' /usr/lib/varnox/sovrand)" "drifted owner"
    expect_eq "" "$(pending_leftovers)" "pending files left"
    LANG=en_US.UTF-8 sb_run_setup "" --verify
    expect_rc 0
    sb_run /usr/lib/varnox/uninstall ""
    expect_rc 0
    cmp -s "$SB/victim.before" <(victim_state) ||
        fail "the uninstall changed a file outside: $(diff "$SB/victim.before" <(victim_state))"
}

# A directory where a payload file goes still fails that entry with the usual log line, the
# roll-back leaves no pending file behind.
test_directory_at_a_file_path_fails_the_entry()
{
    sb_driver_machine
    mkdir -p /usr/lib/varnox/quorvel/inside
    sb_run_setup "" -s -c
    expect_rc 5
    expect_contains "$(sb_log)" "Couldn't create file /usr/lib/varnox/quorvel"
    expect_eq "" "$(pending_leftovers)" "pending files left"
}

# Under an operator's umask 000 nothing the installation makes may be writable by group or
# others: a file dropped into a world-writable hook directory would run as root. UPDATES makes the
# way the driver follows kernel updates: the kernel hooks (a new header_postinst.d among what is
# made) or DKMS (/usr/src/varnox-VERSION).
expect_umask_000_makes_nothing_writable()
{
    local updates=$1 writable
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    "$updates"
    sb_begin
    umask 000
    sb_run_setup "" -q -c
    umask 022
    expect_rc 0
    expect_file /usr/lib/varnox/driver/tavik.o
    writable=$(sb_changes | awk '$1 != "-" && $3 != "->" && $3 != "char" && $4 ~ /[2367].$|[2367]$/')
    expect_eq "" "$writable" "entries writable by group or others"
}

test_umask_000_makes_nothing_writable_with_kernel_hooks()
{
    expect_umask_000_makes_nothing_writable sb_kernel_hook_dir
    expect_file /etc/kernel/header_postinst.d/varnox
    expect_contains /etc/kernel/postinst.d/varnox "umask 022"
}

test_umask_000_makes_nothing_writable_with_dkms()
{
    expect_umask_000_makes_nothing_writable sb_dkms
    expect_no_path /etc/kernel/postinst.d/varnox
}

# A copy killed with SIGKILL leaves its pending files (.setup-PID-N) behind: --verify names each
# as a finding (exit 9), and the next install, uninstall or roll-back removes them in every
# directory the payload writes to, the working directory among them. A pending file of a process
# still running, or one of another user's, is not ours to take.
test_pending_files_of_a_killed_copy_do_not_stay()
{
    sb_driver_payload_with_notes "$SB/data.zip"
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d
    sb_run_setup "" -q -c
    expect_rc 0
    local gone dir stale=() kept
    gone=$(sh -c 'echo $$')
    for dir in /usr/lib/varnox /usr/lib/varnox/de /usr/lib/varnox/build "$SB/work"; do
        head -c 5000 /dev/zero >"$dir/.setup-$gone-3"
        stale+=("$dir/.setup-$gone-3")
    done
    : >"$SB/work/.setup-$$-0"
    : >"$SB/work/.setup-$gone-4"
    chown 65534 "$SB/work/.setup-$gone-4"
    kept="$SB/work/.setup-$$-0 $SB/work/.setup-$gone-4"
    sb_run_setup "" -q --verify
    expect_rc 9
    LANG=en_US.UTF-8 sb_run_setup "" -s --verify
    expect_rc 9
    for dir in "${stale[@]}"; do
        expect_contains "$SB_OUT" "LEFTOVER $dir: a temporary file of a run that was killed"
    done
    sb_run_setup "" -q -c
    expect_rc 0
    for dir in "${stale[@]}"; do
        expect_no_path "$dir"
        expect_contains "$(sb_log)" "removed $dir, left by a run that was killed"
    done
    for dir in $kept; do
        expect_file "$dir"
    done
    sb_run_setup "" -q --verify
    expect_rc 0
    # The uninstall, from another working directory, takes those of the installation's one too.
    head -c 5000 /dev/zero >"$SB/work/.setup-$gone-5"
    head -c 5000 /dev/zero >"/usr/lib/varnox/.setup-$gone-5"
    cd / || fail "no /"
    sb_run /usr/lib/varnox/uninstall "" -q
    expect_rc 0
    cd "$SB/work" || fail "no work directory"
    expect_no_path "$SB/work/.setup-$gone-5"
    expect_no_path /usr/lib/varnox
    rm -f $kept
}
