# The fleet benchmark's case (scripts/bench-fleet runs it, no test does): the fleet test's hosts,
# FLEET_SIZE of them, each play of the role timed with the collection before and after a change
# (BENCH_BEFORE: a collection's directory) against the baselines, BENCH_ROUNDS times in turn.
source "$SETUP_SOURCE_DIR/tests/system/test_fleet.sh"

Baselines=$SETUP_SOURCE_DIR/tests/fleet/bench/baselines.yml

# bench_play NAME COLLECTIONS ARGS...: one timed playbook run; appends "NAME SECONDS" to the table.
bench_play()
{
    local name=$1 collections=$2 results=$FLEET/results/bench.jsonl
    shift 2
    : >"$results"
    fleet_controller env ANSIBLE_CONFIG="$FLEET/ansible.cfg" ANSIBLE_HOME="$FLEET/ansible-home" \
        ANSIBLE_COLLECTIONS_PATH="$collections" FLEET_RESULTS="$results" \
        ansible-playbook "$@" >"$FLEET/results/$name.log" 2>&1 ||
        fail "benchmark play $name failed: $(tail -n 30 "$FLEET/results/$name.log")"
    echo "$name $(jq -r 'select(.type == "play") | .seconds' "$results")" >>"$SB/bench-table"
}

# Every host back to nothing installed, nothing staged, nothing of the baselines left.
bench_clear()
{
    bench_play clear "$1" "$Site" -e state=absent >/dev/null
    sed -i '$d' "$SB/bench-table"
    local n
    for n in $(seq 1 "$FleetSize"); do
        fleet_in_host "$n" rm -rf "$StageDir" /root/bench-package /root/bench-package.tar.gz
        fleet_in_host "$n" mkdir /root/bench-package
    done
}

# The role's plays with one collection, prefixed by its label.
bench_role()
{
    local label=$1 collections=$2
    bench_clear "$collections"
    bench_play "$label:fresh" "$collections" "$Site" -e state=present -e "package=$SB/pkg"
    bench_play "$label:noop" "$collections" "$Site" -e state=present -e "package=$SB/pkg"
    bench_play "$label:check" "$collections" "$Site" --check -e state=present -e "package=$SB/pkg2"
    bench_play "$label:verified" "$collections" "$Site" -e state=verified
    bench_play "$label:absent" "$collections" "$Site" -e state=absent
}

test_fleet_benchmark()
{
    local round after before=$SB/before-collections
    fleet_packages
    fleet_start "$FleetSize"
    fleet_ansible
    after=$FLEET/collections
    mkdir -p "$before/ansible_collections/varnox" &&
        cp -r "${BENCH_BEFORE:?the collection before the change}" "$before/ansible_collections/varnox/isdn" ||
        fail "cannot take the collection before the change"
    tar -czf "$SB/pkg.tar.gz" -C "$SB/pkg" . || fail "cannot pack the package"
    : >"$SB/bench-table"
    # The controller's SSH connections are made here, not in the first timed play.
    bench_play warm-up "$after" "$Baselines" -e baseline=true
    : >"$SB/bench-table"
    for round in $(seq 1 "${BENCH_ROUNDS:-1}"); do
        bench_play baseline:true "$after" "$Baselines" -e baseline=true
        bench_clear "$after"
        bench_play baseline:copy "$after" "$Baselines" -e baseline=copy -e "archive=$SB/pkg.tar.gz"
        bench_role before "$before"
        bench_role after "$after"
    done
    fleet_stop
    fleet_gone
    sed "s/^/bench $FleetSize /" "$SB/bench-table" | while read -r line; do sb_note "$line"; done
}
