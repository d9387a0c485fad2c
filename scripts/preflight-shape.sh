# One preflight shape in a sandbox of its own: shapes the system, installs the package quietly,
# verifies the installation, runs the installed uninstall and records what happened below
# $PREFLIGHT_OUT. scripts/preflight
# starts it through tests/sandbox/run.sh, which provides the sandbox (tests/sandbox/sandbox.sh),
# and judges the records; nothing here runs outside the sandbox, and nothing here judges.
#
# In:  $PREFLIGHT_PACKAGE  the package directory
#      $PREFLIGHT_OUT      a directory with shape.txt (the shape's lines, defaults first)
# Out: in $PREFLIGHT_OUT, for PHASE install and uninstall:
#        PHASE.rc        the exit status ("none": no uninstall was installed)
#        PHASE.changes   the changes to the system since the sandbox was shaped (sb_changes)
#        PHASE.calls     the calls of the stand-ins during the phase (sb_calls' format)
#        PHASE.tools     "STATUS NAME ARGS..." for each call of a real tool the shape recorded
#        PHASE.log       its part of setup.log; PHASE.stdout, PHASE.stderr
#      verify.rc, verify.json   the exit status and report of `setup --verify -q` right after
#                            the installation
#      leftovers.unexpected  what the uninstall left that the leftovers rule does not allow
#      make.out              the output of the top make, when one ran
#      release               "RELEASE MACHINE" as uname answers

PF_INSTALL_DIR=/usr/lib/varnox

test_shape()
{
    local out=$PREFLIGHT_OUT
    pf_copy_package "$PREFLIGHT_PACKAGE" "$SB/pkg"
    pf_apply_shape "$out/shape.txt"
    pf_record_tool make
    sb_begin
    pf_install "$out"
    pf_verify "$out"
    pf_uninstall "$out"
    sb_unexpected_leftovers "$out/install.changes" >"$out/leftovers.unexpected"
}

pf_copy_package()
{
    mkdir -p "$2"
    cp -a "$1/." "$2/" || fail "cannot copy the package $1"
    chmod -R a+rX "$2"
}

# A path a shape may create or remove: absolute, inside the overlaid trees, never a tree itself.
pf_checked_path()
{
    local path=$1 parent tree
    case "$path" in
    /*) ;;
    *) fail "shape: not an absolute path: $path" ;;
    esac
    case "/$path/" in
    */../* | */./*) fail "shape: path with . or ..: $path" ;;
    esac
    parent=$(realpath -m "$(dirname "$path")")
    for tree in $SB_TREES; do
        case "$parent/" in
        "/$tree/"*) return 0 ;;
        esac
    done
    fail "shape: $path lies outside the sandbox's trees ($SB_TREES)"
}

pf_present()
{
    local path
    for path in "$@"; do
        pf_checked_path "$path"
        mkdir -p "$path" || fail "shape: cannot create $path"
    done
}

pf_absent()
{
    local path
    for path in "$@"; do
        pf_checked_path "$path"
        rm -rf "$path" || fail "shape: cannot remove $path"
    done
}

pf_file()
{
    local path=$1 text=$2
    pf_checked_path "$path"
    mkdir -p "$(dirname "$path")"
    printf '%b' "$text" >"$path" || fail "shape: cannot write $path"
}

pf_stub()
{
    local pair
    for pair in "$@"; do
        sb_stub_exit "${pair%%=*}" "${pair#*=}"
    done
}

# The machine's own program, with each call and its exit status recorded.
pf_real()
{
    local name
    for name in "$@"; do
        sb_use_real "$name"
        pf_record_tool "$name"
    done
    export SYSTEMD_OFFLINE=1 # a real systemctl must not reach a service manager outside
}

# Puts a recorder first in PATH that runs the real NAME, appends "STATUS NAME ARGS..." to
# $SB/tools.log and keeps its output in $SB/NAME.out; nothing when there is no real NAME.
pf_record_tool()
{
    local name=$1 real
    real=$(PATH=${PATH#"$SB/bin:"} command -v "$name") || return 0
    cat >"$SB/bin/$name" <<EOF
#!/bin/bash
# Records a call of the real $name and its exit status for the preflight.
"$real" "\$@" > >(tee -a "$SB/$name.out") 2> >(tee -a "$SB/$name.out" >&2)
status=\$?
echo "\$status $name \$*" >>"$SB/tools.log"
exit \$status
EOF
    chmod 755 "$SB/bin/$name"
}

# The program is neither a stand-in nor found in PATH.
pf_missing()
{
    local name dir
    for name in "$@"; do
        [[ "$name" =~ ^[A-Za-z0-9._+-]+$ ]] || fail "shape: not a program name: $name"
        rm -f "$SB/bin/$name"
        for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin; do
            rm -f "$dir/$name"
        done
    done
}

# A library the installer's GTK probe finds: a tiny shared object under the library's name.
pf_gtk()
{
    case "$1" in
    none) ;;
    2) sb_fake_gtk libgtk-x11-2.0.so.0 ;;
    1.2) sb_fake_gtk libgtk-1.2.so.0 ;;
    *) fail "shape: gtk is none, 1.2 or 2, not $1" ;;
    esac
}

# The compiler the 2.4 Makefile calls: the host's, or one that builds for i386 as on such a
# target (in the sandbox: stand-ins that drop the i386 flags and build for the host).
pf_cc()
{
    case "$1" in
    host) ;;
    i386) sb_i386_stand_ins ;;
    *) fail "shape: cc is host or i386, not $1" ;;
    esac
}

# The text of a line after its first word and the blanks behind it.
pf_after_first_word()
{
    sed -E 's/^[^[:space:]]*[[:space:]]*//' <<<"$1"
}

# Applies the shape's lines; uname, kernel tree and GTK once all lines are read.
pf_apply_shape()
{
    local key rest words release=$SB_DEFAULT_RELEASE machine=$SB_DEFAULT_MACHINE tree=yes gtk=none cc=host
    PF_OPTIONS=(-q -f -c)
    while read -r key rest; do
        read -r -a words <<<"$rest" # split without expanding wildcards
        case "$key" in
        '' | '#'*) ;;
        about | expect) ;;
        uname) read -r release machine <<<"$rest" ;;
        kernel-tree) tree=$rest ;;
        present) pf_present "${words[@]}" ;;
        absent) pf_absent "${words[@]}" ;;
        file) pf_file "${words[0]:-}" "$(pf_after_first_word "$rest")" ;;
        stub) pf_stub "${words[@]}" ;;
        real) pf_real "${words[@]}" ;;
        missing) pf_missing "${words[@]}" ;;
        gtk) gtk=$rest ;;
        cc) cc=$rest ;;
        lang) export LANG=$rest ;;
        options) PF_OPTIONS=("${words[@]//@PACKAGE/$SB/pkg}") ;;
        *) fail "shape: unknown key $key" ;;
        esac
    done <"$1"
    echo "$release $machine" >"$PREFLIGHT_OUT/release"
    if [ "$release" = fail ]; then
        sb_uname_fail
    else
        sb_uname "$release" "$machine"
        [ "$tree" = yes ] && sb_driver_kernel_tree "$release"
    fi
    pf_gtk "$gtk"
    pf_cc "$cc"
}

# Copies the records of one phase and starts the next phase's calls afresh.
pf_record_phase()
{
    local out=$1 phase=$2
    echo "$SB_RC" >"$out/$phase.rc"
    cp "$SB_OUT" "$out/$phase.stdout"
    cp "$SB_ERR" "$out/$phase.stderr"
    cp "$SB/calls.log" "$out/$phase.calls"
    cp "$SB/tools.log" "$out/$phase.tools" 2>/dev/null || : >"$out/$phase.tools"
    sb_changes >"$out/$phase.changes"
    : >"$SB/calls.log"
    rm -f "$SB/tools.log"
}

pf_install()
{
    local out=$1
    sb_run "$SB/pkg/setup" "" "${PF_OPTIONS[@]}"
    pf_record_phase "$out" install
    cp "$(sb_log)" "$out/install.log" 2>/dev/null || : >"$out/install.log"
    cp "$SB/make.out" "$out/make.out" 2>/dev/null || true
}

# Checks the installation against its record; it changes nothing and starts no program.
pf_verify()
{
    local out=$1
    sb_run "$SB/pkg/setup" "" --verify -q --report "$out/verify.json"
    echo "$SB_RC" >"$out/verify.rc"
}

pf_uninstall()
{
    local out=$1 lines
    if [ ! -x "$PF_INSTALL_DIR/uninstall" ]; then
        SB_RC=none
        : >"$SB_OUT"
        : >"$SB_ERR"
        pf_record_phase "$out" uninstall
        : >"$out/uninstall.log"
        return
    fi
    lines=$(wc -l <"$(sb_log)")
    sb_run "$PF_INSTALL_DIR/uninstall" "" -q
    pf_record_phase "$out" uninstall
    tail -n "+$((lines + 1))" "$(sb_log)" >"$out/uninstall.log"
}
