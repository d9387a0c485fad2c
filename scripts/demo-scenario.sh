# The main job, run by scripts/demo.sh inside the sandbox: an operator installs the sample package
# interactively, then removes it with the installed uninstall. Nothing here touches the real system.

# Prints the console output with the operator's answers shown where they were typed.
show_transcript()
{
    local output=$1
    shift
    local answers=("$@") index=0 line
    while IFS= read -r line || [ -n "$line" ]; do
        while [[ "$line" == *"[Y/n] "* ]]; do
            printf '%s%s\n' "${line%%\[Y/n\] *}[Y/n] " "${answers[$index]:-}"
            index=$((index + 1))
            line=${line#*\[Y/n\] }
        done
        printf '%s\n' "$line"
    done <"$output"
}

# Waits until the output holds text, then types an answer.
answer_when_asked()
{
    local question=$1 answer=$2
    sb_wait_until grep -qF -- "$question" "$SB/out.txt" || fail "setup never asked [$question]"
    printf '%s\n' "$answer" >&$feed
}

# The changes as a tree: one line per path, indented by depth.
show_changes()
{
    sb_changes | while read -r sign path rest; do
        printf '  %s %-58s %s\n' "$sign" "$path" "$rest"
    done
}

heading()
{
    printf '\n==== %s ====\n\n' "$*"
}

demo_install_and_uninstall()
{
    sb_sample_package "$SB/pkg"
    sb_driver_kernel_tree "$SB_DEFAULT_RELEASE"
    sb_use_real systemctl
    sb_use_real update-rc.d
    sb_begin

    heading "Installation: $SB/pkg/setup (answers: Enter, then y)"
    mkfifo "$SB/answers"
    "$SB/pkg/setup" <"$SB/answers" >"$SB/out.txt" 2>"$SB/err.txt" &
    local pid=$!
    exec {feed}>"$SB/answers"
    answer_when_asked "$AskConsoleTools" ""
    answer_when_asked "$AskConfirmation" "y"
    wait $pid
    local installed=$?
    exec {feed}>&-
    show_transcript "$SB/out.txt" "⏎" "y"
    echo "(exit code $installed)"
    [ -s "$SB/err.txt" ] && { echo "standard error:"; cat "$SB/err.txt"; }

    heading "What the installation changed (+ added, ~ changed, - removed)"
    show_changes
    heading "Commands the stand-ins recorded (no module ever reaches the kernel)"
    sed 's/^/  /' "$SB/calls.log"

    heading "Uninstall: /usr/lib/varnox/uninstall"
    sb_run /usr/lib/varnox/uninstall ""
    cat "$SB_OUT"
    echo "(exit code $SB_RC)"

    heading "What is left after install and uninstall"
    show_changes

    heading "setup.log"
    cat "$(sb_log)"
    [ "$installed" = 0 ] && [ "$SB_RC" = 0 ]
}
