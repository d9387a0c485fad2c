#!/usr/bin/env bash
# Checks the manual page docs/setup.8: formats without a single warning and documents every
# option of the command-line table and every exit code the program defines.
#   check_manpage.sh [SOURCE_DIR]
set -u

source_dir=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
page=$source_dir/docs/setup.8
options_source=$source_dir/src/app/SetupApp.cpp
codes_source=$source_dir/src/flow/RunFlags.h
failures=0

fail()
{
    echo "FAILED: $*"
    failures=$((failures + 1))
}

[ -f "$page" ] || { echo "FAILED: no $page"; exit 1; }
command -v groff >/dev/null || { echo "SKIP: groff is not installed"; exit 77; }

# Any diagnostic at all counts: -ww turns on every warning groff knows.
warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
status=$?
[ $status = 0 ] || fail "groff exited with $status"
[ -z "$warnings" ] || fail "groff warnings:"$'\n'"$warnings"

if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings:"$'\n'"$warnings"
fi

text=$(MANWIDTH=200 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)

# The lines of one section of the formatted page, from its heading to the next heading.
section()
{
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$text"
}

options=$(section OPTIONS)
[ -n "$options" ] || fail "no OPTIONS section"
# Table rows look like: {wxCMD_LINE_SWITCH, "s", "silent", ...}, {wxCMD_LINE_OPTION, "r", nullptr, ...}
# or, for a long option only, {wxCMD_LINE_SWITCH, nullptr, "preview", ...}
table=$(grep -oE '\{wxCMD_LINE_(OPTION|SWITCH), *("[a-z]+"|nullptr), *("[a-z-]+"|nullptr)' \
    "$options_source")
[ -n "$table" ] || fail "no command-line table found in $options_source"
while IFS= read -r row; do
    short=$(sed -nE 's/^\{wxCMD_LINE_[A-Z]+, *"([a-z]+)",.*/\1/p' <<<"$row")
    long=$(sed -nE 's/.*, *"([a-z-]+)"$/\1/p' <<<"$row")
    if [ -n "$short" ]; then
        grep -qE -- "(^|[ ,])-$short( |,|$)" <<<"$options" || fail "option -$short is not documented"
    fi
    if [ -n "$long" ]; then
        grep -qE -- "(^|[ ,])--$long( |,|$)" <<<"$options" || fail "option --$long is not documented"
    fi
done <<<"$table"

codes=$(section "EXIT STATUS")
[ -n "$codes" ] || fail "no EXIT STATUS section"
values=$(grep -oE '^ *Exit[A-Za-z]+ *= *[0-9]+' "$codes_source" | grep -oE '[0-9]+$')
[ -n "$values" ] || fail "no exit codes found in $codes_source"
for value in $values; do
    grep -qE "^ +$value +[A-Z]" <<<"$codes" || fail "exit code $value is not documented"
done

for heading in NAME SYNOPSIS DESCRIPTION UNINSTALL FILES ENVIRONMENT "UNATTENDED USE" EXAMPLES; do
    grep -qx "$heading" <<<"$text" || fail "no $heading section"
done

if [ $failures -gt 0 ]; then
    echo "$failures problem(s) in $page"
    exit 1
fi
echo "manual page clean: $(wc -l <<<"$table") options, $(wc -w <<<"$values") exit codes documented"
