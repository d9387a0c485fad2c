# The product title the operator sees: oeminfo.dat in the package, the -r directory or HOME.

branding_version_text()
{
    sed -n 's/^#define SETUP_VERSION_TEXT "\(.*\)"$/\1/p' "$SETUP_BUILD_DIR/generated/branding/BuildSettings.h"
}

# Writes a branding file with that title (bytes as given) into dir.
branding_file()
{
    mkdir -p "$1"
    printf '[OEM]\nAppTitle=%s\n' "$2" >"$1/oeminfo.dat"
}

# An interactive run that declines the console tools and, by the end of its input, the
# installation; the title line is the first line of its output.
branding_title()
{
    sb_run_setup $'n\n' "$@"
    expect_rc 3
    head -n 1 "$SB_OUT"
}

test_default_title_carries_the_version()
{
    sb_package
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    local version
    version=$(branding_version_text)
    [[ "$version" =~ ^\ [0-9]+\.[0-9]+\.[0-9]+-g[0-9a-f]{8}$ ]] || fail "version text [$version]"
    expect_eq "VarnoX ISDN$version Installer" "$(branding_title)"
}

test_package_file_alone_gives_way_to_the_default()
{
    sb_package
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    branding_file "$SB/pkg" "Nur im Paket"
    expect_eq "VarnoX ISDN$(branding_version_text) Installer" "$(branding_title)"
}

test_file_in_home_is_read_without_r()
{
    sb_package
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    branding_file "$HOME" "Aus Home"
    expect_eq "Aus Home$(branding_version_text) Installer" "$(branding_title)"
}

test_r_directory_decides_the_title()
{
    sb_package
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    branding_file "$SB/pkg" "Paket"
    branding_file "$SB/brand" "Marke"
    expect_eq "Marke$(branding_version_text) Installer" "$(branding_title -r "$SB/brand")"
    # A relative -r directory is taken from the home directory, not the working directory.
    branding_file "$HOME/rel" "Relativ"
    branding_file "$SB/work/rel" "Arbeitsverzeichnis"
    expect_eq "Relativ$(branding_version_text) Installer" "$(branding_title -r rel)"
    # A -r directory without a branding file gives the default.
    mkdir -p "$SB/leer"
    expect_eq "VarnoX ISDN$(branding_version_text) Installer" "$(branding_title -r "$SB/leer")"
}

test_title_expands_environment_and_reads_latin1()
{
    sb_package
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    branding_file "$SB/brand" 'Produkt in $HOME'
    expect_eq "Produkt in /root$(branding_version_text) Installer" "$(branding_title -r "$SB/brand")"
    branding_file "$SB/brand" $'Gr\xfc\xdfe'
    expect_eq "Grüße$(branding_version_text) Installer" "$(branding_title -r "$SB/brand")"
    printf '\xef\xbb\xbf[OEM]\nAppTitle=Gr\xc3\xbc\xc3\x9fe mit BOM\n' >"$SB/brand/oeminfo.dat"
    expect_eq "Grüße mit BOM$(branding_version_text) Installer" "$(branding_title -r "$SB/brand")"
}
