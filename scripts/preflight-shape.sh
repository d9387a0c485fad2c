# One preflight shape in a sandbox of its own: shapes the system, installs the package quietly,
# runs the installed uninstall and writes what happened below $PREFLIGHT_OUT.
# scripts/preflight starts it through tests/sandbox/run.sh, which provides the sandbox
# (tests/sandbox/sandbox.sh); nothing here runs outside it.
#
# In:  $PREFLIGHT_PACKAGE  the package directory
#      $PREFLIGHT_OUT      a directory with shape.txt (the shape's lines, defaults first)
# Out: $PREFLIGHT_OUT/result (KEY=VALUE lines), the changes, logs and calls of both runs.

# Stand-ins a shape may give an exit status, and programs it may take from the machine instead.
PF_STUBS="systemctl insserv update-rc.d udevcontrol mount umount insmod rmmod"
PF_REAL="systemctl insserv update-rc.d udevcontrol"
PF_INSTALL_DIR=/usr/lib/varnox

test_shape()
{
    local out=$PREFLIGHT_OUT
    pf_copy_package "$PREFLIGHT_PACKAGE" "$SB/pkg"
    pf_apply_shape "$out/shape.txt"
    sb_begin
    pf_install "$out"
    pf_uninstall "$out"
    pf_judge_leftovers "$out"
}

pf_copy_package()
{
    mkdir -p "$2"
    cp -a "$1/." "$2/" || fail "cannot copy the package $1"
    chmod -R a+rX "$2"
}

pf_result()
{
    printf '%s=%s\n' "$1" "$2" >>"$PREFLIGHT_OUT/result"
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
    local pair name code
    for pair in "$@"; do
        name=${pair%%=*}
        code=${pair#*=}
        [[ " $PF_STUBS " == *" $name "* ]] || fail "shape: no stand-in named $name"
        [[ "$code" =~ ^[0-9]+$ ]] || fail "shape: exit status of $name is not a number: $code"
        sb_stub_exit "$name" "$code"
    done
}

pf_real()
{
    local name
    for name in "$@"; do
        [[ " $PF_REAL " == *" $name "* ]] || fail "shape: $name cannot be the real program"
        sb_use_real "$name"
    done
    export SYSTEMD_OFFLINE=1 # a real systemctl must not reach a service manager outside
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

# A kernel build tree whose modules target really builds the driver.
pf_kernel_tree()
{
    sb_driver_kernel_tree "$1"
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
    if [ "$release" = fail ]; then
        sb_uname_fail
    else
        sb_uname "$release" "$machine"
        [ "$tree" = yes ] && pf_kernel_tree "$release"
    fi
    pf_gtk "$gtk"
    pf_cc "$cc"
    pf_result release "$release $machine"
}

pf_install()
{
    local out=$1
    sb_run "$SB/pkg/setup" "" "${PF_OPTIONS[@]}"
    pf_result install_rc "$SB_RC"
    pf_result options "${PF_OPTIONS[*]}"
    cp "$SB_OUT" "$out/install.stdout"
    cp "$SB_ERR" "$out/install.stderr"
    cp "$(sb_log)" "$out/install.log" 2>/dev/null || : >"$out/install.log"
    cp "$SB/calls.log" "$out/install.calls"
    sb_changes >"$out/install.changes"
    pf_result registration "$(pf_registration "$out/install.log")"
    pf_result driver "$([ -f "$PF_INSTALL_DIR/driver/tavik.o" ] && echo built || echo none)"
    pf_result started "$(grep -qx "insmod $PF_INSTALL_DIR/driver/tavik.o" "$out/install.calls" &&
        echo yes || echo no)"
    pf_result changes "$(pf_change_summary "$out/install.changes")"
    pf_result hint "$(pf_failure_hint "$out/install.log")"
}

# Which start-up mechanism the installation used, from its log and the files it left.
pf_registration()
{
    local log=$1 link
    if [ -f /etc/systemd/system/varnox.service ] && grep -qF 'Exec(systemctl enable varnox)' "$log"; then
        echo systemd
    elif grep -qF "'insserv varnox' successful" "$log"; then
        echo insserv
    elif grep -qF "'update-rc.d varnox defaults' successful" "$log"; then
        echo update-rc.d
    elif grep -q '^cp:0123456S:wait:' /etc/inittab 2>/dev/null; then
        echo inittab
    else
        for link in /etc/rc[0-6].d/[SK][0-9][0-9]varnox; do
            [ -L "$link" ] && { echo rc-links; return; }
        done
        echo none
    fi
}

# "+N ~N -N": paths added, changed and removed.
pf_change_summary()
{
    printf '+%d ~%d -%d' "$(grep -c '^+ ' "$1")" "$(grep -c '^~ ' "$1")" "$(grep -c '^- ' "$1")"
}

# The message of a log line, without its time stamp.
pf_message()
{
    sed -E 's/^([^:]|:[^ ])*: //'
}

# The first thing the log names as gone wrong: a failed make with its first error, a file the
# installer could not write, a finding of the platform check; empty when there is none.
pf_failure_hint()
{
    local log=$1 line status
    line=$(grep -E '^.*: Exec\(make\) returned -?[1-9][0-9]*:$' "$log" | head -n 1)
    if [ -n "$line" ]; then
        status=$(sed -E 's/.*returned (-?[0-9]+):$/\1/' <<<"$line")
        echo "make returned $status: $(pf_make_error "$log")"
        return
    fi
    line=$(grep -E ": (Failed to create script|couldn't mkdir|couldn't cd to|don't know where)" "$log" |
        head -n 1)
    if [ -n "$line" ]; then
        pf_message <<<"$line"
        return
    fi
    grep -vE "^   |^--- |: (Exec\(|PreInstall |PostInstall |UICopyFiles|'.*' successful$)" "$log" |
        grep -E '^.+: ' | head -n 1 | pf_message
}

# The first line of make's output that names an error.
pf_make_error()
{
    awk '/Exec\(make\) returned/ { inside = 1; next }
         inside && !/^   / { exit }
         inside && /(\*\*\*|[Ee]rror|No rule)/ { sub(/^   /, ""); print; exit }' "$1"
}

pf_uninstall()
{
    local out=$1
    : >"$SB/calls.log"
    if [ -x "$PF_INSTALL_DIR/uninstall" ]; then
        local lines
        lines=$(wc -l <"$(sb_log)")
        sb_run "$PF_INSTALL_DIR/uninstall" "" -q
        pf_result uninstall_rc "$SB_RC"
        cp "$SB_OUT" "$out/uninstall.stdout"
        cp "$SB_ERR" "$out/uninstall.stderr"
        tail -n "+$((lines + 1))" "$(sb_log)" >"$out/uninstall.log"
    else
        pf_result uninstall_rc none
    fi
    cp "$SB/calls.log" "$out/uninstall.calls"
    sb_changes >"$out/uninstall.changes"
}

# What an install followed by an uninstall may leave: the log, the disabled unit, the device
# nodes of the start script, headers and library links that no backup replaced, and the kernel
# headers copied from /boot. Everything else is a leftover that should not be there.
pf_expected_leftover()
{
    local line=$1 installed=$2 path
    path=$(cut -d' ' -f2 <<<"$line")
    case "$line" in
    "+ $HOME/setup.log file "* | "~ $HOME/setup.log file "*) return 0 ;;
    "+ /dev/capi dir "* | "+ /dev/capi20 char "*) return 0 ;;
    "+ /usr/lib/libcapi20.so"*" link -> $PF_INSTALL_DIR/"* | \
        "+ /usr/lib32/libcapi20.so"*" link -> $PF_INSTALL_DIR/"* | \
        "+ /usr/lib64/libcapi20.so"*" link -> $PF_INSTALL_DIR/"*) return 0 ;;
    "+ /usr/lib/modules/"*"/build/include/linux/autoconf.h file "* | \
        "~ /usr/lib/modules/"*"/build/include/linux/autoconf.h file "*)
        [ -f /boot/vmlinuz.autoconf.h ] ;;
    "+ /usr/lib/modules/"*"/build/include/linux/version.h file "* | \
        "~ /usr/lib/modules/"*"/build/include/linux/version.h file "*)
        [ -f /boot/vmlinuz.version.h ] ;;
    # Only what this installation added: a header or unit file that was there before is not ours.
    "+ /usr/include/capi"*".h file "* | "+ /etc/systemd/system/varnox.service file "*)
        grep -q "^+ $path " "$installed" ;;
    *) return 1 ;;
    esac
}

pf_judge_leftovers()
{
    local out=$1 line expected=0
    : >"$out/leftovers.unexpected"
    while IFS= read -r line; do
        if pf_expected_leftover "$line" "$out/install.changes"; then
            expected=$((expected + 1))
        else
            printf '%s\n' "$line" >>"$out/leftovers.unexpected"
        fi
    done <"$out/uninstall.changes"
    pf_result leftovers_expected "$expected"
    pf_result leftovers_unexpected "$(wc -l <"$out/leftovers.unexpected")"
    pf_result done yes
}
