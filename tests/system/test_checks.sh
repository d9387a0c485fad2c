# The platform check as the operator and the log meet it: kernel release and build tree,
# processor, GTK generation, and what the main flow makes of each finding.

UnsupportedKernel="Es werden nur Linux Kernel 2.4.x, 2.6.x, 3.x und 4.x unterstützt, 'uname -r' meldet"
IncompleteSources="Die Kernelsourcecodes sind nicht vollständig installiert, 'uname -r' meldet"
UnknownRelease="Linux Kernel Version konnte nicht ermittelt werden"
UnknownProcessor="CPU Typ konnte nicht ermittelt werden"
UnsupportedProcessor="Es werden nur i?86 und x86_64 CPUs unterstützt, 'uname -m' meldet"
PlatformWarning="Der CAPI Treiber kann auf diesem System nicht installiert werden."

# One interactive run that answers the first question with no: 2 after the platform warning,
# 3 (declined at the confirmation) when the platform passed. The log starts empty.
checks_run_declining()
{
    rm -f "$(sb_log)"
    sb_run_setup $'n\n' "$@"
}

# One interactive run that says yes to the console tools (and, given "warned", to the platform
# warning before), then declines, so the space report shows what would be installed.
checks_run_to_space_report()
{
    local answers=$'y\nn\n'
    [ "${1:-}" == warned ] && answers=$'y\n'$answers
    rm -f "$(sb_log)"
    sb_run_setup "$answers"
    expect_rc 3
}

# The log's finding lines (every line but the run headers), without time stamps.
checks_findings()
{
    # The library's own lines (a package here has no data.zip) are no findings.
    grep -v -e '^--- ' -e ': library: ' "$(sb_log)" | sed 's/^[^:]*:[^:]*:[^:]*: //'
}

test_supported_releases_pass()
{
    sb_package
    local release
    for release in 4.15.0-112-generic 3.10.0 2.6.32-5-686 2.4.37; do
        sb_uname "$release" x86_64
        sb_kernel_tree "$release"
        checks_run_declining
        expect_rc 3
        expect_not_contains "$SB_OUT" "$PlatformWarning"
        expect_eq "" "$(checks_findings)" "findings for $release"
    done
}

test_unsupported_releases_fail()
{
    sb_package
    local release
    for release in 5.4.0 2.2.26 2.6 4; do
        sb_uname "$release" x86_64
        sb_kernel_tree "$release"
        checks_run_declining
        expect_rc 2
        expect_contains "$SB_OUT" "$PlatformWarning"
        expect_eq "$UnsupportedKernel $release" "$(checks_findings)" "findings for $release"
    done
}

# A package's own list of kernel series replaces the installer's four, in the finding too.
test_the_packages_kernel_series_decide()
{
    sb_package
    printf '6.* 5.* 4.* 3.* 2.6.*\n' >"$SB/pkg/kernels"
    local release outcome
    while read -r release outcome; do
        sb_uname "$release" x86_64
        sb_kernel_tree "$release"
        checks_run_declining
        if [ "$outcome" = passes ]; then
            expect_rc 3
            expect_eq "" "$(checks_findings)" "findings for $release"
        else
            expect_rc 2
            expect_eq "Es werden nur Linux Kernel 6.*, 5.*, 4.*, 3.*, 2.6.* unterstützt, 'uname -r' meldet $release" \
                "$(checks_findings)" "findings for $release"
        fi
    done <<'EOF'
6.12.117+deb13-amd64 passes
5.10.0-32-amd64 passes
2.6.32-5-686 passes
2.4.37 fails
7.0.0 fails
EOF
}

test_missing_build_tree_is_a_finding()
{
    sb_package
    sb_uname 4.19.0-6-amd64 x86_64
    mkdir -p /usr/lib/modules/4.19.0-6-amd64/build # without include
    checks_run_declining
    expect_rc 2
    expect_eq "$IncompleteSources 4.19.0-6-amd64" "$(checks_findings)"
}

test_build_tree_may_be_a_link()
{
    sb_package
    sb_uname 4.19.0-6-amd64 x86_64
    mkdir -p /usr/src/linux-headers-4.19/include /usr/lib/modules/4.19.0-6-amd64
    ln -s /usr/src/linux-headers-4.19 /usr/lib/modules/4.19.0-6-amd64/build
    checks_run_declining
    expect_rc 3
    expect_eq "" "$(checks_findings)"
}

test_failing_uname_gives_one_kernel_line_and_the_processor_line()
{
    sb_package
    sb_uname_fail
    checks_run_declining
    expect_rc 2
    expect_eq "$UnknownRelease"$'\n'"$UnknownProcessor" "$(checks_findings)"
}

test_missing_uname_is_a_failing_uname()
{
    sb_package
    rm -f "$SB/bin/uname" /usr/bin/uname
    checks_run_declining
    expect_rc 2
    expect_eq "$UnknownRelease"$'\n'"$UnknownProcessor" "$(checks_findings)"
}

test_uname_is_not_logged_as_a_command()
{
    sb_package
    sb_kernel_tree 4.19.0-6-amd64
    checks_run_declining
    expect_rc 3
    expect_not_contains "$(sb_log)" "Exec("
}

test_processor_types_select_their_payload()
{
    sb_sized_package
    sb_kernel_tree 4.19.0-6-amd64
    local machine
    # driver 32 + tool 1 + x86 4
    for machine in i386 i486 i586 i686; do
        sb_uname 4.19.0-6-amd64 "$machine"
        checks_run_to_space_report
        expect_eq 37kB "$(sb_required_space)" "required space on $machine"
        expect_eq "" "$(checks_findings)" "findings on $machine"
    done
    sb_uname 4.19.0-6-amd64 x86_64
    checks_run_to_space_report
    expect_eq 35kB "$(sb_required_space)" "required space on x86_64"
}

test_unsupported_processor_drops_the_driver_without_warning()
{
    sb_sized_package
    sb_kernel_tree 4.19.0-6-amd64
    local machine
    for machine in armv7l aarch64; do
        sb_uname 4.19.0-6-amd64 "$machine"
        checks_run_declining
        expect_rc 3 # no platform warning: the kernel checks passed
        expect_not_contains "$SB_OUT" "$PlatformWarning"
        expect_eq "$UnsupportedProcessor $machine" "$(checks_findings)"
        checks_run_to_space_report
        expect_eq 1kB "$(sb_required_space)" "required space on $machine (no driver, no family)"
    done
}

test_gtk_generations()
{
    sb_sized_package
    sb_kernel_tree 4.19.0-6-amd64
    checks_run_to_space_report
    expect_eq 35kB "$(sb_required_space)" "without GTK"
    sb_fake_gtk libgtk-1.2.so.0
    checks_run_to_space_report
    expect_eq 43kB "$(sb_required_space)" "with GTK 1.2 only"
    sb_fake_gtk libgtk-x11-2.0.so.0
    checks_run_to_space_report
    expect_eq 51kB "$(sb_required_space)" "with both: GTK 2 only"
    rm -f "$SB_LIB_DIR/libgtk-1.2.so.0"
    ldconfig
    checks_run_to_space_report
    expect_eq 51kB "$(sb_required_space)" "with GTK 2 only"
}

test_interactive_warning_and_question()
{
    sb_sized_package
    sb_uname 5.4.0 x86_64
    local force
    for force in -c -f; do # -f is not consulted in interactive mode
        checks_run_declining "$force"
        expect_rc 2
        expect_contains "$SB_OUT" "$PlatformWarning"
        expect_contains "$SB_OUT" "Genauere Informationen finden Sie in der Datei /root/setup.log."
        expect_contains "$SB_OUT" "Wollen Sie mit der Installation dennoch fortfahren? [Y/n] "
        expect_contains "$SB_OUT" "$Abandoned"
        expect_not_contains "$SB_OUT" "Konsolentools installieren?"
    done
    # Going on: the space report has no driver (tool 1 + x64 2).
    checks_run_to_space_report warned
    expect_contains "$SB_OUT" "$AskConsoleTools"
    expect_eq 3kB "$(sb_required_space)"
}

test_silent_and_quiet_refuse_without_force()
{
    sb_package
    sb_uname 5.4.0 x86_64
    sb_run_setup "" -s
    expect_rc 2
    expect_contains "$SB_OUT" "$Abandoned"
    expect_not_contains "$SB_OUT" "$PlatformWarning"
    expect_contains "$(sb_log)" "$UnsupportedKernel 5.4.0"
    sb_run_setup "" -q
    expect_rc 2
    expect_eq 0 "$(stat -c %s "$SB_OUT")" "bytes on stdout in quiet mode"
}

test_force_installs_without_the_driver()
{
    sb_sized_package
    sb_uname 5.4.0 x86_64
    sb_kernel_tree 5.4.0
    local mode
    for mode in -s -q; do
        rm -rf "$(sb_log)" /usr/lib/varnox
        sb_run_setup "" "$mode" -f -c
        [ "$SB_RC" != 2 ] || fail "$mode -f refused the platform"
        if [ "$mode" == -q ]; then
            expect_eq 0 "$(stat -c %s "$SB_OUT")" "bytes on stdout in quiet mode"
        else
            expect_contains "$SB_OUT" "Dateien werden kopiert..."
            expect_not_contains "$SB_OUT" "$PlatformWarning"
            expect_not_contains "$SB_OUT" "$Abandoned"
        fi
        expect_file /usr/lib/varnox/tool.txt
        expect_file /usr/lib/varnox/x64.txt
        expect_no_path /usr/lib/varnox/driver.txt
        expect_no_path /usr/lib/varnox/build/Makefile
        expect_not_contains "$(sb_log)" "Exec(make)"
    done
}

test_uninstall_still_runs_the_check_first()
{
    sb_package
    sb_uname 5.4.0 x86_64
    cp "$SB/pkg/setup" "$SB/pkg/uninstall"
    rm -f "$(sb_log)"
    sb_run "$SB/pkg/uninstall" ""
    expect_not_contains "$SB_OUT" "$PlatformWarning"
    expect_eq "$UnsupportedKernel 5.4.0" "$(checks_findings | grep -F "$UnsupportedKernel")"
}
