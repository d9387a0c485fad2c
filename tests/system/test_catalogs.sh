# The message catalogs against the sources: every identifier translated, none stale, all valid.

# The identifiers of every translated text in the C++ sources, as a PO template.
catalog_template()
{
    local sources
    mapfile -t sources < <(cd "$SETUP_SOURCE_DIR" && find src -name '*.cpp' -o -name '*.h' | sort)
    (cd "$SETUP_SOURCE_DIR" &&
        xgettext --from-code=UTF-8 -k_ -kwxTRANSLATE -kTranslatedFormat -o "$1" "${sources[@]}") ||
        fail "xgettext failed"
}

test_english_catalog_has_exactly_the_source_identifiers()
{
    catalog_template "$SB/setup.pot"
    msgcmp "$SETUP_SOURCE_DIR/po/en.po" "$SB/setup.pot" ||
        fail "po/en.po lacks identifiers of the sources (see above; xgettext cuts a wide literal" \
            "continued with L\"...\": continue it with plain \"...\" pieces)"
    msgcmp --use-untranslated "$SB/setup.pot" "$SETUP_SOURCE_DIR/po/en.po" ||
        fail "po/en.po holds identifiers no source uses any more (see above)"
}

test_german_catalog_has_the_same_identifiers()
{
    msgcmp --use-untranslated "$SETUP_SOURCE_DIR/po/de.po" "$SETUP_SOURCE_DIR/po/en.po" ||
        fail "po/de.po lacks identifiers of po/en.po"
    msgcmp --use-untranslated "$SETUP_SOURCE_DIR/po/en.po" "$SETUP_SOURCE_DIR/po/de.po" ||
        fail "po/de.po holds identifiers po/en.po does not have"
}

test_catalogs_pass_msgfmt_check()
{
    local lang
    for lang in de en; do
        msgfmt --check -o "$SB/$lang.mo" "$SETUP_SOURCE_DIR/po/$lang.po" || fail "po/$lang.po"
    done
}

test_english_catalog_keeps_placeholders_and_formats()
{
    # A translation must hold what the program fills in afterwards: <OEMPRODUCT> and each %s.
    local id text
    while IFS=$'\t' read -r id text; do
        expect_eq "$(grep -o '<OEMPRODUCT>\|%s' <<<"$id" | tr '\n' ' ')" \
            "$(grep -o '<OEMPRODUCT>\|%s' <<<"$text" | tr '\n' ' ')" "placeholders of [$id]"
    done < <(msgexec -i "$SETUP_SOURCE_DIR/po/en.po" sh -c \
        '[ -n "$MSGEXEC_MSGID" ] && printf "%s\t%s\n" "$MSGEXEC_MSGID" "$(cat)" | tr -d "\n" && echo' |
        sed '/^$/d')
}

# A payload that makes no de or en directory (make-package accepts one): the installation makes
# the catalogs' directories itself, so the installed uninstaller speaks the operator's language;
# a quiet run prints nothing at all, and the library's own words, should it have any, go to
# the log.
test_a_payload_without_catalog_directories_still_installs_the_catalogs()
{
    sb_driver_machine
    mkdir -p /etc/udev/rules.d
    # Targets 2 and 3 are the de and en directories.
    zip -q -d "$SB/pkg/data.zip" 2/1/0/liesmich.txt 3/1/0/readme.txt || fail "cannot drop the notes"
    sb_run_setup "" -q -c
    expect_rc 0
    expect_eq "" "$(cat "$SB_OUT" "$SB_ERR")" "what a quiet install printed"
    local lang
    for lang in de en; do
        cmp -s "$SB/pkg/$lang/setup.mo" "/usr/lib/varnox/$lang/setup.mo" ||
            fail "the $lang catalog was not installed"
    done
    sb_run_setup "" -q --verify
    expect_rc 0
    LANG=en_US.UTF-8 sb_run /usr/lib/varnox/uninstall "" -s
    expect_rc 0
    expect_contains "$SB_OUT" "has been completely removed from your system"
    expect_eq "" "$(cat "$SB_ERR")" "what the uninstall printed on standard error"
}
