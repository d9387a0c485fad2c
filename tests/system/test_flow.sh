# The main flow as an operator meets it: questions, output modes, exit codes, signals, uninstall.

flow_package()
{
    sb_package "$SB/pkg"
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
}

test_interactive_install_with_enter_and_y()
{
    flow_package
    sb_run_setup $'\ny\n'
    expect_rc 0
    expect_contains "$SB_OUT" "VarnoX ISDN 1."
    expect_contains "$SB_OUT" " Installer"
    expect_contains "$SB_OUT" "Konsolentools installieren? [Y/n] "
    expect_contains "$SB_OUT" "Verfügbarer Platz "
    expect_contains "$SB_OUT" "Soll die Installation durchgeführt werden [Y/n] "
    expect_contains "$SB_OUT" "System wird für die Installation vorbereitet..."
    expect_contains "$SB_OUT" "Dateien werden kopiert..."
    expect_contains "$SB_OUT" "Nacharbeiten werden durchgeführt..."
    expect_contains "$SB_OUT" "wurde vollständig installiert und gestartet"
}
