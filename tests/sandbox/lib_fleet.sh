# A fleet of simulated hosts inside the sandbox, for configuration management over real SSH.
# Each host is a sandbox of its own (private mount, PID, UTS and network namespaces, its trees
# overlaid once more over the sandbox's, the stand-ins in $FLEET/hN) with its own sshd on
# 10.213.0.1N; the hosts' network namespaces hang on a bridge in a network namespace that only
# the fleet has, where the controller runs. Root logs in by a key made for the run.
#   fleet_start COUNT        starts hosts h1..hCOUNT and waits until each sshd listens
#   fleet_stop               ends the SSH connections, the hosts and the bridge's namespace
#   fleet_gone               fails unless no process of the fleet's namespaces is left
#   fleet_controller CMD...  runs CMD in the bridge's namespace (ansible-playbook, ssh)
#   fleet_in_host N CMD...   runs CMD in host hN's mount namespace (what the host's files are)
#   $FLEET/hN/calls.log      host hN's stand-in calls; $FLEET/hN/stub its stand-ins' answers
# The controller is 10.213.0.1 on the bridge, host hN is 10.213.1.N.
FLEET_NET=10.213
FLEET_MAX_HOSTS=250

# fleet_address N: host hN's address.
fleet_address()
{
    echo "$FLEET_NET.1.$1"
}

fleet_start()
{
    local count=$1 n
    [ "$count" -ge 1 ] && [ "$count" -le "$FLEET_MAX_HOSTS" ] ||
        fail "a fleet has 1 to $FLEET_MAX_HOSTS hosts, not $count"
    FLEET=$SB/fleet FLEET_HOSTS=()
    mkdir -p "$FLEET/cp" && chmod 755 "$FLEET"
    ssh-keygen -q -t ed25519 -N '' -C fleet-controller -f "$FLEET/id" || fail "no client key"
    trap fleet_stop EXIT
    unshare --net sleep infinity &
    FLEET_NET_PID=$!
    sb_wait_until fleet_namespace_differs || fail "the bridge's network namespace never appeared"
    FLEET_NS_IDS=$(readlink "/proc/$FLEET_NET_PID/ns/net")
    fleet_controller ip link set lo up &&
        fleet_controller ip link add br0 type bridge &&
        fleet_controller ip addr add "$FLEET_NET.0.1/16" dev br0 &&
        fleet_controller ip link set br0 up || fail "cannot make the bridge"
    for n in $(seq 1 "$count"); do
        fleet_start_host "$n"
    done
    : >"$FLEET/known_hosts"
    for n in $(seq 1 "$count"); do
        sb_wait_until grep -q "Server listening" "$FLEET/h$n/sshd.log" ||
            fail "sshd of h$n does not listen: $(cat "$FLEET/h$n/sshd.log")"
        echo "$(fleet_address "$n") $(cut -d ' ' -f 1,2 "$FLEET/h$n/host_key.pub")" >>"$FLEET/known_hosts"
    done
}

fleet_namespace_differs()
{
    [ "$(readlink "/proc/$FLEET_NET_PID/ns/net" 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ]
}

# Host hN: its namespaces, then a veth pair from the bridge into them.
fleet_start_host()
{
    local n=$1 dir=$FLEET/h$1 parent mounts
    mounts=$(readlink /proc/self/ns/mnt)
    mkdir -p "$dir" && chmod 755 "$dir"
    ssh-keygen -q -t ed25519 -N '' -C "h$n" -f "$dir/host_key" || fail "no host key for h$n"
    cp "$FLEET/id.pub" "$dir/client_key.pub"
    unshare --net --mount --uts --pid --fork --mount-proc --propagation private \
        env SB="$dir" SB_HOST_MNTNS="$mounts" FLEET_HOST="$n" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        SB_LIB_FLEET="${BASH_SOURCE[0]}" \
        bash -c 'source "$SB_LIB" && source "$SB_LIB_FLEET" && fleet_bare_trees && sb_enter && fleet_host_serve' \
        >"$dir/sshd.log" 2>&1 &
    parent=$!
    sb_wait_until fleet_child_of "$parent" || fail "host h$n did not start: $(cat "$dir/sshd.log")"
    FLEET_HOSTS[$n]=$FLEET_CHILD
    FLEET_NS_IDS+=$'\n'$(readlink "/proc/${FLEET_HOSTS[$n]}/ns/net")
    FLEET_NS_IDS+=$'\n'$(readlink "/proc/${FLEET_HOSTS[$n]}/ns/pid")
    fleet_controller ip link add "vh$n" type veth peer name eth0 netns "${FLEET_HOSTS[$n]}" &&
        fleet_controller ip link set "vh$n" master br0 up ||
        fail "cannot link h$n to the bridge: $(cat "$dir/sshd.log")"
}

# FLEET_CHILD = the process that unshare $1 started, once it is in namespaces of its own.
fleet_child_of()
{
    FLEET_CHILD=$(cat "/proc/$1/task/$1/children" 2>/dev/null)
    FLEET_CHILD=${FLEET_CHILD%% *}
    [ -n "$FLEET_CHILD" ] &&
        [ "$(readlink "/proc/$FLEET_CHILD/ns/pid" 2>/dev/null)" != "$(readlink /proc/self/ns/pid)" ]
}

# Inside host hN, before sb_enter, in its own mount namespace: takes the sandbox's layers off the
# trees again, so that the host's overlays lie on the machine's own trees and a preview inside
# the host can lay its own over them (overlayfs stacks two deep). Nothing writes between this
# and sb_enter's overlays, which sb_check_isolated then confirms.
fleet_bare_trees()
{
    local tree
    for tree in $SB_TREES; do
        [ "$(findmnt -n -o FSTYPE --mountpoint "/$tree" | tail -n 1)" != overlay ] ||
            umount --lazy "/$tree" || fail "cannot take the sandbox's layer off /$tree"
    done
}

# Inside host hN, after sb_enter: a /run of its own (sshd's, and no service manager for systemctl
# to reach), the kernel build tree, root's key, the network, then sshd in the foreground.
fleet_host_serve()
{
    local address
    address=$(fleet_address "$FLEET_HOST")
    mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd || fail "no /run of its own"
    hostname "h$FLEET_HOST" || fail "cannot name the host"
    sb_driver_kernel_tree "$SB_DEFAULT_RELEASE"
    mkdir -p /etc/udev/rules.d
    install -d -m 700 /root/.ssh && install -m 600 "$SB/client_key.pub" /root/.ssh/authorized_keys ||
        fail "cannot give root the key"
    sb_wait_until ip link show eth0 >/dev/null 2>&1 || fail "eth0 never came"
    ip link set lo up && ip addr add "$address/16" dev eth0 && ip link set eth0 up ||
        fail "cannot bring up $address"
    # Sessions get the sandbox's PATH (the stand-ins first) and SB, which the stand-ins use.
    cat >"$SB/sshd_config" <<EOF
ListenAddress $address
HostKey $SB/host_key
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PidFile none
SetEnv PATH=$PATH SB=$SB LANG=$LANG
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
    exec /usr/sbin/sshd -D -e -f "$SB/sshd_config"
}

fleet_controller()
{
    nsenter --net="/proc/$FLEET_NET_PID/ns/net" -- "$@"
}

# --root: entering a mount namespace alone lands at that namespace's real root, not at hN's root
# when the suite runs chrooted; the root of hN's process is hN's. --wdns=/ starts CMD there.
fleet_in_host()
{
    local n=$1
    shift
    nsenter --target "${FLEET_HOSTS[$n]}" --mount --root --wdns=/ -- "$@"
}

# Ends what the fleet started, each by its own id: the controller's SSH connections (they would
# linger for their persist time), every host (the end of its PID namespace's first process ends
# all of that namespace), the bridge's namespace.
fleet_stop()
{
    local socket n
    trap - EXIT
    [ -n "${FLEET:-}" ] || return 0
    for socket in "$FLEET"/cp/*; do
        [ -S "$socket" ] && ssh -o ControlPath="$socket" -O exit fleet-host >/dev/null 2>&1
    done
    for n in "${!FLEET_HOSTS[@]}"; do
        kill -KILL "${FLEET_HOSTS[$n]}" 2>/dev/null
    done
    [ -n "${FLEET_NET_PID:-}" ] && kill "$FLEET_NET_PID" 2>/dev/null
    sb_wait_until fleet_jobs_ended || echo "fleet: processes still running: $(jobs -l)" >&2
    wait
    return 0
}

fleet_jobs_ended()
{
    [ -z "$(jobs -rp)" ]
}

# The namespaces recorded at the start are held by no process any more.
fleet_gone()
{
    local left
    left=$(for pid in /proc/[0-9]*; do readlink "$pid/ns/net" "$pid/ns/pid"; done 2>/dev/null |
        grep -cxF "$FLEET_NS_IDS")
    expect_eq 0 "$left" "processes left in the fleet's network namespaces"
}
