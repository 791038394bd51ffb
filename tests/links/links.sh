#!/usr/bin/env bash
# Real links between a "server" and a "client" network namespace, for measuring what long
# lines look like after a path that is not a LAN. Needs root; the shaped links need
# vde_switch and wirefilter (Debian's vde-switch and vde-wirefilter), since the kernel may
# have no netem.
#
# Topologies (addresses from 198.18.0.0/15, the benchmarking range, all inside our own
# namespaces):
#   lan     client - server, one veth pair, MTU 1500
#   tunnel  client - r1 - r2 - server, the r1-r2 hop MTU 1400; no MSS clamping, ICMP
#           passes, so each side finds the path MTU only once it sends full segments
#   wifi    client - server over a shaped wire: LINKS_WIFI_DELAY ms (3+2: 1 to 5) and
#           LINKS_WIFI_LOSS % (2) each way
#   vpn     client - r1 - r2 - server, the r1-r2 hop MTU 1420 and shaped: 35+5 ms and 0.5 %
#           loss each way (LINKS_VPN_DELAY, LINKS_VPN_LOSS)
#
# As a library (source it):
#   links_up TOPOLOGY         builds it; sets LINKS_SERVER_NS, LINKS_CLIENT_NS and
#                             LINKS_SERVER_ADDRESS
#   links_down                removes all this shell made; set it in an EXIT trap
#   links_missing_tools TOPOLOGY   prints the programs the topology needs and lacks
#   links_start_server KIVOSERVD LOG   starts it in the server namespace, waits until it
#                             listens; sets LINKS_SERVER_PID (links_down ends it)
# As a program:
#   tests/links/links.sh measure TOPOLOGY...   builds each in turn and prints ping's round
#                                              trip and loss and the path MTU both ways
set -euo pipefail

# Namespaces are named kivolinks-<pid of the shell>-<host>, so that a run killed before
# its trap ran is recognised and cleared by the next one.
LINKS_PREFIX=kivolinks
LINKS_NAMESPACES=()
LINKS_LOGS=""

links_missing_tools()
{
    local tools=(ip) tool
    case $1 in
    wifi | vpn) tools+=(vde_switch wirefilter) ;;
    esac
    for tool in "${tools[@]}"; do
        command -v "$tool" >/dev/null || echo "$tool"
    done
}

links_ns()
{
    echo "$LINKS_PREFIX-$$-$1"
}

links_add_host()
{
    local ns
    ns=$(links_ns "$1")
    ip netns add "$ns"
    LINKS_NAMESPACES+=("$ns")
    ip -n "$ns" link set lo up
}

# The processes in a namespace are the ones this file started there (the wire's daemons)
# or the caller's programs run in it; each is ended by its id.
links_clear_namespace()
{
    local ns=$1 pid round
    for round in 1 2 3 4 5 6 7 8 9 10; do
        local pids
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -n "$pids" ] || break
        for pid in $pids; do
            if [ "$round" -lt 5 ]; then
                kill "$pid" 2>/dev/null || true
            else
                kill -9 "$pid" 2>/dev/null || true
            fi
        done
        sleep 0.2
    done
    ip netns del "$ns" 2>/dev/null || true
}

links_down()
{
    local ns
    for ns in "${LINKS_NAMESPACES[@]}"; do
        links_clear_namespace "$ns"
    done
    LINKS_NAMESPACES=()
    [ -z "$LINKS_LOGS" ] || rm -rf "$LINKS_LOGS"
    LINKS_LOGS=""
}

# Namespaces of runs whose shell is gone.
links_clear_stale()
{
    local ns owner
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        case $ns in
        "$LINKS_PREFIX"-*-*) ;;
        *) continue ;;
        esac
        owner=${ns#"$LINKS_PREFIX"-}
        owner=${owner%%-*}
        if ! kill -0 "$owner" 2>/dev/null; then
            links_clear_namespace "$ns"
        fi
    done
}

# links_plain HOST_A ADDRESS_A HOST_B ADDRESS_B MTU: one veth pair, named after the peer.
links_plain()
{
    local a b
    a=$(links_ns "$1")
    b=$(links_ns "$3")
    ip link add "to-$3" mtu "$5" netns "$a" type veth peer name "to-$1" mtu "$5" netns "$b"
    ip -n "$a" addr add "$2" dev "to-$3"
    ip -n "$b" addr add "$4" dev "to-$1"
    ip -n "$a" link set "to-$3" up
    ip -n "$b" link set "to-$1" up
}

# links_shaped HOST_A ADDRESS_A HOST_B ADDRESS_B MTU DELAY LOSS: A and B each on a veth to
# a wire namespace, where A's side is bridged with a tap of a vde hub and B's side with a
# second tap that wirefilter joins to the hub, delaying and dropping both ways.
links_shaped()
{
    local wire="w$1$3" a b w dir side
    a=$(links_ns "$1")
    b=$(links_ns "$3")
    links_add_host "$wire"
    w=$(links_ns "$wire")
    dir=$LINKS_LOGS/$wire
    mkdir -p "$dir"
    ip link add "to-$3" mtu "$5" netns "$a" type veth peer name "to-$1" mtu "$5" netns "$w"
    ip link add "to-$1" mtu "$5" netns "$b" type veth peer name "to-$3" mtu "$5" netns "$w"
    ip -n "$a" addr add "$2" dev "to-$3"
    ip -n "$b" addr add "$4" dev "to-$1"
    for side in a b; do
        ip -n "$w" tuntap add dev "tap-$side" mode tap
        ip -n "$w" link set "tap-$side" mtu "$5"
        ip -n "$w" link add "br-$side" mtu "$5" type bridge
    done
    ip -n "$w" link set "to-$1" master br-a
    ip -n "$w" link set tap-a master br-a
    ip -n "$w" link set "to-$3" master br-b
    ip -n "$w" link set tap-b master br-b
    for device in tap-a tap-b br-a br-b "to-$1" "to-$3"; do
        ip -n "$w" link set "$device" up
    done
    ip -n "$a" link set "to-$3" up
    ip -n "$b" link set "to-$1" up
    ip netns exec "$w" vde_switch --daemon --hub --tap tap-a --sock "$dir/switch" \
        </dev/null >"$dir/switch.log" 2>&1
    links_wait_for "vde_switch" test -S "$dir/switch/ctl"
    # wirefilter reads commands from its input and ends when it closes, so it gets one
    # that stays open.
    ip netns exec "$w" setsid -f sh -c \
        "sleep infinity | exec wirefilter -v '$dir/switch:tap://tap-b' -d '$6' -l '$7'" \
        </dev/null >"$dir/wirefilter.log" 2>&1
    links_wait_for "wirefilter" links_has_process "$w" wirefilter
}

links_has_process()
{
    local pid
    for pid in $(ip netns pids "$1"); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != "$2" ] || return 0
    done
    return 1
}

# links_wait_for WHAT COMMAND...: up to 5 s for the command to succeed.
links_wait_for()
{
    local what=$1 tries
    shift
    for tries in $(seq 50); do
        ! "$@" || return 0
        sleep 0.1
    done
    echo "links: $what did not start (logs in $LINKS_LOGS)" >&2
    return 1
}

links_router()
{
    ip netns exec "$(links_ns "$1")" sysctl -q -w net.ipv4.ip_forward=1
}

links_route()
{
    ip -n "$(links_ns "$1")" route add "$2" via "$3"
}

# client - r1 - r2 - server; the link between the routers is made by the given function.
links_chain()
{
    local host
    for host in client r1 r2 server; do
        links_add_host "$host"
    done
    links_plain client 198.18.1.2/24 r1 198.18.1.1/24 1500
    "$@" r1 198.18.2.1/24 r2 198.18.2.2/24
    links_plain r2 198.18.3.1/24 server 198.18.3.2/24 1500
    links_router r1
    links_router r2
    links_route client default 198.18.1.1
    links_route r1 198.18.3.0/24 198.18.2.2
    links_route r2 198.18.1.0/24 198.18.2.1
    links_route server default 198.18.3.1
    LINKS_SERVER_ADDRESS=198.18.3.2
}

links_up()
{
    links_clear_stale
    LINKS_LOGS=$(mktemp -d)
    case $1 in
    lan)
        links_add_host client
        links_add_host server
        links_plain client 198.18.0.2/24 server 198.18.0.1/24 1500
        LINKS_SERVER_ADDRESS=198.18.0.1
        ;;
    tunnel)
        links_chain links_plain_1400
        ;;
    wifi)
        links_add_host client
        links_add_host server
        links_shaped client 198.18.0.2/24 server 198.18.0.1/24 1500 \
            "${LINKS_WIFI_DELAY:-3+2}" "${LINKS_WIFI_LOSS:-2}"
        LINKS_SERVER_ADDRESS=198.18.0.1
        ;;
    vpn)
        links_chain links_shaped_vpn
        ;;
    *)
        echo "links: unknown topology '$1' (lan, tunnel, wifi, vpn)" >&2
        return 2
        ;;
    esac
    LINKS_SERVER_NS=$(links_ns server)
    LINKS_CLIENT_NS=$(links_ns client)
}

links_plain_1400()
{
    links_plain "$@" 1400
}

links_shaped_vpn()
{
    links_shaped "$@" 1420 "${LINKS_VPN_DELAY:-35+5}" "${LINKS_VPN_LOSS:-0.5}"
}

# The path MTU that one side has learnt towards the other once it sent a full frame: the
# route's learnt MTU, or its device's where nothing smaller was learnt.
links_path_mtu()
{
    local ns=$1 to=$2 route mtu device
    ip netns exec "$ns" ping -q -n -c 3 -i 0.2 -W 1 -M do -s 1472 "$to" >/dev/null 2>&1 || true
    route=$(ip -n "$ns" route get "$to")
    mtu=$(grep -o 'mtu [0-9]*' <<<"$route" | awk '{print $2}' || true)
    if [ -z "$mtu" ]; then
        device=$(grep -o 'dev [^ ]*' <<<"$route" | awk '{print $2}')
        mtu=$(ip -n "$ns" -o link show dev "$device" | grep -o 'mtu [0-9]*' | awk '{print $2}')
    fi
    echo "$mtu"
}

links_start_server()
{
    local server=$1 log=$2 tries
    # The log is matched in UTF-8 whatever the caller's locale.
    LC_ALL=C.UTF-8 ip netns exec "$LINKS_SERVER_NS" "$server" >"$log" 2>&1 &
    LINKS_SERVER_PID=$!
    for tries in $(seq 100); do
        grep -q "コネクション開始" "$log" 2>/dev/null && return 0
        kill -0 "$LINKS_SERVER_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "links: $server did not start listening (log: $log)" >&2
    return 1
}

links_measure()
{
    local topology=$1 client_address ping_out loss rtt pmtu_up pmtu_down hops
    links_up "$topology"
    client_address=$(ip -n "$LINKS_CLIENT_NS" -4 -o addr show scope global | awk '{print $4}' |
        cut -d/ -f1 | head -1)
    # -W, not -w: the replies still on their way after the last request are waited for.
    ping_out=$(ip netns exec "$LINKS_CLIENT_NS" ping -n -q -c 500 -i 0.01 -W 2 \
        "$LINKS_SERVER_ADDRESS" 2>&1 || true)
    loss=$(grep -o '[0-9.]*% packet loss' <<<"$ping_out" | cut -d% -f1)
    rtt=$(grep -o 'rtt [^=]*= [0-9./]*' <<<"$ping_out" | awk '{print $4}')
    pmtu_up=$(links_path_mtu "$LINKS_CLIENT_NS" "$LINKS_SERVER_ADDRESS")
    pmtu_down=$(links_path_mtu "$LINKS_SERVER_NS" "$client_address")
    hops=$(ip netns exec "$LINKS_CLIENT_NS" tracepath -n -m 8 "$LINKS_SERVER_ADDRESS" 2>/dev/null |
        grep -o 'pmtu [0-9]*' | awk '{print $2}' | sort -un | paste -sd, - || true)
    echo "link: $topology ping-rtt-min/avg/max/mdev-ms=${rtt:-?} ping-loss-percent=${loss:-?}" \
        "pmtu-client-to-server=$pmtu_up pmtu-server-to-client=$pmtu_down" \
        "tracepath-pmtu=${hops:-?}"
    links_down
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    if [ "${1:-}" != measure ] || [ $# -lt 2 ]; then
        echo "usage: $0 measure TOPOLOGY... (lan tunnel wifi vpn)" >&2
        exit 2
    fi
    shift
    trap links_down EXIT
    for topology in "$@"; do
        links_measure "$topology"
    done
fi
