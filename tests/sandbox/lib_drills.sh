# Sandbox helpers for the reliability drills: gates that hold a program at a known moment, setup
# started in the background, archives with names and sizes no builder would write.
#   sb_gate NAME              prints the path of a script that marks gate NAME reached and waits
#                             until it opens (it gives up after a minute: a broken test cannot hang)
#   sb_gate_wait NAME         waits until something reached gate NAME; fails after a minute
#   sb_gate_open NAME         lets whatever waits at gate NAME go on
#   sb_gate_close NAME        makes gate NAME hold again, as new
#   sb_start PROGRAM ARGS...  starts PROGRAM in the background with its input on the named pipe
#                             $SB/answers, which stays open; sets SB_PID, SB_PROGRAM, SB_FEED
#                             (write answers to it), SB_OUT, SB_ERR
#   sb_wait_output TEXT       waits until the output of the started program holds TEXT
#   sb_wait_open PATH         waits until the started program has PATH open
#   sb_wait_reading PATH      waits until the started program waits to read from PATH
#   sb_holds_open PID PROGRAM PATH     whether process PID runs PROGRAM and has PATH open
#   sb_blocked_in PID read|write PATH  whether a thread of process PID waits to read from or
#                             write to PATH
#   sb_finish                 waits for the started program; sets SB_RC, closes SB_FEED
#   sb_zip_rename ZIP OLD NEW replaces the name OLD by NEW (same length) in ZIP's headers
#   sb_zip_set_size ZIP ENTRY SIZE  the uncompressed size of ENTRY in both of ZIP's headers
#   sb_zip_flip ZIP OFFSET    flips the bits of one byte of ZIP

sb_gate()
{
    local script=$SB/gate.$1.sh
    cat >"$script" <<EOF
#!/bin/bash
# Gate $1 of a drill: tells the test that it is here and waits until the test lets it go on.
touch "$SB/gate.$1.reached"
source "$(dirname "$SB_LIB")/wait.sh"
sb_wait_until test -e "$SB/gate.$1.go" || exit 0 # a broken test gives up the gate, not the run
EOF
    chmod 755 "$script"
    echo "$script"
}

sb_gate_wait()
{
    sb_wait_until test -e "$SB/gate.$1.reached" || fail "nothing reached gate $1"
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
    # Emptied here, not only by the started shell's redirections, which may come after the
    # caller's first look: a wait for output must never find the previous run's and signal a
    # shell that has not yet become the program.
    : >"$SB_OUT"
    : >"$SB_ERR"
    rm -f "$SB/answers"
    mkfifo "$SB/answers"
    "$program" "$@" <"$SB/answers" >"$SB_OUT" 2>"$SB_ERR" &
    SB_PID=$!
    SB_PROGRAM=$program
    exec {SB_FEED}>"$SB/answers"
}

sb_wait_output()
{
    sb_wait_until grep -qF -- "$1" "$SB_OUT" || fail "no [$1] in the output"
}

# Whether process PID runs PROGRAM (not the shell forked to start it, which holds the same
# descriptors until it execs) and has PATH open.
sb_holds_open()
{
    local pid=$1 program=$2 path=$3 fd
    [ "$(readlink "/proc/$pid/exe")" == "$(readlink -f "$program")" ] || return 1
    for fd in "/proc/$pid/fd/"*; do
        [ "$(readlink "$fd")" == "$path" ] && return 0
    done
    return 1
}

# Whether a thread of process PID waits on PATH: sits in read(2) (or write(2)) on its descriptor
# of PATH, or, for read, in ppoll(2) with PATH as its standard input (the program waits for an
# answer there). The copy writes on worker threads, so every thread counts; they share the
# descriptors. /proc/PID/task/TID/syscall starts with the call's number (SB_NR_*) and its first
# argument.
sb_blocked_in()
{
    local pid=$1 call=$2 path=$3 task current argument fd
    for task in "/proc/$pid/task/"*; do
        read -r current argument _ <"$task/syscall" 2>/dev/null || continue
        if [ "$call:$current" = "read:$SB_NR_READ" ] || [ "$call:$current" = "write:$SB_NR_WRITE" ]; then
            fd=$((argument))
        elif [ "$call" = read ] && [[ " $SB_NR_PPOLL " == *" $current "* ]]; then
            fd=0
        else
            continue
        fi
        [ "$(readlink "/proc/$pid/fd/$fd")" != "$path" ] || return 0
    done
    return 1
}

sb_wait_open()
{
    sb_wait_until sb_holds_open "$SB_PID" "$SB_PROGRAM" "$1" || fail "the program never opened $1"
}

sb_wait_reading()
{
    sb_wait_until sb_blocked_in "$SB_PID" read "$1" || fail "the program never waited to read $1"
}

# A run that hangs is a failure of its own, not a test that never ends.
sb_finish()
{
    if ! sb_wait_until sb_gone "$SB_PID"; then
        kill -KILL "$SB_PID"
        fail "the run did not end within a minute"
    fi
    wait "$SB_PID"
    SB_RC=$?
    exec {SB_FEED}>&-
}

sb_gone()
{
    ! kill -0 "$1" 2>/dev/null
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
