#!/usr/bin/env bash
# The package preflight as a packager meets it: the sample package green on typical shapes, a
# broken package and a foreign inittab entry red with their reasons, bad shapes files refused.
#   tests/system/test_preflight.sh [test_name...]
# Runs on the host, not inside a sandbox of tests/sandbox/run.sh: the preflight makes a sandbox for
# every shape itself, and overlays cannot be stacked that deep. It never runs setup itself.
# Needs root and SETUP_BUILD_DIR; exits 77 (skipped) without root.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
preflight=$source_dir/scripts/preflight
source "$here/../sandbox/sandbox.sh" # expect_* and fail; no sandbox is entered here

# A value of the shape's entry in the preflight's JSON results: KEY, or KEY.SUBKEY for one
# inside it; lists and objects come as JSON, strings as they are.
result()
{
    /usr/bin/python3 - "$work/results.json" "$1" "$2" <<'EOF'
import json, sys
document = json.load(open(sys.argv[1], encoding="utf-8"))
value = next(entry for entry in document["results"] if entry["shape"] == sys.argv[2])
for key in sys.argv[3].split("."):
    value = value[key]
print(value if isinstance(value, str) else json.dumps(value, ensure_ascii=False))
EOF
}

# The sample package, made once for all tests, with the program a package ships: the
# self-contained one of $SETUP_PORTABLE_DIR when CTest built it, else the development build's.
sample_package()
{
    if [ ! -x "$work/sample/setup" ]; then
        bash "$source_dir/scripts/make-sample-package" "$work/sample" "${SETUP_PORTABLE_DIR:-$SETUP_BUILD_DIR}" >/dev/null ||
            fail "cannot make the sample package"
    fi
    echo "$work/sample"
}

run_preflight()
{
    rm -f "$work/results.json"
    "$preflight" "$@" --color never --json "$work/results.json" >"$work/table.txt" 2>"$work/progress.txt"
    PF_RC=$?
}

test_sample_package_is_green_on_typical_shapes()
{
    local package
    package=$(sample_package)
    run_preflight "$package" --only systemd inittab kernel-2.4 --markdown "$work/report.md"
    [ $PF_RC = 0 ] || fail "preflight exit $PF_RC: $(cat "$work/table.txt" "$work/progress.txt")"
    expect_eq systemd "$(result systemd registration)" "systemd registration"
    expect_eq built "$(result systemd driver)" "systemd driver"
    expect_eq yes "$(result systemd started)" "systemd started"
    expect_eq inittab "$(result inittab registration)" "inittab registration"
    expect_eq 1 "$(result inittab changes.changed)" "inittab: files changed by the installation"
    expect_eq none "$(result kernel-2.4 driver)" "kernel 2.4 driver (the sample names 2.6 to 6.x)"
    expect_eq no "$(result kernel-2.4 started)" "kernel 2.4 started"
    local shape
    for shape in systemd inittab kernel-2.4; do
        expect_eq 0 "$(result "$shape" install)" "$shape exit code"
        expect_eq 0 "$(result "$shape" uninstall)" "$shape uninstall exit code"
        expect_eq true "$(result "$shape" ok)" "$shape verdict"
        expect_eq clean "$(result "$shape" verify)" "$shape verification after the installation"
        expect_eq "[]" "$(result "$shape" leftovers.unexpected)" "$shape unexpected leftovers"
    done
    expect_contains "$work/table.txt" "3 of 3 shapes as expected"
    expect_eq 3 "$(grep -c '✅ ok |$' "$work/report.md")" "green rows in the Markdown report"
    expect_eq 3 "$(grep -c '| clean |' "$work/report.md")" "verify column in the Markdown report"
    expect_not_contains "$work/report.md" "❌"
    # The shapes ran in sandboxes: nothing of the installation reached this machine.
    expect_no_path /usr/lib/varnox
    expect_no_path /etc/systemd/system/varnox.service
    expect_no_path /dev/capi20
}

# A data.zip without the driver sources: make fails and the installation ends with exit code 6
# where a driver is built; where none is built the package still passes.
test_package_without_driver_sources_is_red_where_the_driver_is_built()
{
    local package=$work/broken
    rm -rf "$package"
    cp -a "$(sample_package)" "$package"
    zip -q -d "$package/data.zip" 4/1/0/linux.c || fail "cannot take linux.c out of data.zip"
    # The package is made so, not damaged on its way: its manifest names the new payload.
    /usr/bin/python3 - "$package" <<'EOF_PY' || fail "cannot renew the manifest"
import hashlib, json, sys
path = sys.argv[1] + "/manifest.json"
manifest = json.load(open(path))
manifest["data_sha256"] = hashlib.sha256(open(sys.argv[1] + "/data.zip", "rb").read()).hexdigest()
json.dump(manifest, open(path, "w"), indent=2)
EOF_PY
    run_preflight "$package" --only systemd kernel-2.4 --html "$work/report.html"
    expect_eq 1 "$PF_RC" "preflight exit code"
    expect_eq 6 "$(result systemd install)" "exit code of the broken installation"
    expect_eq none "$(result systemd driver)" "driver of the broken installation"
    expect_eq false "$(result systemd ok)" "verdict of the broken installation"
    expect_eq "exit 6, expected 0" "$(result systemd reasons | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)[0])')" \
        "first reason"
    result systemd hint | grep -qE '^make returned [1-9][0-9]*: .*linux\.c' ||
        fail "hint of the broken installation: $(result systemd hint)"
    expect_eq true "$(result kernel-2.4 ok)" "kernel 2.4 verdict of the broken package"
    expect_contains "$work/table.txt" "1 of 2 shapes as expected"
    grep -E '^systemd .*FAIL: exit 6, expected 0; .*first failed call: make returned' "$work/table.txt" >/dev/null ||
        fail "table row of the broken installation: $(grep '^systemd ' "$work/table.txt")"
    expect_contains "$work/report.html" '<td class="bad">6</td>'
    expect_contains "$work/report.html" 'linux.c'
}

# An inittab that already holds another program's entry with the identifier cp: the removal
# takes the first cp:...:wait line, which is not ours, so install plus uninstall changes the file.
test_foreign_inittab_entry_shows_as_an_unexpected_leftover()
{
    cat >"$work/shapes.txt" <<'EOF'
defaults
uname 4.19.0-6-amd64 x86_64
lang en_US.UTF-8
expect rc=0 driver=built started=yes uninstall=0

shape foreign-cp
about an inittab with another program's cp entry
absent /etc/systemd/system /etc/rc0.d
missing insserv update-rc.d
file /etc/inittab id:2:initdefault:\ncp:2345:wait:/usr/sbin/other-daemon\n# End of /etc/inittab\n
expect registration=inittab
EOF
    run_preflight "$(sample_package)" --shapes "$work/shapes.txt"
    expect_eq 1 "$PF_RC" "preflight exit code"
    expect_eq '["~ /etc/inittab file 644"]' "$(result foreign-cp leftovers.unexpected)" "leftovers"
    expect_eq '["left behind: ~ /etc/inittab file 644"]' "$(result foreign-cp reasons)" "reasons"
    expect_eq '["Leftovers"]' "$(result foreign-cp bad)" "red cells"
}

# A shape may only touch the sandbox's trees; one that names another place fails in its sandbox.
test_shape_outside_the_sandbox_trees_is_refused()
{
    local outside
    outside=$(mktemp -d /tmp/preflight-outside.XXXXXX)
    printf 'shape outside\nabsent %s\n' "$outside" >"$work/shapes.txt"
    run_preflight "$(sample_package)" --shapes "$work/shapes.txt"
    expect_eq 1 "$PF_RC" "preflight exit code"
    result outside reasons | grep -qF "lies outside the sandbox's trees" ||
        fail "reasons: $(result outside reasons)"
    expect_dir "$outside"
    rmdir "$outside"
}

test_bad_shapes_files_and_names_are_refused_before_running()
{
    local package shapes message
    package=$(sample_package)
    # shapes file | message
    while IFS='|' read -r shapes message; do
        printf '%b' "$shapes" >"$work/shapes.txt"
        run_preflight "$package" --shapes "$work/shapes.txt"
        expect_eq 2 "$PF_RC" "exit code for [$shapes]"
        expect_contains "$work/progress.txt" "$message"
        expect_eq "" "$(cat "$work/table.txt")" "table for [$shapes]"
        expect_no_path "$work/results.json"
    done <<'EOF'
shape a\ncolour red\n|shapes.txt:2: unknown key colour
uname 4.19 x86_64\n|shapes.txt:1: uname before the first shape
shape a\nshape a\n|shapes.txt:2: shape a defined twice
shape a\nexpect rc=zero\n|shapes.txt:2: expect: bad rc=zero
shape a\nexpect registration=upstart\n|shapes.txt:2: expect: bad registration=upstart
shape a/b\n|shapes.txt:1: bad shape name [a/b]
# nothing\n|holds no shape
EOF
    printf 'shape a\n' >"$work/shapes.txt"
    run_preflight "$package" --shapes "$work/shapes.txt" --only b
    expect_eq 2 "$PF_RC" "exit code for an unknown shape name"
    expect_contains "$work/progress.txt" "no shape named b"
}

main()
{
    if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
        echo "SKIP: the preflight needs root and unshare"
        exit 77
    fi
    : "${SETUP_BUILD_DIR:?set SETUP_BUILD_DIR to the build directory}"
    export SETUP_BUILD_DIR=$(cd "$SETUP_BUILD_DIR" && pwd)
    work=$(mktemp -d /tmp/test-preflight.XXXXXX)
    local cases name failed=()
    if [ $# -gt 0 ]; then
        cases=("$@")
    else
        mapfile -t cases < <(grep -oE '^test_[A-Za-z0-9_]+' "${BASH_SOURCE[0]}")
    fi
    for name in "${cases[@]}"; do
        if ("$name") >"$work/$name.log" 2>&1; then
            echo "PASS $name"
        else
            echo "FAIL $name"
            sed 's/^/    /' "$work/$name.log" | tail -n 40
            failed+=("$name")
        fi
    done
    rm -rf "$work"
    if [ ${#failed[@]} -gt 0 ]; then
        echo "${#failed[@]} of ${#cases[@]} failed: ${failed[*]}"
        exit 1
    fi
    echo "all ${#cases[@]} passed"
}

main "$@"
