# The main flow as an operator meets it: questions, output modes, exit codes, signals, uninstall.

# A package without payload on a machine whose processor rules out the driver: every stage runs
# and succeeds without building anything, so these tests see the flow alone.
flow_package()
{
    sb_package "$SB/pkg"
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    sb_uname "$SB_DEFAULT_RELEASE" aarch64
    mkdir -p /usr/lib/varnox
}

# How often text occurs in file.
count_of()
{
    grep -oF -- "$2" "$1" | wc -l
}

# Starts setup with its input on a pipe that stays open (SB_PID, SB_FEED), its places watched.
start_waiting_setup()
{
    sb_watch_start
    sb_start "$SB/pkg/setup" "$@"
}

finish_waiting_setup()
{
    sb_finish
    sb_watch_stop
}

test_interactive_install_with_enter_and_y()
{
    flow_package
    sb_run_setup $'\ny\n'
    expect_rc 0
    expect_eq "VarnoX ISDN 1" "$(head -n 1 "$SB_OUT" | cut -c1-13)" "title"
    head -n 1 "$SB_OUT" | grep -qE '^VarnoX ISDN [0-9]+\.[0-9]+\.[0-9]+-g[0-9a-f]{8} Installer$' ||
        fail "title line: $(head -n 1 "$SB_OUT")"
    expect_eq "" "$(sed -n 2p "$SB_OUT")" "empty line after the title"
    expect_contains "$SB_OUT" "$AskConsoleTools"
    expect_contains "$SB_OUT" "Verfügbarer Platz "
    expect_contains "$SB_OUT" ", benötigter Platz 0kB"
    expect_contains "$SB_OUT" "$AskConfirmation"
    expect_contains "$SB_OUT" "System wird für die Installation vorbereitet..."
    expect_contains "$SB_OUT" "Dateien werden kopiert..."
    expect_contains "$SB_OUT" "Nacharbeiten werden durchgeführt..."
    expect_contains "$SB_OUT" "$InstalledWithoutDriver"
}

test_answers_no_nein_ja_and_end_of_input()
{
    flow_package
    local input expected asked text
    # input | exit code | how often the confirmation was asked
    while IFS='|' read -r input expected asked; do
        text=$(printf "$input" && echo .) # keep trailing line breaks
        sb_run_setup "${text%.}"
        expect_eq "$expected" "$SB_RC" "exit code for input [$input]"
        expect_eq "$asked" "$(count_of "$SB_OUT" "Soll die Installation durchgeführt werden [Y/n]")" \
            "confirmations for input [$input]"
        if [ "$expected" = 3 ]; then
            expect_contains "$SB_OUT" "$Abandoned"
            expect_not_contains "$SB_OUT" "System wird für die Installation vorbereitet..."
        fi
    done <<'EOF_CASES'
\nn\n|3|1
\nnein\n|3|1
\nN\n|3|1
\nja\ny\n|0|2
\nja\n\n|0|2
y\nY\n|0|1
|3|1
\n|3|1
EOF_CASES
}

test_console_tools_answer_is_asked_once_even_with_switches()
{
    flow_package
    sb_run_setup $'n\ny\n' -g -c
    expect_rc 0
    expect_eq 1 "$(count_of "$SB_OUT" "Konsolentools installieren? [Y/n]")" "component questions"
}

test_closed_standard_input_declines()
{
    flow_package
    sb_run_setup "<closed>"
    expect_rc 3
    expect_contains "$SB_OUT" "$Abandoned"
}

test_silent_and_quiet_modes()
{
    flow_package
    sb_run_setup "" -s
    expect_rc 0
    expect_not_contains "$SB_OUT" "[Y/n]"
    expect_not_contains "$SB_OUT" "Verfügbarer Platz"
    expect_contains "$SB_OUT" " Installer"
    expect_contains "$SB_OUT" "Dateien werden kopiert..."
    expect_contains "$SB_OUT" "$InstalledWithoutDriver"

    for switches in "-q" "--quiet" "-q -s"; do
        sb_run_setup "" $switches
        expect_rc 0
        expect_eq 0 "$(stat -c %s "$SB_OUT")" "bytes on stdout with $switches"
    done
}

# A line not understood does nothing at all: the usage on standard error, no log line, exit 12;
# asked for, the usage goes to standard output.
test_usage_error_does_nothing_and_help_shows_the_usage()
{
    flow_package
    sb_begin
    local line
    for line in "-h -q" "--help" "-x" "--frobnicate" "-q --report" "-r" "--silent=yes" "-s extra" \
        "--report= -q"; do
        # shellcheck disable=SC2086 # the words of the line
        sb_run_setup $'\ny\n' $line
        case "$line" in
        -h* | --help)
            expect_rc 0
            grep -qi "usage" "$SB_OUT" || fail "no usage text on stdout for [$line]"
            expect_eq "" "$(cat "$SB_ERR")" "stderr for [$line]"
            ;;
        *)
            expect_rc 12
            grep -qi "usage" "$SB_ERR" || fail "no usage text on stderr for [$line]"
            expect_eq "" "$(cat "$SB_OUT")" "stdout for [$line]"
            ;;
        esac
        expect_eq "" "$(sb_changes)" "changes after [$line]"
    done
    sb_run_setup "" -q -c
    expect_rc 0
    sb_run /usr/lib/varnox/uninstall "" --verify -q --report
    expect_rc 12
    expect_dir /usr/lib/varnox
    expect_file /usr/lib/varnox/uninstall
}

test_non_root_gets_the_administrator_message()
{
    flow_package
    local nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
    SB_OUT=$SB/out.txt SB_ERR=$SB/err.txt
    HOME=/tmp $nobody "$SB/pkg/setup" </dev/null >"$SB_OUT" 2>"$SB_ERR"
    SB_RC=$?
    expect_rc 1
    expect_contains "$SB_OUT" " Installer"
    expect_contains "$SB_OUT" "Diese Anwendung erfordert Administratorrechte."
    expect_contains "$SB_OUT" "starten Sie die Anwendung neu."
    expect_not_contains "$SB_OUT" "[Y/n]"

    HOME=/tmp $nobody "$SB/pkg/setup" -q </dev/null >"$SB_OUT" 2>"$SB_ERR"
    SB_RC=$?
    expect_rc 1
    expect_eq 0 "$(stat -c %s "$SB_OUT")" "bytes on stdout in quiet mode"
}

test_signal_at_a_question_abandons_the_run()
{
    flow_package
    local signal question
    for signal in INT TERM; do
        for question in "$AskConsoleTools" "$AskConfirmation"; do
            start_waiting_setup
            [ "$question" = "$AskConsoleTools" ] || echo >&$SB_FEED
            sb_wait_output "$question"
            sb_wait_reading "$SB/answers"
            kill -$signal "$SB_PID"
            finish_waiting_setup
            expect_rc 8
            expect_eq "$(printf '%s\n\n' "$question")" "$(tail -n 3 "$SB_OUT" | head -n 2)" \
                "question line ended and one empty line after SIG$signal"
            expect_eq "$Abandoned" "$(tail -n 1 "$SB_OUT")" "last line after SIG$signal"
            expect_not_contains "$SB_OUT" "System wird für die Installation vorbereitet..."
        done
    done

}

test_signal_during_the_platform_check_abandons_the_run()
{
    flow_package
    sb_uname_delay 2
    for switches in "" "-q"; do
        rm -f "$SB/stub/uname.asked"
        start_waiting_setup $switches
        sb_wait_file "$SB/stub/uname.asked"
        kill -INT "$SB_PID"
        finish_waiting_setup
        expect_rc 8
        if [ -z "$switches" ]; then
            expect_eq "$(printf '\n\nInstallation abgebrochen')" "$(cat "$SB_OUT")" "whole output"
        else
            expect_eq 0 "$(stat -c %s "$SB_OUT")" "bytes on stdout in quiet mode"
        fi
    done
}

test_signal_after_start_does_not_stop_an_uninstall()
{
    flow_package
    # An uninstall whose driver stop takes a while: the signal arrives while it runs.
    mkdir -p /usr/lib/varnox
    printf '#!/bin/sh\ntouch %s/stopping\nsleep 1\n' "$SB" >/usr/lib/varnox/runcapi.rc
    chmod 755 /usr/lib/varnox/runcapi.rc
    cp "$SB/pkg/setup" "$SB/pkg/uninstall"
    sb_watch_start
    "$SB/pkg/uninstall" </dev/null >"$SB/out.txt" 2>"$SB/err.txt" &
    local pid=$!
    sb_wait_file "$SB/stopping"
    kill -TERM $pid
    wait $pid
    SB_RC=$? SB_OUT=$SB/out.txt
    sb_watch_stop
    expect_rc 0
    expect_contains "$SB_OUT" "$Removed"
}

test_uninstall_is_chosen_by_program_name()
{
    flow_package
    cp "$SB/pkg/setup" "$SB/pkg/uninstall"
    sb_run "$SB/pkg/uninstall" ""
    expect_rc 0
    expect_contains "$SB_OUT" " Installer"
    expect_not_contains "$SB_OUT" "[Y/n]"
    expect_contains "$SB_OUT" "$Removed"

    sb_run "$SB/pkg/uninstall" "" -q
    expect_rc 0
    expect_eq 0 "$(stat -c %s "$SB_OUT")" "bytes on stdout in quiet mode"

    # A capital U is not the uninstall name.
    cp "$SB/pkg/setup" "$SB/pkg/Uninstall"
    sb_run "$SB/pkg/Uninstall" $'\nn\n'
    expect_rc 3
}

test_package_option_names_the_package_directory()
{
    flow_package
    # Only the package directory holds an English catalog; the program copy elsewhere has none.
    printf 'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "Konsolentools installieren?"\nmsgstr "Install the console tools?"\n' >"$SB/en.po"
    msgfmt -o "$SB/pkg/en/setup.mo" "$SB/en.po"
    mkdir -p "$SB/elsewhere"
    cp "$SB/pkg/setup" "$SB/elsewhere/setup"
    export LANG=en_US.UTF-8
    sb_run "$SB/elsewhere/setup" $'\nn\n' -p "$SB/pkg/setup"
    expect_rc 3
    expect_contains "$SB_OUT" "Install the console tools? [Y/n]"

    sb_run "$SB/elsewhere/setup" $'\nn\n' -p ""
    expect_rc 3
    expect_contains "$SB_OUT" "Konsolentools installieren? [Y/n]"
}

test_every_run_appends_to_the_log()
{
    flow_package
    sb_run_setup "" -q
    sb_run_setup "" -q
    expect_eq 2 "$(grep -c '^--- Installer started on ' "$(sb_log)")" "run headers"
}

test_missing_home_leaves_no_log_and_the_run_unchanged()
{
    flow_package
    HOME=/nonexistent sb_run_setup "" -s
    expect_rc 0
    expect_no_path /nonexistent/setup.log
    expect_contains "$SB_OUT" "$InstalledWithoutDriver"
}
