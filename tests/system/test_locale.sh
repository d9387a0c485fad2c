# The language of the run: system language, the package's catalog directories, missing locales.

# The version text the program was built with, for example " 1.0.0-g1234abcd".
locale_version_text()
{
    sed -n 's/^#define SETUP_VERSION_TEXT "\(.*\)"$/\1/p' "$SETUP_BUILD_DIR/generated/branding/BuildSettings.h"
}

# An interactive run on a supported system that declines the console tools and, by the end of
# its input, the installation: title, first question, space report, cancel message.
locale_run_supported()
{
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    rm -f "$(sb_log)"
    sb_run_setup $'n\n'
    expect_rc 3
}

# An interactive run on an unsupported kernel that refuses to go on.
locale_run_unsupported()
{
    sb_uname 5.4.0 x86_64
    rm -f "$(sb_log)"
    sb_run_setup $'n\n'
    expect_rc 2
}

expect_german()
{
    expect_contains "$SB_OUT" "VarnoX ISDN$(locale_version_text) Installer"
    expect_contains "$SB_OUT" "Konsolentools installieren? [Y/n] Verfügbarer Platz "
    expect_eq $'Soll die Installation durchgeführt werden [Y/n] \nInstallation abgebrochen' \
        "$(tail -n 2 "$SB_OUT")" "the confirmation at end of input"
}

expect_english()
{
    expect_contains "$SB_OUT" "VarnoX ISDN$(locale_version_text) Installer"
    expect_contains "$SB_OUT" "Install the console tools? [Y/n] Available space "
    expect_eq $'Do you want to carry out the installation [Y/n] \nInstallation cancelled' \
        "$(tail -n 2 "$SB_OUT")" "the confirmation at end of input"
    expect_not_contains "$SB_OUT" "Konsolentools"
}

test_german_system_with_de_directory_shows_german()
{
    sb_package
    LANG=de_DE.UTF-8 locale_run_supported
    expect_german
    expect_not_contains "$SB_ERR" "locale"
}

test_english_systems_show_english_from_the_catalog()
{
    sb_package
    local lang
    for lang in en_US.UTF-8 en_GB.UTF-8; do
        LANG=$lang locale_run_supported
        expect_english
        expect_not_contains "$SB_ERR" "locale"
    done
}

test_french_system_without_fr_directory_shows_english()
{
    sb_package
    LANG=fr_FR.UTF-8 locale_run_supported
    expect_english
    # The libc locale is the library's English one, so the log's times are written in English.
    grep -qE '^--- .* (Mon|Tue|Wed|Thu|Fri|Sat|Sun) ' "$(sb_log)" || fail "log times not English"
}

test_package_without_en_shows_the_german_identifiers()
{
    sb_package
    sb_package_without en
    local lang
    for lang in fr_FR.UTF-8 en_US.UTF-8 C; do
        LANG=$lang locale_run_supported
        expect_german
    done
}

test_c_and_posix_locales_take_english()
{
    sb_package
    local lang
    for lang in C POSIX; do
        LANG=$lang locale_run_supported
        expect_english
    done
    # With the en directory the system's own locale stays: the log's times are in C's form.
    grep -qE '^--- Installer started on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] ' "$(sb_log)" ||
        fail "log times not in the C locale's form"
}

test_findings_are_logged_in_the_language_of_the_run()
{
    sb_package
    LANG=en_US.UTF-8 locale_run_unsupported
    expect_contains "$(sb_log)" "Only Linux kernels 2.4.x, 2.6.x, 3.x and 4.x are supported, 'uname -r' reports 5.4.0"
    LANG=de_DE.UTF-8 locale_run_unsupported
    expect_contains "$(sb_log)" "Es werden nur Linux Kernel 2.4.x, 2.6.x, 3.x und 4.x unterstützt, 'uname -r' meldet 5.4.0"
}

test_texts_are_translated_first_then_filled()
{
    sb_package
    mkdir -p "$SB/brand"
    printf '[OEM]\nAppTitle=Marke\n' >"$SB/brand/oeminfo.dat"
    LANG=en_US.UTF-8 locale_run_unsupported
    expect_contains "$SB_OUT" "The CAPI driver cannot be installed on this system."
    expect_contains "$SB_OUT" "You will find more detailed information in the file /root/setup.log."
    cp "$SB/pkg/setup" "$SB/pkg/uninstall"
    LANG=en_US.UTF-8 sb_run "$SB/pkg/uninstall" "" -r "$SB/brand"
    expect_rc 0
    expect_contains "$SB_OUT" "Marke$(locale_version_text) has been completely removed from your system"
}

test_missing_locale_loses_no_text()
{
    # As on a fresh system: libc knows only C, C.UTF-8 and POSIX.
    sb_package
    rm -f /usr/lib/locale/locale-archive
    LANG=de_DE.UTF-8 locale_run_unsupported
    expect_contains "$SB_ERR" "Cannot set locale"
    expect_contains "$SB_OUT" "The CAPI driver cannot be installed on this system."
    expect_contains "$(sb_log)" "'uname -r' reports 5.4.0"

    # Without the English catalog the German identifiers keep their umlauts, here and in the log.
    sb_package_without en
    LANG=de_DE.UTF-8 locale_run_unsupported
    expect_contains "$SB_OUT" "Der CAPI Treiber kann auf diesem System nicht installiert werden."
    expect_contains "$(sb_log)" "Es werden nur Linux Kernel 2.4.x, 2.6.x, 3.x und 4.x unterstützt, 'uname -r' meldet 5.4.0"
    sb_uname "$SB_DEFAULT_RELEASE" x86_64
    LANG=de_DE.UTF-8 locale_run_supported
    expect_german
}

test_administrator_message_is_english()
{
    sb_package
    mkdir -p "$SB/nobody" && chmod 777 "$SB/nobody"
    SB_OUT=$SB/out.txt SB_ERR=$SB/err.txt
    HOME=$SB/nobody LANG=en_US.UTF-8 setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$SB/pkg/setup" </dev/null >"$SB_OUT" 2>"$SB_ERR"
    SB_RC=$?
    expect_rc 1
    expect_contains "$SB_OUT" "This application requires administrator rights."
    expect_contains "$SB_OUT" "log in as a user with administrator rights and start the application again."
}

test_driver_build_failure_message_is_english()
{
    # The fake kernel tree cannot build a driver, so the post-installation stage fails.
    sb_sized_package
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    LANG=en_US.UTF-8 sb_run_setup "" -s -c
    expect_rc 6
    expect_contains "$SB_OUT" "An error occurred while installing the CAPI driver."
    expect_contains "$SB_OUT" "You will find more detailed information in the file /root/setup.log."
}
