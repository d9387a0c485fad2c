# The install record: what an install run changed, line by line as it went, checked against the
# system it left; a re-install that knows the earlier installation's own files; the roll-back.

RECORD=/usr/lib/varnox/install-record.jsonl

# The x86_64 shape with /usr/lib64 only, systemd registration by the real systemctl.
x86_64_shape()
{
    sb_driver_machine
    rm -rf /usr/lib32
    mkdir -p /etc/udev/rules.d
    sb_use_real systemctl
}

# Prints what the record at $1 says about the system, one line per entry its fold keeps:
#   "file PATH SHA256 MODE", "directory PATH MODE", "link PATH -> TARGET [by COMMAND]"
# a line per command "command STATUS COMMAND", and "header ..." and "end EXIT" lines.
record_summary()
{
    python3 "$(dirname "$SB_LIB")/record_fold.py" summary "$1"
}

# The same lines as record_summary gives for files, directories and links, made from the system:
# every entry below the given places that the record should hold.
system_summary()
{
    local path
    for path in "$@"; do
        if [ -L "$path" ]; then
            echo "link $path -> $(readlink "$path")"
        elif [ -d "$path" ]; then
            echo "directory $path $(stat -c %04a "$path")"
        else
            echo "file $path $(sha256sum <"$path" | cut -c1-64) $(stat -c %04a "$path")"
        fi
    done
}

# Every path the run added, as sb_changes lists them, but for the record itself, the device nodes
# the start script made and the object files make left beside the module.
added_paths()
{
    sb_changes | awk '$1 == "+" { print $2 }' |
        grep -v -x -e "$RECORD" -e /root/setup.log -e '/dev/capi.*' -e '/usr/lib/varnox/build/linux\.o'
}

test_install_record_holds_every_change_with_its_content()
{
    x86_64_shape
    sb_begin
    sb_run_setup "" -s -c
    expect_rc 0
    expect_file "$RECORD"
    record_summary "$RECORD" >"$SB/record.txt" || fail "the record is no JSON lines file"
    expect_eq "header header 1 setup $SB_DEFAULT_RELEASE x86_64 -s -c" \
        "$(grep '^header' "$SB/record.txt")" "header"
    expect_eq "end 0" "$(tail -n 1 "$SB/record.txt")" "end line"
    # Every file, directory and link the run added, with its digest, mode and target.
    mapfile -t added < <(added_paths)
    expect_eq "$(system_summary "${added[@]}" | sed -E 's/ by .*//' | sort)" \
        "$(grep -E '^(file|directory|link) ' "$SB/record.txt" | sed -E 's/ by .*//' | sort)" \
        "the record's files against the system"
    expect_contains "$SB/record.txt" "file /usr/lib/varnox/driver/tavik.o"
    expect_contains "$SB/record.txt" "link /etc/systemd/system/multi-user.target.wants/varnox.service -> /etc/systemd/system/varnox.service by systemctl enable varnox"
    expect_eq "command 0 update-rc.d varnox remove
command 0 udevcontrol reload_rules
command 0 make
command 0 systemctl enable varnox
command 0 /usr/lib/varnox/runcapi.rc start" "$(grep '^command' "$SB/record.txt")" "commands"
    expect_not_contains "$SB/record.txt" "$RECORD"
    grep -q '"built"' "$RECORD" || fail "the module is not recorded as built"
}

test_record_options_name_every_switch_and_value()
{
    x86_64_shape
    mkdir -p "$SB/brand"
    sb_run_setup "" -q -s -f -r "$SB/brand" -c -p "$SB/pkg"
    expect_rc 0
    expect_eq "header header 1 setup $SB_DEFAULT_RELEASE x86_64 -s -q -f -c -r $SB/brand -p $SB/pkg" \
        "$(record_summary "$RECORD" | grep '^header')" "header"
}

test_record_of_a_failed_build_ends_with_its_exit_code()
{
    x86_64_shape
    printf 'modules:\n\t@echo "no kernel configuration" >&2; exit 2\n' \
        >"/usr/lib/modules/$SB_DEFAULT_RELEASE/build/Makefile"
    sb_run_setup "" -s -c
    expect_rc 6
    record_summary "$RECORD" >"$SB/record.txt"
    expect_eq "command 2 make" "$(grep '^command [0-9-]* make' "$SB/record.txt")" "make"
    expect_eq "end 6" "$(tail -n 1 "$SB/record.txt")" "end line"
    expect_contains "$SB/record.txt" "file /usr/lib/varnox/build/Makefile"
}

# A record that cannot be written costs one log line and nothing else: the run and its output
# stay as they are.
test_unwritable_record_leaves_the_run_as_it_was()
{
    x86_64_shape
    mkdir -p "$RECORD/in-the-way"
    sb_run_setup "" -s -c
    expect_rc 0
    expect_contains "$SB_OUT" "$Installed"
    expect_eq 1 "$(grep -c "Couldn't write file $RECORD" "$(sb_log)")" "log lines about the record"
    expect_dir "$RECORD/in-the-way"
}

# Killed while make runs: every line up to then is in the file, nothing after, no end line.
test_killed_run_keeps_the_lines_written_so_far()
{
    x86_64_shape
    printf 'modules:\n\t@echo $$$$ >%s/make.pid; exec sleep 120\n' "$SB" \
        >"/usr/lib/modules/$SB_DEFAULT_RELEASE/build/Makefile"
    sb_begin
    sb_watch_start
    "$SB/pkg/setup" -s -c >"$SB/out.txt" 2>&1 &
    local pid=$!
    sb_wait_file "$SB/make.pid"
    kill -KILL "$pid"
    wait "$pid"
    kill "$(cat "$SB/make.pid")"
    sb_watch_stop "the killed run"
    record_summary "$RECORD" >"$SB/record.txt" || fail "a line of the record was cut"
    expect_eq "" "$(grep '^end' "$SB/record.txt")" "end line"
    expect_eq "command 0 update-rc.d varnox remove
command 0 udevcontrol reload_rules" "$(grep '^command' "$SB/record.txt")" "commands"
    mapfile -t added < <(added_paths)
    expect_eq "$(system_summary "${added[@]}" | sort)" \
        "$(grep -E '^(file|directory|link) ' "$SB/record.txt" | sort)" \
        "the record's files against the system"
}

# The system trees' changes with each file's digest: what the run sequences are compared by.
changes_with_content()
{
    local sign path rest
    sb_changes | grep -v -e ' /root/setup.log ' | while read -r sign path rest; do
        if [ -f "$path" ] && [ ! -L "$path" ]; then
            rest="$rest $(sha256sum <"$path" | cut -c1-64)"
        fi
        echo "$sign $path $rest"
    done
}

# Undoes every change since sb_begin, so that a second sequence starts from the same system.
forget_changes()
{
    local tree
    for tree in $SB_TREES; do
        [ -d "$SB/run/$tree" ] || continue
        umount -l "/$tree" || fail "cannot take the layer off /$tree"
        umount -l "$SB/before/$tree" || fail "cannot drop the view of /$tree"
        [ "$SB_LAYER_SIZE" == disk ] || umount -l "$SB/run/$tree" || fail "cannot drop $tree's layer"
    done
    rm -rf "$SB/run" "$SB/before"
    unset SB_RECORDING
}

# An update: the second package's header differs from the first's. Installing both and then
# uninstalling leaves what installing the second alone and uninstalling leaves; the first one's
# header does not come back from the backup as if it were the system's.
test_install_install_uninstall_leaves_what_install_uninstall_leaves()
{
    x86_64_shape
    sb_driver_payload "$SB/first.zip"
    sb_payload_file 4/1/0/capi20.h '/* CAPI 2.0 interface of the package, second edition */'
    (cd "$SB/payload" && zip -q -r -D "$SB/second.zip" .) || fail "cannot make second.zip"
    sb_package "$SB/first" "$SB/first.zip"
    sb_package "$SB/second" "$SB/second.zip"

    sb_begin
    sb_run "$SB/second/setup" "" -s -c
    expect_rc 0
    sb_run /usr/lib/varnox/uninstall ""
    expect_rc 0
    changes_with_content >"$SB/once.changes"
    forget_changes

    sb_begin
    sb_run "$SB/first/setup" "" -s -c
    expect_rc 0
    sb_run "$SB/second/setup" "" -s -c
    expect_rc 0
    expect_no_path /usr/lib/varnox/backup/include/capi20.h
    sb_run /usr/lib/varnox/uninstall ""
    expect_rc 0
    changes_with_content >"$SB/twice.changes"
    expect_eq "$(cat "$SB/once.changes")" "$(cat "$SB/twice.changes")" "what the runs left"
}

# A header of the system's own stays the system's through any number of installations.
test_reinstall_backs_up_the_systems_own_header_once()
{
    x86_64_shape
    echo '/* the system header */' >/usr/include/capi20.h
    sb_run_setup "" -s -c
    expect_rc 0
    sb_run_setup "" -s -c
    expect_rc 0
    expect_eq '/* the system header */' "$(cat /usr/lib/varnox/backup/include/capi20.h)" "backup"
    sb_run /usr/lib/varnox/uninstall ""
    expect_rc 0
    expect_eq '/* the system header */' "$(cat /usr/include/capi20.h)" "header after uninstall"
}

# A damaged payload with entries for the working directory (target 0): the roll-back takes back
# every file the copy made there, the damaged one too; what it did not make stays.
test_rollback_removes_what_the_copy_made_outside_the_installation()
{
    sb_driver_payload "$SB/broken.zip"
    mkdir -p "$SB/payload/0/1/0"
    echo notes >"$SB/payload/0/1/0/notes.txt"
    echo over >"$SB/payload/0/1/0/kept.txt"
    seq 1 2000 >"$SB/payload/0/1/0/damaged.txt"
    (cd "$SB/payload" && zip -q "$SB/broken.zip" 0/1/0/notes.txt 0/1/0/kept.txt 0/1/0/damaged.txt) ||
        fail "cannot extend the archive"
    sb_zip_corrupt "$SB/broken.zip" 0/1/0/damaged.txt
    sb_driver_kernel_tree "$SB_DEFAULT_RELEASE"
    sb_package "$SB/pkg" "$SB/broken.zip"
    echo "the operator's" >"$SB/work/kept.txt"
    echo "the operator's" >"$SB/work/own.txt"
    sb_run_setup "" -s -c
    expect_rc 5
    expect_contains "$(sb_log)" "Couldn't extract file damaged.txt"
    expect_no_path "$SB/work/notes.txt"
    expect_no_path "$SB/work/damaged.txt"
    expect_eq "over" "$(cat "$SB/work/kept.txt")" "a file the copy wrote over stays"
    expect_eq "the operator's" "$(cat "$SB/work/own.txt")" "a file the copy never touched"
    expect_no_path /usr/lib/varnox
}

# What may stand at the record's path instead of a record an installation wrote, one per line:
# a FIFO no one writes to, a link to an endless device, a line nested far too deep, a line far
# too long. None of them hangs or crashes a verification or an installation; a record that is no
# plain file is not written to, a damaged one is written anew.
StrangeRecords="fifo
zero-link
deep-line
long-line"

plant_strange_record()
{
    local header
    rm -f "$RECORD"
    header=$(head -n 1 "$SB/record.good")
    case $1 in
    fifo) mkfifo "$RECORD" ;;
    zero-link) ln -s /dev/zero "$RECORD" ;;
    deep-line)
        python3 -c 'import sys; print(sys.argv[1]); print("[" * 100000 + "]" * 100000)' "$header" >"$RECORD"
        ;;
    long-line)
        python3 -c 'import sys; print(sys.argv[1]); print("{\"type\":\"change\",\"path\":\"/" + "x" * 2000000 + "\"}")' \
            "$header" >"$RECORD"
        ;;
    esac
}

test_strange_records_never_hang_or_crash_a_run()
{
    local strange
    x86_64_shape
    sb_run_setup "" -q -c
    expect_rc 0
    cp "$RECORD" "$SB/record.good"
    while read -r strange; do
        plant_strange_record "$strange"
        SB_RUN_TIMEOUT=120 sb_run_setup "" --verify -q
        case $SB_RC in
        0 | 9 | 10) ;;
        *) fail "$strange: verify ended with $SB_RC" ;;
        esac
        plant_strange_record "$strange"
        SB_RUN_TIMEOUT=240 sb_run_setup "" -q -c
        [ "$SB_RC" == 0 ] || fail "$strange: the install ended with $SB_RC"
        case $strange in
        fifo | zero-link) # no plain file: left alone, and the log says so
            expect_contains "$(sb_log)" "Couldn't write file $RECORD"
            ;;
        *) record_summary "$RECORD" | grep -q '^end 0$' || fail "$strange: no new record" ;;
        esac
    done <<<"$StrangeRecords"
}

# The record is trusted only for the installer's own header copies: a system header with the
# package's very bytes, put back by the re-install's removal step, stays the system's; a line
# added to the record naming a system library with its digest changes nothing.
test_reinstall_trusts_the_record_only_for_its_own_copies()
{
    local header=/usr/include/capi20.h library=/usr/lib/libcapi20.so.3.0.6 line
    x86_64_shape
    cp "$SB/payload/4/1/0/capi20.h" "$header"
    chown lp:lp "$header"
    chmod 600 "$header"
    touch -d 2001-05-01 "$header"
    echo "the distribution's library" >"$library"
    sb_run_setup "" -s -c
    expect_rc 0
    # The library waits in the backup area; the line claims it at its place in /usr/lib.
    line=$(python3 -c 'import hashlib, json, os, sys
path, now = sys.argv[1:]
print(json.dumps({"type": "change", "kind": "file", "action": "created", "path": path,
                  "size": os.path.getsize(now), "sha256": hashlib.sha256(open(now, "rb").read()).hexdigest(),
                  "mode": "0644", "uid": 0, "gid": 0}))' "$library" /usr/lib/varnox/backup/lib/libcapi20.so.3.0.6) ||
        fail "cannot make the record line"
    sed -i "\$i\\$line" "$RECORD" || fail "cannot add the line" # before the end line
    sb_run_setup "" -s -c
    expect_rc 0
    expect_eq "the distribution's library" "$(cat /usr/lib/varnox/backup/lib/libcapi20.so.3.0.6)" \
        "the system's library in the backup"
    expect_file /usr/lib/varnox/backup/include/capi20.h
    sb_run /usr/lib/varnox/uninstall ""
    expect_rc 0
    expect_eq "$(cat "$SB/payload/4/1/0/capi20.h")" "$(cat "$header")" "the system's header"
    expect_eq "600 lp:lp 2001" "$(stat -c '%a %U:%G' "$header") $(date -r "$header" +%Y)" \
        "the system header's mode, owner and time"
    expect_eq "the distribution's library" "$(cat "$library")" "the system's library"
}

# The paths whose state the record at $1 expects after its run, one per line.
recorded_paths()
{
    python3 "$(dirname "$SB_LIB")/record_fold.py" paths "$1"
}

# Every entry the installation consists of is in the record of every run that leaves it
# installed: a re-install's record names the installation directory and the catalogs'
# directories too, which its removal step keeps, and --verify checks as many entries.
test_a_reinstalls_record_covers_the_whole_installation()
{
    x86_64_shape
    local first again run
    for run in "" "-c"; do
        # shellcheck disable=SC2086 # the options
        sb_run_setup "" -q $run
        expect_rc 0
        first=$(recorded_paths "$RECORD")
        # shellcheck disable=SC2086 # the options
        sb_run_setup "" -q $run
        expect_rc 0
        again=$(recorded_paths "$RECORD")
        expect_eq "$first" "$again" "entries the re-install's record expects (options: -q $run)"
        expect_contains <(echo "$again") "directory /usr/lib/varnox"
        sb_run_setup "" -q --verify
        expect_rc 0
        sb_run /usr/lib/varnox/uninstall "" -q
        expect_rc 0
    done
}
