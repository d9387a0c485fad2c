# Sandbox helpers for the reliability drills: gates that hold a program at a known moment, setup
# started in the background, archives with names and sizes no builder would write.
#   sb_gate NAME              prints the path of a script that marks gate NAME reached and waits
#                             until it opens (it gives up after a minute: a broken test cannot hang)
#   sb_gate_wait NAME         waits until something reached gate NAME; fails after twenty seconds
#   sb_gate_open NAME         lets whatever waits at gate NAME go on
#   sb_gate_close NAME        makes gate NAME hold again, as new
#   sb_start PROGRAM ARGS...  starts PROGRAM in the background with its input on a pipe that
#                             stays open; sets SB_PID, SB_FEED (write answers to it), SB_OUT, SB_ERR
#   sb_wait_output TEXT       waits until the output of the started program holds TEXT
#   sb_wait_open PATH         waits until the started program has PATH open
#   sb_wait_reading           waits until the started program waits in a read from a pipe
#   sb_finish                 waits for the started program; sets SB_RC, closes SB_FEED
#   sb_zip_rename ZIP OLD NEW replaces the name OLD by NEW (same length) in ZIP's headers
#   sb_zip_set_size ZIP ENTRY SIZE  the uncompressed size of ENTRY in both of ZIP's headers
#   sb_zip_flip ZIP OFFSET    flips the bits of one byte of ZIP

sb_gate()
{
    local script=$SB/gate.$1.sh
    cat >"$script" <<EOF
#!/bin/sh
# Gate $1 of a drill: tells the test that it is here and waits until the test lets it go on.
touch "$SB/gate.$1.reached"
n=0
while [ ! -e "$SB/gate.$1.go" ] && [ \$n -lt 1200 ]; do sleep 0.05; n=\$((n + 1)); done
EOF
    chmod 755 "$script"
    echo "$script"
}

sb_gate_wait()
{
    local tries=0
    until [ -e "$SB/gate.$1.reached" ]; do
        tries=$((tries + 1))
        [ $tries -lt 400 ] || fail "nothing reached gate $1"
        sleep 0.05
    done
}

sb_gate_open()
{
    : >"$SB/gate.$1.go"
}

sb_gate_close()
{
    rm -f "$SB/gate.$1.reached" "$SB/gate.$1.go"
}

sb_start()
{
    local program=$1
    shift
    SB_OUT=$SB/out.txt
    SB_ERR=$SB/err.txt
    rm -f "$SB/answers"
    mkfifo "$SB/answers"
    "$program" "$@" <"$SB/answers" >"$SB_OUT" 2>"$SB_ERR" &
    SB_PID=$!
    exec {SB_FEED}>"$SB/answers"
}

sb_wait_output()
{
    local tries=0
    until grep -qF -- "$1" "$SB_OUT"; do
        tries=$((tries + 1))
        [ $tries -lt 400 ] || fail "no [$1] in the output"
        sleep 0.05
    done
}

sb_wait_open()
{
    local tries=0
    # The forked shell may hold the path too until it runs the program: look only after that.
    until [ "$(readlink "/proc/$SB_PID/exe")" != "$(readlink /proc/$$/exe)" ] &&
        ls -l "/proc/$SB_PID/fd" 2>/dev/null | grep -qF -- "$1"; do
        tries=$((tries + 1))
        [ $tries -lt 400 ] || fail "the program never opened $1"
        sleep 0.05
    done
}

sb_wait_reading()
{
    local tries=0
    until grep -q pipe_read "/proc/$SB_PID/wchan" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 400 ] || fail "the program never waited for its input"
        sleep 0.05
    done
}

sb_finish()
{
    local tries=0
    # A run that hangs is a failure of its own, not a test that never ends.
    while kill -0 "$SB_PID" 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -ge 1200 ]; then
            kill -KILL "$SB_PID"
            fail "the run did not end within a minute"
        fi
        sleep 0.05
    done
    wait "$SB_PID"
    SB_RC=$?
    exec {SB_FEED}>&-
}

sb_zip_rename()
{
    [ ${#2} == ${#3} ] || fail "sb_zip_rename: names of different length"
    OLD=$2 NEW=$3 perl -0777 -pi -e 's/\Q$ENV{OLD}\E/$ENV{NEW}/g' "$1" || fail "cannot rename in $1"
}

# The local header (signature PK\3\4) keeps the size 22 bytes after its start, the central one
# (PK\1\2) 24 bytes; each is followed by its name at 30 and 46 bytes.
sb_zip_set_size()
{
    ENTRY=$2 SIZE=$3 perl -0777 -pi -e '
        my $name = $ENV{ENTRY};
        for my $kind (["PK\x03\x04", 30, 22], ["PK\x01\x02", 46, 24]) {
            my ($sig, $nameAt, $sizeAt) = @$kind;
            my $at = -1;
            while (($at = index($_, $sig, $at + 1)) >= 0) {
                next unless substr($_, $at + $nameAt, length $name) eq $name;
                substr($_, $at + $sizeAt, 4) = pack("V", $ENV{SIZE});
            }
        }' "$1" || fail "cannot set the size in $1"
}

sb_zip_flip()
{
    OFFSET=$2 perl -0777 -pi -e 'substr($_, $ENV{OFFSET}, 1) ^= "\xff"' "$1" ||
        fail "cannot flip a byte of $1"
}
