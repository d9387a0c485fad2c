# The payload as the installer meets it: selection and required space, the copy of the selected
# files with their modes and times, its progress lines, damaged archives, a full disk, signals.

# A supported x86_64 machine whose driver build always succeeds without building anything, so
# that these tests see the copy alone; the payload is $SB/pkg/data.zip when ZIP is given.
payload_machine()
{
    sb_package "$SB/pkg" "${1:-}"
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    sb_write_stub make
}

# The driver build needs the build directory, which the payload makes.
stage_build_dir()
{
    sb_stage 4/1/0/linux.c 644
}

# The progress lines of the last run, without their indentation.
progress_lines()
{
    sed -n 's/^    Kopiere Datei //p' "$SB_OUT"
}

# The log's messages without their time stamps.
log_messages()
{
    grep -v '^--- ' "$(sb_log)" | sed 's/^[^:]*:[^:]*:[^:]*: //'
}

# Entries whose sizes in kB name them, so that the required space tells which ones counted.
stage_selection_payload()
{
    sb_stage 1/3/1/x86 644 1024
    sb_stage 1/3/0/any 644 2048
    sb_stage 1/3/2/x64 644 4096
    sb_stage 1/3/a/x64gtk2 644 8192
    sb_stage 1/3/3/both 644 16384
    sb_stage 1/2/0/tool 755 32768
    sb_stage 1/4/0/gui 755 65536
}

test_space_line_counts_the_selected_entries()
{
    stage_selection_payload
    sb_stage_zip "$SB/data.zip"
    payload_machine "$SB/data.zip"
    sb_fake_gtk libgtk-x11-2.0.so.0
    # /usr's layer is a tmpfs of 1 GiB (1048576 kB) holding a few kB: shown in tenths of a GB
    local free=1.1GB

    sb_run_setup $'\nn\n'
    expect_rc 3
    # any + x64 + x64gtk2 + tool: not x86, not both, and no GUI tools in interactive mode
    expect_contains "$SB_OUT" "Verfügbarer Platz $free, benötigter Platz 46kB"

    sb_run_setup $'n\nn\n'
    expect_rc 3
    # without the console tools the tool goes, the entries shared with the driver stay
    expect_contains "$SB_OUT" "Verfügbarer Platz $free, benötigter Platz 14kB"
}

test_selection_by_components_and_platform_bits()
{
    stage_selection_payload
    stage_build_dir
    sb_stage_zip "$SB/data.zip"
    payload_machine "$SB/data.zip"
    sb_begin
    sb_run_setup "<closed>" -q -c -g
    expect_rc 0
    local name
    for name in any x64 tool gui; do
        expect_file "/usr/lib/varnox/$name"
    done
    for name in x86 x64gtk2 both; do
        expect_no_path "/usr/lib/varnox/$name"
    done

    rm -rf /usr/lib/varnox
    sb_run_setup "<closed>" -q
    expect_rc 0
    expect_file /usr/lib/varnox/any
    expect_no_path /usr/lib/varnox/tool
    expect_no_path /usr/lib/varnox/gui
}

# The sample package under a time zone far from UTC, where the archive's DOS times would be
# taken hours off: every file gets the entry's UTC time and mode and its exact content.
test_copy_keeps_modes_times_and_content()
{
    sb_sample_package
    payload_machine
    mkdir "$SB/reference"
    (cd "$SB/reference" && unzip -q "$SB/pkg/data.zip") || fail "unzip failed"
    sb_begin
    TZ=America/New_York sb_run_setup "<closed>" -q -c
    expect_rc 0
    local entry target name mode
    while read -r entry mode; do
        target=${entry%%/*}
        name=${entry##*/}
        case $target in
        1) target=/usr/lib/varnox ;;
        2) target=/usr/lib/varnox/de ;;
        3) target=/usr/lib/varnox/en ;;
        4) target=/usr/lib/varnox/build ;;
        esac
        expect_file "$target/$name"
        cmp -s "$SB/reference/$entry" "$target/$name" || fail "$target/$name differs from $entry"
        expect_eq "$mode" "$(stat -c %a "$target/$name")" "mode of $target/$name"
        expect_eq 1709288431 "$(sb_mtime "$target/$name")" "time of $target/$name"
    done <<'EOF'
1/2/0/quorvel 755
1/2/0/marvek 755
1/2/0/sovrand 755
1/3/2/libcapi20_64.so.2 755
1/3/2/libcapi20_64.so.3 755
2/2/0/quorvel.mo 644
3/2/0/quorvel.mo 644
4/1/0/linux.c 644
4/1/0/linux.h 644
4/1/0/tavikbase.o 644
4/1/0/capi20.h 644
EOF
    expect_no_path /usr/lib/varnox/libcapi20.so.2
    expect_no_path /usr/lib/varnox/varnoxmon
    # the target directories were made with all their parents, with mode 0777 less the umask
    sb_changes | grep -F -e "+ /usr/lib/varnox dir" -e "+ /usr/lib/varnox/build dir" \
        -e "+ /usr/lib/varnox/de dir" -e "+ /usr/lib/varnox/en dir" >"$SB/dirs.txt"
    expect_eq 4 "$(grep -c ' dir 755$' "$SB/dirs.txt")" "new target directories with mode 755"
}

# Without the UTC field only the DOS time is there, and it is local time.
test_time_without_utc_field_is_the_local_dos_time()
{
    sb_stage 1/1/0/old 644
    stage_build_dir
    touch -d '2020-06-07 08:09:10' "$SB/stage/1/1/0/old"
    (cd "$SB/stage" && zip -q -X -D "$SB/data.zip" 1/1/0/old 4/1/0/linux.c) || fail "zip failed"
    payload_machine "$SB/data.zip"
    TZ=Europe/Berlin sb_run_setup "<closed>" -q
    expect_rc 0
    expect_eq "$(TZ=Europe/Berlin date -d '2020-06-07 08:09:10' +%s)" \
        "$(sb_mtime /usr/lib/varnox/old)" "time of a file without the UTC field"
}

# Target 0 is the working directory; a file there that exists is replaced by a new one with the
# entry's mode, also where it had drifted.
test_target_zero_is_the_working_directory_and_existing_files_get_the_entry_mode()
{
    sb_stage 0/1/0/here 755
    sb_stage 0/1/0/fresh 750
    stage_build_dir
    sb_stage_zip "$SB/data.zip"
    payload_machine "$SB/data.zip"
    echo "old content that is longer than the new" >"$SB/work/here"
    chmod 600 "$SB/work/here"
    sb_run_setup "<closed>" -q
    expect_rc 0
    expect_eq "0/1/0/here" "$(cat "$SB/work/here")" "content of the existing file"
    expect_eq 755 "$(stat -c %a "$SB/work/here")" "mode of the existing file"
    expect_eq 750 "$(stat -c %a "$SB/work/fresh")" "mode of the new file"
}

test_progress_lines_name_each_selected_entry_in_archive_order()
{
    sb_stage 1/1/0/a 644
    sb_stage 1/4/0/b-gui 644
    sb_stage 1/2/0/c 755
    sb_stage 1/1/1/d-x86 644
    sb_stage 4/1/0/e 644
    sb_stage_zip "$SB/data.zip"
    payload_machine "$SB/data.zip"
    sb_run_setup "<closed>" -s -c
    expect_rc 0
    expect_eq $'1/1/0/a\n1/2/0/c\n4/1/0/e' "$(progress_lines)" "progress lines"
    expect_contains "$SB_OUT" "Dateien werden kopiert..."
}

# A machine whose payload has the directory entry 1/1/0/, which names no file in its directory.
payload_with_an_entry_of_no_name()
{
    sb_stage 1/1/0/after 644
    mkdir -p "$SB/stage/1/1/0"
    (cd "$SB/stage" && zip -q "$SB/data.zip" 1/1/0/ && zip -q -D "$SB/data.zip" 1/1/0/after) ||
        fail "zip failed"
    payload_machine "$SB/data.zip"
}

test_entry_with_empty_file_name_fails_the_copy()
{
    payload_with_an_entry_of_no_name
    sb_run_setup "<closed>" -s
    expect_rc 5
    expect_contains "$(sb_log)" ": Couldn't create file /usr/lib/varnox/"
    # the reader gives a directory entry's name without its final "/"
    expect_eq $'1/1/0\n1/1/0/after' "$(progress_lines)" "the walk goes on after the failure"
    expect_contains "$SB_OUT" "$RolledBack"
    expect_no_path /usr/lib/varnox
}

test_invalid_target_index_fails_the_copy_without_writing()
{
    sb_stage 1/1/0/a 644
    sb_stage 5/1/0/five 644
    sb_stage f/1/0/fifteen 644
    sb_stage_zip "$SB/data.zip"
    payload_machine "$SB/data.zip"
    sb_run_setup "<closed>" -s
    expect_rc 5
    log_messages >"$SB/messages.txt"
    expect_contains "$SB/messages.txt" "Invalid target index in 5/1/0/five"
    expect_contains "$SB/messages.txt" "Invalid target index in f/1/0/fifteen"
    expect_eq "1/1/0/a" "$(progress_lines)" "progress lines"
    expect_contains "$SB_OUT" "$RolledBack"
}

# One damaged entry, deflated or stored, fails the copy; the entries after it are still copied.
test_damaged_entry_fails_the_copy()
{
    local method
    for method in deflated stored; do
        rm -rf "$SB/stage" "$SB/pkg"
        sb_stage 1/1/0/a-before 644
        sb_stage 1/1/0/b-damaged 644 200000
        sb_stage 1/1/0/c-after 644
        if [ $method == stored ]; then
            (cd "$SB/stage" && find . -type f -printf '%P\n' | sort | zip -q -0 -D "$SB/data.zip" -@)
        else
            sb_stage_zip "$SB/data.zip"
        fi
        sb_zip_corrupt "$SB/data.zip" 1/1/0/b-damaged
        payload_machine "$SB/data.zip"
        rm -f "$(sb_log)"
        sb_run_setup "<closed>" -s
        expect_rc 5
        expect_eq 1 "$(log_messages | grep -c "^Couldn't extract file /usr/lib/varnox/b-damaged$")" \
            "$method: the damaged entry's log line"
        expect_eq 1 "$(log_messages | grep -c "^Couldn't")" "$method: failures in the log"
        expect_eq $'1/1/0/a-before\n1/1/0/b-damaged\n1/1/0/c-after' "$(progress_lines)" \
            "$method: progress lines"
        expect_contains "$SB_OUT" "$RolledBack"
        expect_no_path /usr/lib/varnox
    done
}

test_truncated_archive_fails_the_copy()
{
    sb_stage 1/1/0/a 644 100000
    sb_stage 1/1/0/b 644
    sb_stage_zip "$SB/data.zip"
    truncate -s -40 "$SB/data.zip"
    payload_machine "$SB/data.zip"
    sb_run_setup "<closed>" -s
    expect_rc 5
    expect_contains "$(sb_log)" ": Couldn't read archive $SB/pkg/data.zip"
    expect_contains "$SB_OUT" "$RolledBack"
}

# Without a payload the copy succeeds; the driver build then lacks its sources, not this test's
# concern.
test_missing_archive_copies_nothing_and_succeeds()
{
    payload_machine
    sb_run_setup "<closed>" -s -c
    expect_contains "$SB_OUT" "Nacharbeiten werden durchgeführt..."
    expect_not_contains "$SB_OUT" "$RolledBack"
    expect_eq "" "$(progress_lines)" "progress lines"
    expect_not_contains "$(sb_log)" "Couldn't"
}

# The installation directory on a small tmpfs: the big file cannot be written whole.
test_full_disk_fails_the_copy()
{
    sb_stage 1/1/0/a-big 644 400000
    sb_stage 1/1/0/b-small 644
    sb_stage_zip "$SB/data.zip"
    payload_machine "$SB/data.zip"
    sb_begin
    mkdir -p /usr/lib/varnox
    mount -t tmpfs -o size=64k tmpfs /usr/lib/varnox || fail "cannot mount the tmpfs"
    sb_run_setup "<closed>" -s
    expect_rc 5
    expect_contains "$(sb_log)" ": Couldn't write file /usr/lib/varnox/a-big"
    expect_eq $'1/1/0/a-big\n1/1/0/b-small' "$(progress_lines)" "the walk goes on after the failure"
    expect_contains "$SB_OUT" "$RolledBack"
    expect_no_path /usr/lib/varnox/a-big
    umount /usr/lib/varnox
}

# The working directory on a small file system of its own, frozen (fsfreeze): every entry for
# it waits to be written until the test thaws it. The sandbox's mount namespace takes the mount
# away with the case.
frozen_working_directory()
{
    truncate -s 32M "$SB/frozen.img" || fail "no image"
    mkfs.ext4 -q -F "$SB/frozen.img" || fail "cannot make the file system"
    mkdir -p "$SB/work/frozen"
    mount -o loop "$SB/frozen.img" "$SB/work/frozen" || fail "cannot mount the file system"
    cd "$SB/work/frozen" || fail "no frozen directory"
    # A thread that waits on a frozen file system cannot even be killed: whatever ends the case,
    # the file system is thawed first.
    trap thaw_working_directory EXIT
    trap 'thaw_working_directory; exit 1' TERM INT HUP
    fsfreeze -f "$SB/work/frozen" || fail "cannot freeze the file system"
}

thaw_working_directory()
{
    fsfreeze -u "$SB/work/frozen" 2>/dev/null
    cd "$SB/work" || return
}

# Waits until process PID has at least COUNT threads inside an entry of the frozen directory.
wait_blocked_in_frozen()
{
    sb_wait_until blocked_at_least "$1" "$SB/work/frozen" "$2" && return
    thaw_working_directory
    fail "the copy never had $2 entries waiting in the frozen directory"
}

# How many threads of process PID wait inside an entry's file in DIR: blocked creating or
# writing a file there. The path a thread opens is read from its memory.
threads_blocked_in()
{
    python3 - "$@" <<'EOF'
import os, sys
pid, folder = sys.argv[1], sys.argv[2]
count = 0
for task in os.listdir("/proc/%s/task" % pid):
    try:
        fields = open("/proc/%s/task/%s/syscall" % (pid, task)).read().split()
        if fields[0] == os.environ["SB_NR_OPENAT"]:  # openat(dirfd, path, ...)
            with open("/proc/%s/mem" % pid, "rb") as memory:
                memory.seek(int(fields[2], 16))
                path = memory.read(4096).split(b"\0")[0].decode(errors="replace")
            path = os.path.join(os.readlink("/proc/%s/cwd" % pid), path)  # target 0 is relative
            count += path.startswith(folder + "/")
        elif fields[0] == os.environ["SB_NR_WRITE"]:  # write(fd, ...)
            count += os.readlink("/proc/%s/fd/%d" % (pid, int(fields[1], 16))).startswith(folder + "/")
    except (OSError, IndexError, ValueError):
        pass
print(count)
EOF
}

blocked_at_least()
{
    [ "$(threads_blocked_in "$1" "$2")" -ge "$3" ]
}

# The first entry goes to the frozen working directory: the copy stops inside that entry until
# the test has sent the signal and thawed the file system. The entry must still come whole; the
# copy then stops as the progress hook sees the signal.
copy_interrupted_by()
{
    local signal=$1
    sb_stage 0/1/0/gate 644 200000
    sb_stage 1/1/0/next 644
    sb_stage_zip "$SB/data.zip"
    payload_machine "$SB/data.zip"
    frozen_working_directory
    SB_OUT=$SB/out.txt
    SB_ERR=$SB/err.txt
    sb_watch_start
    "$SB/pkg/setup" -s <&- >"$SB_OUT" 2>"$SB_ERR" &
    local pid=$!
    wait_blocked_in_frozen $pid 1
    kill -s "$signal" $pid
    thaw_working_directory
    wait $pid
    SB_RC=$?
    sb_watch_stop
    expect_rc 5
    expect_eq $'0/1/0/gate\n1/1/0/next' "$(progress_lines)" "progress lines"
    expect_contains "$(sb_log)" ": UICopyFiles returned FALSE"
    expect_not_contains "$(sb_log)" "Couldn't"
    expect_contains "$SB_OUT" "$RolledBack"
    expect_no_path /usr/lib/varnox
    expect_eq "" "$(ls -A "$SB/work/frozen" | grep -v '^lost+found$')" "what the roll-back left"
}

test_sigint_during_the_copy_stops_it()
{
    copy_interrupted_by INT
}

test_sigterm_during_the_copy_stops_it()
{
    copy_interrupted_by TERM
}

# Both workers held inside an entry of the frozen working directory when the signal comes: the
# next entry's progress line is the last, and nothing of any entry is left.
test_signal_while_both_workers_write_stops_the_copy()
{
    sb_stage 0/1/0/gate1 644 200000
    sb_stage 0/1/0/gate2 644 200000
    sb_stage 1/1/0/next 644
    sb_stage_zip "$SB/data.zip"
    payload_machine "$SB/data.zip"
    frozen_working_directory
    SB_OUT=$SB/out.txt
    SB_ERR=$SB/err.txt
    sb_watch_start
    "$SB/pkg/setup" -s <&- >"$SB_OUT" 2>"$SB_ERR" &
    local pid=$!
    wait_blocked_in_frozen $pid 2
    kill -s INT $pid
    thaw_working_directory
    wait $pid
    SB_RC=$?
    sb_watch_stop
    expect_rc 5
    expect_eq $'0/1/0/gate1\n0/1/0/gate2\n1/1/0/next' "$(progress_lines)" "progress lines"
    expect_contains "$(sb_log)" ": UICopyFiles returned FALSE"
    expect_not_contains "$(sb_log)" "Couldn't"
    expect_contains "$SB_OUT" "$RolledBack"
    expect_no_path /usr/lib/varnox
    expect_eq "" "$(ls -A "$SB/work/frozen" | grep -v '^lost+found$')" "what the roll-back left"
}

test_builder_refuses_bad_entry_names()
{
    sb_stage 5/1/0/five 644
    sb_stage 1/0/0/nothing 644
    sb_stage 1/2/x/platform 644
    sb_stage 1/2/0/good 644
    sb_stage 1/2/0/setuid 4755
    sb_stage 1/2/0/setgid 2755
    sb_stage 1/2/0/sticky 1644
    mkdir -p "$SB/stage/1/2/0/deeper" && : >"$SB/stage/1/2/0/deeper/file"
    sb_run "$SETUP_SOURCE_DIR/scripts/make-package" "<closed>" -b "$SETUP_BUILD_DIR" \
        "$SB/stage" "$SB/out"
    expect_rc 1
    expect_contains "$SB_ERR" "5/1/0/five: target '5' is not one of 0 to 4"
    expect_contains "$SB_ERR" "1/0/0/nothing: components '0' must be a bit set of 1, 2 and 4, not 0"
    expect_contains "$SB_ERR" "1/2/x/platform: platform 'x' is not a hex number"
    expect_contains "$SB_ERR" "1/2/0/deeper/file: not at <target>/<components>/<platform>/<file name>"
    local bit
    for bit in setuid setgid sticky; do
        expect_contains "$SB_ERR" "1/2/0/$bit: setuid, setgid or sticky bit (the installer never sets them)"
    done
    expect_not_contains "$SB_ERR" "1/2/0/good"
    expect_no_path "$SB/out/data.zip"
}

test_builder_makes_a_package_without_directory_entries()
{
    sb_stage 1/2/0/tool 755
    sb_stage 4/1/0/linux.c 644
    sb_run "$SETUP_SOURCE_DIR/scripts/make-package" "<closed>" -b "$SETUP_BUILD_DIR" \
        "$SB/stage" "$SB/out" --title "Sample ISDN"
    expect_rc 0
    expect_eq $'1/2/0/tool\n4/1/0/linux.c' "$(zipinfo -1 "$SB/out/data.zip")" "archive entries"
    zipinfo -v "$SB/out/data.zip" | grep -q "0x5455" || fail "no UTC time field in the archive"
    expect_eq $'[OEM]\nAppTitle=Sample ISDN' "$(cat "$SB/out/oeminfo.dat")" "branding file"
    local file
    for file in setup de/setup.mo en/setup.mo; do
        cmp -s "$SETUP_BUILD_DIR/$file" "$SB/out/$file" || fail "$file is not the build's"
    done
    cmp -s "$SETUP_SOURCE_DIR/docs/setup.8" "$SB/out/setup.8" || fail "no manual page"
}

# --arch with a given build takes its program only when it is of that processor.
test_builder_takes_a_given_program_only_of_the_asked_processor()
{
    local own=x86_64 other=i686
    [ "$(getconf LONG_BIT)" = 64 ] || { own=i686; other=x86_64; }
    sb_stage 1/2/0/tool 755
    sb_run "$SETUP_SOURCE_DIR/scripts/make-package" "<closed>" -b "$SETUP_BUILD_DIR" \
        --arch "$other" "$SB/stage" "$SB/out"
    expect_rc 1
    expect_contains "$SB_ERR" "$SETUP_BUILD_DIR/setup is $own, not $other"
    expect_no_path "$SB/out/setup"
    sb_run "$SETUP_SOURCE_DIR/scripts/make-package" "<closed>" -b "$SETUP_BUILD_DIR" \
        --arch "$own" "$SB/stage" "$SB/out"
    expect_rc 0
    expect_contains "$SB_OUT" "program: $own, "
}

# The library's own diagnostics (here its "can't create file" of an entry with an empty name) go
# to the log in every mode; a quiet run's terminal gets none of them, a silent run's standard
# error gets them as before.
test_library_diagnostics_go_to_the_log_never_to_a_quiet_terminal()
{
    payload_with_an_entry_of_no_name
    local mode
    for mode in -q -s; do
        : >"$(sb_log)"
        sb_run_setup "<closed>" "$mode"
        expect_rc 5
        expect_contains "$(sb_log)" ": library: can't create file '/usr/lib/varnox/'"
        if [ "$mode" == -q ]; then
            expect_eq "" "$(cat "$SB_OUT" "$SB_ERR")" "what the quiet run printed"
        else
            expect_contains "$SB_ERR" "can't create file '/usr/lib/varnox/'"
        fi
    done
}
