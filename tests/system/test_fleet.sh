# Rolling the package out to many machines: Debian's ansible-playbook drives the package's own
# collection over real SSH against four hosts (FLEET_SIZE, at least 4), each a sandbox of its own
# with its own sshd (tests/sandbox/lib_fleet.sh). Every play's time is noted.
#   SETUP_BUILD_DIR=build bash tests/sandbox/run.sh tests/system/test_fleet.sh

FleetSize=${FLEET_SIZE:-4}
Record=/usr/lib/varnox/install-record.jsonl
StageDir=/var/cache/varnox-package
# What the driver's start and stop leave in a host's stand-in calls.
DriverCalls='^(insmod|rmmod|mount|umount) '

# The sample package, and the same package with one console tool changed.
fleet_packages()
{
    sb_sample_package "$SB/pkg"
    mkdir -p "$SB/stage2" && (cd "$SB/stage2" && unzip -q "$SB/pkg/data.zip") ||
        fail "cannot unpack the sample payload"
    printf 'changed\n' >>"$SB/stage2/1/2/0/quorvel"
    "$SETUP_SOURCE_DIR/scripts/make-package" -b "$SETUP_BUILD_DIR" "$SB/stage2" "$SB/pkg2" >/dev/null ||
        fail "cannot build the changed package"
    chmod -R a+rX "$SB/pkg2"
}

# The controller: its configuration, the inventory, the collection from the package.
fleet_ansible()
{
    local n
    mkdir -p "$FLEET/results" "$FLEET/ansible-home" "$FLEET/ansible-tmp"
    {
        echo "[isdn]"
        for n in $(seq 1 "$FleetSize"); do
            echo "h$n ansible_host=$(fleet_address "$n")"
        done
        printf '\n[isdn:vars]\nansible_user=root\n'
    } >"$FLEET/inventory.ini"
    cat >"$FLEET/ansible.cfg" <<EOF
[defaults]
inventory = $FLEET/inventory.ini
collections_path = $FLEET/collections
callback_plugins = $SETUP_SOURCE_DIR/tests/fleet/callback_plugins
callbacks_enabled = fleet_results
forks = $FleetSize
host_key_checking = True
retry_files_enabled = False
nocolor = True
local_tmp = $FLEET/ansible-tmp
private_key_file = $FLEET/id
interpreter_python = /usr/bin/python3
timeout = 30

[ssh_connection]
ssh_args = -o ControlMaster=auto -o ControlPersist=120s -o UserKnownHostsFile=$FLEET/known_hosts -o StrictHostKeyChecking=yes
control_path_dir = $FLEET/cp
pipelining = True
EOF
    fleet_ansible_env ansible-galaxy collection install "$SB/pkg"/varnox-isdn-*.tar.gz \
        -p "$FLEET/collections" >"$FLEET/galaxy.log" 2>&1 ||
        fail "cannot install the package's collection: $(cat "$FLEET/galaxy.log")"
}

fleet_ansible_env()
{
    env ANSIBLE_CONFIG="$FLEET/ansible.cfg" ANSIBLE_HOME="$FLEET/ansible-home" \
        FLEET_RESULTS="${FLEET_RESULTS:-/dev/null}" "$@"
}

# fleet_play NAME EXIT ARGS...: ansible-playbook ARGS on the controller, which must end with
# EXIT; its output goes to $FLEET/results/NAME.log, the module's results to NAME.jsonl.
fleet_play()
{
    local name=$1 want=$2 started rc
    shift 2
    local FLEET_RESULTS=$FLEET/results/$name.jsonl
    : >"$FLEET_RESULTS"
    started=$(date +%s%N)
    fleet_controller env ANSIBLE_CONFIG="$FLEET/ansible.cfg" ANSIBLE_HOME="$FLEET/ansible-home" \
        FLEET_RESULTS="$FLEET_RESULTS" timeout --kill-after=10 "${FLEET_PLAY_TIMEOUT:-300}" \
        ansible-playbook "$@" >"$FLEET/results/$name.log" 2>&1
    rc=$?
    fleet_note_time "$name" "$started" "$(jq -r 'select(.type == "play") | .seconds' "$FLEET_RESULTS")"
    [ "$rc" == "$want" ] ||
        fail "play $name ended with $rc, not $want:"$'\n'"$(tail -n 80 "$FLEET/results/$name.log")"
    ! jq -e 'select(.type == "unreachable")' "$FLEET_RESULTS" >/dev/null ||
        fail "play $name: hosts unreachable: $(grep unreachable "$FLEET_RESULTS")"
}

Site=$SETUP_SOURCE_DIR/tests/fleet/site.yml
Info=$SETUP_SOURCE_DIR/tests/fleet/info.yml

# fleet_note_time NAME STARTED PLAYS: notes a playbook run's time since STARTED (nanoseconds since
# 1970) and, for a run of several plays or batches, each one's seconds as Ansible counted them.
fleet_note_time()
{
    local name=$1 tenths=$((($(date +%s%N) - $2) / 100000000)) plays
    plays=$(echo $3)
    [ "$plays" == "${plays% *}" ] && plays= || plays=" (batches: ${plays// / s, } s)"
    sb_note "$(printf 'play %-16s %4d.%d s%s' "$name" $((tenths / 10)) $((tenths % 10)) "$plays")"
}

# fleet_result PLAY HOST FILTER: jq's FILTER over HOST's result of the package module in PLAY.
fleet_result()
{
    jq -r --arg host "$2" "select(.type == \"result\" and .host == \$host) | $3" \
        "$FLEET/results/$1.jsonl"
}

# expect_results PLAY FILTER WANT HOST...: every HOST's result gives WANT.
expect_results()
{
    local play=$1 filter=$2 want=$3 host
    shift 3
    for host in "$@"; do
        expect_eq "$want" "$(fleet_result "$play" "$host" "$filter")" "$host in play $play: $filter"
    done
}

# expect_recap PLAY KEY WANT HOST...: the play recap's count KEY of every HOST.
expect_recap()
{
    local play=$1 key=$2 want=$3 host
    shift 3
    for host in "$@"; do
        expect_eq "$want" "$(jq -r --arg host "$host" "select(.type == \"recap\" and .host == \$host) | .recap.$key" \
            "$FLEET/results/$play.jsonl")" "$host in play $play: recap $key"
    done
}

fleet_driver_calls()
{
    grep -cE "$DriverCalls" "$FLEET/h$1/calls.log"
}

# One line per host: its digest of PATH, or its mode and owner.
fleet_each_host()
{
    local n
    for n in $(seq 1 "$FleetSize"); do
        echo "h$n $(fleet_in_host "$n" "$@" 2>&1)"
    done
}

# One line per host: the names in its staging directory.
fleet_staging()
{
    fleet_each_host sh -c "ls -A $StageDir 2>&1 | tr '\n' ' '"
}

# One line per host: whether its one staged package is the package its install record names.
fleet_staged_is_installed()
{
    fleet_each_host sh -c "set -- $StageDir/*/data.zip; [ \$# = 1 ] &&
        [ \"\$(sha256sum <\"\$1\" | cut -d ' ' -f 1)\" = \"\$(head -n 1 $Record | jq -r .package.data_sha256)\" ] &&
        echo yes"
}

test_rollout_to_four_hosts_over_ssh()
{
    local all=() others=() n calls records tools program staging
    for n in $(seq 1 "$FleetSize"); do
        all+=("h$n")
        [ "$n" = 2 ] || others+=("h$n")
    done
    [ "$FleetSize" -ge 4 ] || fail "the fleet test needs 4 hosts at least"
    for program in ansible-playbook ansible-galaxy /usr/sbin/sshd jq; do
        command -v "$program" >/dev/null || fail "$program is missing (scripts/install-deps.sh)"
    done
    fleet_packages
    fleet_start "$FleetSize"
    fleet_ansible
    Examples=$FLEET/collections/ansible_collections/varnox/isdn/examples

    # The collection's own examples where they fit: first the rollout, the canary h1 alone, then
    # the batches.
    fleet_play present 0 "$Examples/rollout.yml" -e "package=$SB/pkg"
    expect_results present .status changed "${all[@]}"
    expect_results present .result.action installed "${all[@]}"
    expect_results present .result.report.driver.started true "${all[@]}"
    expect_eq h1 "$(jq -r 'select(.type == "result") | .host' "$FLEET/results/present.jsonl" | head -n 1)" \
        "the canary's result comes first"
    for n in $(seq 1 "$FleetSize"); do
        grep -q '^insmod ' "$FLEET/h$n/calls.log" || fail "h$n: the driver was not started"
    done
    expect_results present .result.staged true "${all[@]}"
    expect_eq "$(printf 'h%s yes\n' $(seq 1 "$FleetSize"))" "$(fleet_staged_is_installed)" \
        "the one package staged is the one installed"
    fleet_play bad-arguments 2 "$Site" -e state=installed
    expect_contains "$FLEET/results/bad-arguments.log" "value of varnox_state must be one of: present, absent, verified"

    # The same package again: nothing done, not even the staging; the driver keeps running.
    calls=$(for n in $(seq 1 "$FleetSize"); do fleet_driver_calls "$n"; done)
    fleet_play present-again 0 "$Site" -e state=present -e "package=$SB/pkg"
    expect_results present-again .status ok "${all[@]}"
    expect_results present-again .result.action none "${all[@]}"
    expect_recap present-again changed 0 "${all[@]}"
    expect_results present-again .result.staged false "${all[@]}"
    expect_eq "$calls" "$(for n in $(seq 1 "$FleetSize"); do fleet_driver_calls "$n"; done)" \
        "driver starts and stops after the second run"

    # Check mode with a changed package: each host would change, none does.
    records=$(fleet_each_host sha256sum "$Record")
    tools=$(fleet_each_host sha256sum /usr/lib/varnox/quorvel)
    staging=$(fleet_staging)
    fleet_play check-changed 0 "$Site" --check --diff -e state=present -e "package=$SB/pkg2"
    expect_results check-changed .status changed "${all[@]}"
    expect_results check-changed .result.action previewed "${all[@]}"
    expect_results check-changed '[.result.report.changes[] | select(.path == "/usr/lib/varnox/quorvel")] | length > 0' \
        true "${all[@]}"
    expect_contains "$FLEET/results/check-changed.log" "/usr/lib/varnox/quorvel"
    expect_eq "$records" "$(fleet_each_host sha256sum "$Record")" "install records after check mode"
    expect_eq "$tools" "$(fleet_each_host sha256sum /usr/lib/varnox/quorvel)" "quorvel after check mode"
    expect_eq "$staging" "$(fleet_staging)" "the staging after check mode"
    expect_eq "$calls" "$(for n in $(seq 1 "$FleetSize"); do fleet_driver_calls "$n"; done)" \
        "driver starts and stops after check mode"

    # Drift on h2: content, mode and owner; verified fails there only, present repairs it.
    fleet_in_host 2 sh -c 'echo drift >>/usr/lib/varnox/sovrand && chmod 600 /usr/lib/varnox/quorvel &&
        chown nobody /usr/lib/varnox/marvek' || fail "cannot alter h2"
    fleet_play verified 2 "$Examples/verify.yml"
    expect_results verified .status failed h2
    expect_results verified .result.exit_meaning differs h2
    expect_results verified '[.result.report.findings[].path] | sort | join(" ")' \
        "/usr/lib/varnox/marvek /usr/lib/varnox/quorvel /usr/lib/varnox/sovrand" h2
    expect_results verified .status ok "${others[@]}"
    expect_recap verified skipped 0 "${all[@]}"
    # What package_info tells, drift included; it changes nothing.
    fleet_play info 0 "$Info"
    expect_recap info changed 0 "${all[@]}"
    expect_results info .result.installed true "${all[@]}"
    expect_results info '.result.components | join(",")' driver,console "${all[@]}"
    expect_results info .result.mechanism systemd "${all[@]}"
    expect_results info '[.result.driver.built, .result.driver.started] | join(",")' true,true "${all[@]}"
    expect_results info '.result.kernels | join(",")' "$SB_DEFAULT_RELEASE" "${all[@]}"
    expect_results info .result.version "$(jq -r .version "$SB/pkg/manifest.json")" "${all[@]}"
    expect_results info .result.verified true "${others[@]}"
    expect_results info .result.verified false h2
    expect_results info '.result.findings | length' 3 h2
    fleet_play repair 0 "$Site" -e state=present -e "package=$SB/pkg"
    expect_results repair .status changed h2
    expect_results repair .result.action installed h2
    expect_results repair .status ok "${others[@]}"
    expect_results repair .result.action none "${others[@]}"
    expect_eq "$(fleet_in_host 1 sha256sum /usr/lib/varnox/sovrand)" \
        "$(fleet_in_host 2 sha256sum /usr/lib/varnox/sovrand)" "h2's sovrand after the repair"
    expect_eq "755 root" "$(fleet_in_host 2 stat -c '%a %U' /usr/lib/varnox/quorvel)" "h2's quorvel"
    expect_eq "755 root" "$(fleet_in_host 2 stat -c '%a %U' /usr/lib/varnox/marvek)" "h2's marvek"
    records=$(fleet_each_host sha256sum "$Record")
    expect_eq "$(printf 'h%s 1\n' $(seq 1 "$FleetSize"))" \
        "$(fleet_each_host sh -c 'ls /var/cache/varnox-package | wc -l')" "packages staged after the repair"

    # Two rollouts at once, of two packages: both succeed on every host, and each host keeps
    # the one package it installed last.
    fleet_play concurrent-1 0 "$Site" -e state=present -e "package=$SB/pkg2" &
    local first=$!
    fleet_play concurrent-2 0 "$Site" -e state=present -e "package=$SB/pkg"
    wait "$first" || fail "the first of the two rollouts at once failed"
    expect_eq "$(printf 'h%s yes\n' $(seq 1 "$FleetSize"))" "$(fleet_staged_is_installed)" \
        "after two rollouts at once, the one package staged is the one installed"
    records=$(fleet_each_host sha256sum "$Record")

    # Removal: in check mode first, which removes nothing; then twice, the second finding
    # nothing to do.
    fleet_play absent-check 0 "$Examples/remove.yml" --check
    expect_results absent-check .status changed "${all[@]}"
    expect_results absent-check .result.action previewed "${all[@]}"
    expect_eq "$records" "$(fleet_each_host sha256sum "$Record")" "install records after removal's check mode"
    expect_results absent-check '.result.removed_staged | length' 1 "${all[@]}"
    expect_eq "$(printf 'h%s yes\n' $(seq 1 "$FleetSize"))" "$(fleet_staged_is_installed)" \
        "the staging after removal's check mode"
    fleet_play absent 0 "$Examples/remove.yml"
    expect_results absent .status changed "${all[@]}"
    expect_results absent .result.action uninstalled "${all[@]}"
    expect_recap absent skipped 0 "${all[@]}"
    expect_eq "$(printf 'h%s gone\n' $(seq 1 "$FleetSize"))" \
        "$(fleet_each_host sh -c '[ -e /usr/lib/varnox ] || echo gone')" "installation directories"
    expect_eq "$(printf 'h%s gone\n' $(seq 1 "$FleetSize"))" \
        "$(fleet_each_host sh -c "[ -e $StageDir ] || echo gone")" "staging directories"
    fleet_play absent-again 0 "$Site" -e state=absent
    expect_results absent-again .status ok "${all[@]}"
    expect_recap absent-again changed 0 "${all[@]}"

    # A kernel the package does not support on h4: that host fails, and h3, where a file stands
    # in the staging directory's place, says its staging failed; the others install. The
    # package comes as an archive this time, which the role sends as it is.
    printf '7.0.0-1-amd64\n' >"$FLEET/h4/stub/uname.r"
    fleet_in_host 3 touch "$StageDir" || fail "cannot block h3's staging"
    tar -czf "$SB/pkg.tar.gz" -C "$SB/pkg" . || fail "cannot pack the package"
    fleet_play refused 2 "$Site" -e state=present -e "package=$SB/pkg.tar.gz"
    expect_results refused .status failed h4
    expect_results refused .result.exit_meaning platform-refused h4
    expect_results refused '.result.log_tail | length > 0' true h4
    expect_results refused .status failed h3
    expect_results refused ".result.msg | startswith(\"staging the package in $StageDir failed on this host: cannot make the staging directory $StageDir: \")" \
        true h3
    expect_results refused .status changed h1 h2
    expect_results refused .result.report.driver.started true h1 h2

    fleet_stop
    fleet_gone
}
