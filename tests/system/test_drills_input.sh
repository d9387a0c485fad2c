# Bad-input drills: damaged and hostile archives, branding files and inittabs no one would write,
# and a home directory the log cannot go to. Each run must end with a clear exit code and, when
# it fails, a log line that says why; none may crash, hang or write outside its places.

# A supported machine whose driver build succeeds without building: these drills see the copy.
drill_machine()
{
    sb_package "$SB/pkg" "${1:-}"
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    sb_write_stub make
}

drill_log()
{
    grep -v '^--- ' "$(sb_log)" | sed 's/^[^:]*:[^:]*:[^:]*: //'
}

# A run with every question answered yes (interactive unless options say otherwise), so that
# both the space report and the copy read the archive; the run before is cleared away first.
drill_run()
{
    rm -rf /usr/lib/varnox
    rm -f "$(sb_log)"
    sb_run_setup $'\n\n' "$@"
}

# The run ended in a way a reader of the log understands: a whole installation, a failed copy
# rolled back with the log's reason, or (where an entry the later stage needs went missing) a
# failed post-installation with its reason. A signal death (128 and up) is none of them.
expect_clear_outcome()
{
    local what=$1
    case $SB_RC in
    0) expect_contains "$SB_OUT" "$Installed" ;;
    5) expect_contains "$SB_OUT" "$RolledBack"
       drill_log | grep -qE "^Couldn't (create|write|extract) file |^Couldn't read archive " ||
           fail "$what: no reason for the failed copy in the log"
       expect_no_path /usr/lib/varnox ;;
    6) expect_contains "$SB_OUT" "Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten."
       drill_log | grep -qiE "^(Failed|Couldn't) " || fail "$what: no reason for the failure in the log" ;;
    *) fail "$what: exit code $SB_RC" ;;
    esac
    [ ! -s "$SB_ERR" ] || ! grep -qiE 'sanitizer|runtime error|segmentation|abort' "$SB_ERR" ||
        fail "$what: $(cat "$SB_ERR")"
}

# Every file the copy wrote holds what the archive's builder put in under that name.
expect_staged_content()
{
    local file
    for file in /usr/lib/varnox/*; do
        [ -f "$file" ] || continue
        [ -f "$SB/stage/1/2/0/${file##*/}" ] || continue
        cmp -s "$file" "$SB/stage/1/2/0/${file##*/}" || fail "$1: $file differs from its entry"
    done
}

# Entries that give the installation its language and build directories, which the stage after
# the copy writes into.
stage_frame()
{
    rm -rf "$SB/stage"
    sb_stage 2/2/0/liesmich.txt 644
    sb_stage 3/2/0/readme.txt 644
    sb_stage 4/2/0/notes.txt 644
}

# A small archive of three console-tool entries, one big enough to be deflated over many blocks.
stage_three()
{
    stage_frame
    sb_stage 1/2/0/alpha 644
    sb_stage 1/2/0/beta 755 30000
    sb_stage 1/2/0/gamma 644
    sb_stage_zip "$1"
}

test_random_archives_fail_the_copy_with_a_reason()
{
    local bytes
    drill_machine
    for bytes in 1 22 100 4096 65536; do
        # Reproducible noise: the same bytes in every run of the test.
        perl -e 'srand($ARGV[0]); print map { chr(int(rand(256))) } 1 .. $ARGV[0]' "$bytes" \
            >"$SB/pkg/data.zip"
        drill_run
        expect_rc 5
        expect_contains "$(sb_log)" ": Couldn't read archive $SB/pkg/data.zip"
        expect_clear_outcome "$bytes random bytes"
    done
    # Random bytes after a real archive's signature and a real entry's header.
    stage_three "$SB/good.zip"
    head -c 100 "$SB/good.zip" >"$SB/pkg/data.zip"
    perl -e 'srand(7); print map { chr(int(rand(256))) } 1 .. 5000' >>"$SB/pkg/data.zip"
    drill_run
    expect_rc 5
    expect_clear_outcome "a real beginning and random bytes"
}

test_truncated_archives_fail_the_copy_with_a_reason()
{
    local size keep
    drill_machine
    stage_three "$SB/good.zip"
    size=$(stat -c %s "$SB/good.zip")
    for keep in 0 4 30 200 $((size / 2)) $((size - 100)) $((size - 22)) $((size - 1)); do
        head -c "$keep" "$SB/good.zip" >"$SB/pkg/data.zip"
        drill_run
        expect_rc 5
        expect_clear_outcome "archive cut to $keep of $size bytes"
    done
}

# Bytes all over a small archive flipped in turn (headers, data, directory): each run is whole
# and correct or fails with its reason, and nothing it wrote differs from its entry.
test_flipped_bytes_end_clearly()
{
    local size offset
    drill_machine
    stage_frame
    sb_stage 1/2/0/alpha 644
    sb_stage 1/2/0/beta 755 300
    sb_stage_zip "$SB/good.zip"
    size=$(stat -c %s "$SB/good.zip")
    for ((offset = 0; offset < size; offset += 11)); do
        cp "$SB/good.zip" "$SB/pkg/data.zip"
        sb_zip_flip "$SB/pkg/data.zip" $offset
        drill_run -s -c
        expect_clear_outcome "byte $offset flipped"
        expect_staged_content "byte $offset flipped"
    done
}

# Names that try to leave the target directory, or name it, or are too long for the file system:
# the entry fails with its log line, the walk goes on, and nothing outside is touched.
test_hostile_entry_names_fail_only_their_entry()
{
    local long case staged hostile path
    long=$(printf 'a%.0s' $(seq 1 300))
    drill_machine
    cp /etc/passwd "$SB/passwd.before"
    sb_begin
    for case in "1/2/0/QQ/QQ/QQ/QQ/etc/passwd|1/2/0/../../../../etc/passwd|/usr/lib/varnox/.." \
        "1/2/0/QQ|1/2/0/..|/usr/lib/varnox/.." \
        "1/2/0/Q|1/2/0/.|/usr/lib/varnox/." \
        "1/2/0/Q/xy|1/2/0///xy|/usr/lib/varnox/" \
        "0/2/0/QQ|0/2/0/..|.." \
        "1/2/0/${long:0:200}/${long:0:99}|1/2/0/$long|/usr/lib/varnox/$long"; do
        IFS='|' read -r staged hostile path <<<"$case"
        rm -rf "$SB/stage"
        sb_stage 1/2/0/after 644
        sb_stage "$staged" 644
        (cd "$SB/stage" && zip -q -D "$SB/pkg/data.zip.new" "$staged" 1/2/0/after) || fail "zip"
        mv "$SB/pkg/data.zip.new" "$SB/pkg/data.zip"
        sb_zip_rename "$SB/pkg/data.zip" "$staged" "$hostile"
        drill_run -s -c
        expect_rc 5
        expect_contains "$SB_OUT" "    Kopiere Datei $hostile"
        expect_eq "Couldn't create file $path" "$(drill_log | grep "^Couldn't")" "log for $hostile"
        expect_eq "$(printf '%s\n%s' "$hostile" 1/2/0/after)" \
            "$(sed -n 's/^    Kopiere Datei //p' "$SB_OUT")" "progress for $hostile"
        cmp -s /etc/passwd "$SB/passwd.before" || fail "$hostile changed /etc/passwd"
        expect_eq "+ /root/setup.log file 644" "$(sb_changes)" "changes after $hostile"
    done
}

# Sizes in the headers far beyond the data: the space report shows the claim, the copy notices
# that the data ends early and writes no more than there is.
test_huge_sizes_in_the_headers_fail_the_entry()
{
    local size
    drill_machine
    for size in 4294967295 2147483648 1000000; do
        stage_three "$SB/pkg/data.zip"
        sb_zip_set_size "$SB/pkg/data.zip" 1/2/0/beta "$size"
        drill_run
        expect_rc 5
        expect_contains "$SB_OUT" "benötigter Platz"
        expect_contains "$(sb_log)" ": Couldn't extract file /usr/lib/varnox/beta"
        expect_clear_outcome "size $size"
    done
}

# Two entries of one name: the later one wins, as with any second write of a path.
test_duplicate_entries_leave_the_later_one()
{
    drill_machine
    stage_frame
    sb_stage 1/2/0/twinA 644 100
    sb_stage 1/2/0/twinB 600 300
    sb_stage_zip "$SB/pkg/data.zip"
    sb_zip_rename "$SB/pkg/data.zip" 1/2/0/twinB 1/2/0/twinA
    drill_run -s -c
    expect_rc 0
    expect_eq 2 "$(grep -c '^    Kopiere Datei 1/2/0/twinA$' "$SB_OUT")" "progress lines of the twins"
    cmp -s /usr/lib/varnox/twinA "$SB/stage/1/2/0/twinB" || fail "the earlier entry won"
}

# Binary garbage and a 10 MB file as the branding file: the run goes on with some title.
test_garbage_and_huge_branding_files_leave_the_run_unchanged()
{
    local kind
    drill_machine
    stage_three "$SB/pkg/data.zip"
    mkdir -p "$SB/brand"
    for kind in garbage huge; do
        if [ $kind == garbage ]; then
            perl -e 'srand(3); print map { chr(int(rand(256))) } 1 .. 65536' >"$SB/brand/oeminfo.dat"
        else
            { printf '[OEM]\nAppTitle=Huge Brand\n'; yes 'Filler=0123456789abcdef0123456789abcdef' |
                head -c 10485760; } >"$SB/brand/oeminfo.dat"
        fi
        cp "$SB/brand/oeminfo.dat" "$SB/pkg/oeminfo.dat"
        rm -f "$(sb_log)"
        sb_run_setup "" -s -c -r "$SB/brand"
        expect_rc 0
        expect_contains "$SB_OUT" " Installer"
        expect_contains "$SB_OUT" "$Installed"
        [ $kind == garbage ] || expect_contains "$SB_OUT" "Huge Brand"
        expect_file /usr/lib/varnox/oeminfo.dat
        cmp -s "$SB/brand/oeminfo.dat" /usr/lib/varnox/oeminfo.dat || fail "$kind: copy differs"
    done
}

# An inittab with Latin-1 text, a NUL byte and a line of raw bytes takes the entry above its end
# comment; no line is lost.
test_inittab_of_raw_bytes_takes_the_entry()
{
    sb_driver_machine
    rm -rf /etc/systemd/system /etc/rc0.d
    sb_stub_exit insserv 1
    sb_stub_exit update-rc.d 1
    printf 'id:2:initdefault:\n# Ger\xe4te \x00 und \xff\xfe\x80\n# End of /etc/inittab\n' >/etc/inittab
    sb_run_setup "" -s -c
    expect_rc 0
    expect_eq 4 "$(wc -l </etc/inittab)" "inittab lines"
    expect_eq "$InittabEntry" "$(sed -n 3p /etc/inittab)" "the entry"
    expect_eq "# End of /etc/inittab" "$(sed -n 4p /etc/inittab)" "the last line"
    expect_eq "id:2:initdefault:" "$(sed -n 1p /etc/inittab)" "the first line"
}

# A home directory the log cannot be written to: no log, the same run as with one.
test_unwritable_home_leaves_no_log_and_the_run_unchanged()
{
    drill_machine
    stage_three "$SB/pkg/data.zip"
    sb_run_setup "" -s -c
    expect_rc 0
    cp "$SB_OUT" "$SB/reference.out"
    mkdir -p /home/reader
    mount --bind /home/reader /home/reader && mount -o remount,bind,ro /home/reader ||
        fail "cannot make the home directory read-only"
    HOME=/home/reader sb_run_setup "" -s -c
    umount /home/reader
    expect_rc 0
    expect_no_path /home/reader/setup.log
    cmp -s "$SB/reference.out" "$SB_OUT" || fail "output differs: $(diff "$SB/reference.out" "$SB_OUT")"
}

# The sandbox's own check of the places: a stray file, a new empty directory and a changed mode
# are named; a file in the installation, a directory copied up on the way and a log are not.
test_places_invariant_names_what_lies_outside()
{
    sb_watch_start
    echo stray >/etc/stray
    mkdir -p /opt/empty /usr/lib/varnox/sub
    echo ok >/usr/lib/varnox/sub/file
    echo log >/root/setup.log
    chmod 700 /usr/share/doc
    sb_upper_listing >"$SB/watch.after"
    expect_eq $'/etc/stray\n/opt/empty\n/usr/share/doc' \
        "$(sb_outside_places "$SB/watch.before" "$SB/watch.after")" "paths outside the places"
}

# Standard input closed at the question after a failed platform check: the answer is no, and
# the notice stands on a line of its own although nobody ended the question's line.
test_closed_input_at_the_platform_question_refuses()
{
    sb_package "$SB/pkg"
    sb_uname 5.10.0-9-amd64 x86_64
    sb_run_setup "<closed>"
    expect_rc 2
    expect_eq $'Wollen Sie mit der Installation dennoch fortfahren? [Y/n] \nInstallation abgebrochen' \
        "$(tail -n 2 "$SB_OUT")" "last lines"
    expect_not_contains "$SB_OUT" "System wird für die Installation vorbereitet..."
}
