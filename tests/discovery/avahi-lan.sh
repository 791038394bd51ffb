#!/usr/bin/env bash
# A LAN on which programs find each other by DNS-SD: the "lan" topology of links.sh (a
# server and a client network namespace joined by one veth pair), and in each namespace a
# D-Bus system bus of its own and an avahi-daemon on it, answering only on that veth. The
# daemons are kivo-server.local and kivo-client.local, IPv4 only, and publish nothing but
# their address until a client of their bus registers a service. Needs root.
#
# As a library (source it; set avahi_lan_down in an EXIT trap before avahi_lan_up):
#   avahi_lan_missing_tools   prints the programs it needs and lacks
#   avahi_lan_up              builds it (over the links.sh topology AVAHI_LAN_TOPOLOGY, lan
#                             when unset) and waits until both daemons run; exports
#                             AVAHI_LAN_SERVER_BUS and AVAHI_LAN_CLIENT_BUS (each side's bus
#                             address), AVAHI_LAN_SERVER_NS, AVAHI_LAN_CLIENT_NS,
#                             AVAHI_LAN_SERVER_ADDRESS and AVAHI_LAN_DIR, a temporary folder
#                             with the daemons' logs (SIDE/dbus.log, SIDE/avahi.log) where
#                             the caller may keep its own files
#   avahi_lan_exec SIDE COMMAND...   runs it in the namespace of SIDE (server or client)
#                             with DBUS_SYSTEM_BUS_ADDRESS set to that side's bus; started
#                             with &, $! is the command's own process id
#   avahi_lan_down            ends the daemons and removes the namespaces and the folder
# Each wait for a bus or a daemon is bounded by AVAHI_LAN_WAIT_SECONDS (20); a daemon that
# is not ready by then, or ends, fails avahi_lan_up with its log.
set -euo pipefail

AVAHI_LAN_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../links/links.sh
source "$AVAHI_LAN_HERE/../links/links.sh"

AVAHI_LAN_WAIT_SECONDS=${AVAHI_LAN_WAIT_SECONDS:-20}
AVAHI_LAN_RUN_DIR=/run/avahi-daemon
AVAHI_LAN_PIDS=()
AVAHI_LAN_DIR=""
AVAHI_LAN_MADE_RUN_DIR=""
# Folders are named kivo-avahi-lan-<pid of the shell>, so that the next run clears those
# of a run killed before its trap ran, as links.sh does with the namespaces.
AVAHI_LAN_PREFIX=${TMPDIR:-/tmp}/kivo-avahi-lan

avahi_lan_missing_tools()
{
    local tool
    for tool in ip dbus-daemon dbus-send avahi-daemon unshare mount; do
        command -v "$tool" >/dev/null || echo "$tool"
    done
}

avahi_lan_side()
{
    case $1 in
    server | client) ;;
    *)
        echo "avahi-lan: unknown side '$1' (server, client)" >&2
        return 2
        ;;
    esac
}

avahi_lan_ns()
{
    avahi_lan_side "$1"
    local var=LINKS_${1^^}_NS
    echo "${!var}"
}

avahi_lan_bus()
{
    avahi_lan_side "$1"
    local var=AVAHI_LAN_${1^^}_BUS
    echo "${!var}"
}

avahi_lan_exec()
{
    local side=$1 ns bus
    shift
    ns=$(avahi_lan_ns "$side")
    bus=$(avahi_lan_bus "$side")
    # In a subshell (&, a pipe, $(...)) the command takes its place, so that the caller can
    # end it by the id it was given.
    if [ "$BASHPID" != "$$" ]; then
        exec env "DBUS_SYSTEM_BUS_ADDRESS=$bus" ip netns exec "$ns" "$@"
    fi
    env "DBUS_SYSTEM_BUS_ADDRESS=$bus" ip netns exec "$ns" "$@"
}

# avahi_lan_wait WHAT LOG PID COMMAND...: until the command succeeds, as long as PID runs.
avahi_lan_wait()
{
    local what=$1 log=$2 pid=$3
    shift 3
    for _ in $(seq $((AVAHI_LAN_WAIT_SECONDS * 10))); do
        ! "$@" >/dev/null 2>&1 || return 0
        avahi_lan_alive "$pid" || break
        sleep 0.1
    done
    if avahi_lan_alive "$pid"; then
        echo "avahi-lan: $what was not ready after $AVAHI_LAN_WAIT_SECONDS s; its log:" >&2
    else
        echo "avahi-lan: $what ended before it was ready; its log:" >&2
    fi
    sed 's/^/    /' "$log" >&2
    return 1
}

# Running, not a zombie waiting for this shell to collect it.
avahi_lan_alive()
{
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat:0:1}" != Z ]
}

avahi_lan_start_bus()
{
    local side=$1 ns dir address
    ns=$(avahi_lan_ns "$side")
    dir=$AVAHI_LAN_DIR/$side
    address=unix:path=$dir/system_bus_socket
    ip netns exec "$ns" dbus-daemon --config-file="$AVAHI_LAN_HERE/lan-system-bus.conf" \
        --address="$address" --nofork --nopidfile --nosyslog </dev/null >"$dir/dbus.log" 2>&1 &
    AVAHI_LAN_PIDS+=("$!")
    avahi_lan_wait "the $side's system bus" "$dir/dbus.log" "$!" \
        dbus-send --bus="$address" --dest=org.freedesktop.DBus --print-reply / \
        org.freedesktop.DBus.GetId
    printf -v "AVAHI_LAN_${side^^}_BUS" '%s' "$address"
    export "AVAHI_LAN_${side^^}_BUS"
}

# Each daemon sees a tmpfs of its own on its runtime folder, where the pid file and the
# socket of the other daemon would be in the way, and empty folders of static services
# and hosts, so that it publishes only what the test registers.
avahi_lan_start_daemon()
{
    local side=$1 interface=$2 ns dir bus
    ns=$(avahi_lan_ns "$side")
    bus=$(avahi_lan_bus "$side")
    dir=$AVAHI_LAN_DIR/$side
    sed -e "s/@HOST_NAME@/kivo-$side/" -e "s/@INTERFACE@/$interface/" \
        "$AVAHI_LAN_HERE/lan-avahi-daemon.conf" >"$dir/avahi-daemon.conf"
    # shellcheck disable=SC2016 # the mounts are made by the inner shell
    DBUS_SYSTEM_BUS_ADDRESS=$bus ip netns exec "$ns" unshare -m sh -c '
        mount -t tmpfs -o mode=0755 avahi-lan "$0" &&
            { [ ! -d /etc/avahi/services ] || mount -t tmpfs -o ro avahi-lan /etc/avahi/services; } &&
            { [ ! -f /etc/avahi/hosts ] || mount --bind /dev/null /etc/avahi/hosts; } &&
            exec "$@"' "$AVAHI_LAN_RUN_DIR" \
        avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title \
        -f "$dir/avahi-daemon.conf" </dev/null >"$dir/avahi.log" 2>&1 &
    AVAHI_LAN_PIDS+=("$!")
    printf -v "AVAHI_LAN_${side^^}_DAEMON" '%s' "$!"
}

avahi_lan_wait_daemon()
{
    local side=$1 var=AVAHI_LAN_${1^^}_DAEMON
    avahi_lan_wait "the $side's avahi-daemon" "$AVAHI_LAN_DIR/$side/avahi.log" "${!var}" \
        avahi_lan_running "$(avahi_lan_bus "$side")"
}

# Server.GetState answers 2 once the host name is established on the network.
avahi_lan_running()
{
    dbus-send --bus="$1" --dest=org.freedesktop.Avahi --print-reply=literal / \
        org.freedesktop.Avahi.Server.GetState | grep -qw 'int32 2'
}

# The mount point of the daemons' private runtime folders; made here only where the
# package has not made it, and marked, so that whichever run comes next removes it.
avahi_lan_make_run_dir()
{
    local mark=$AVAHI_LAN_RUN_DIR/.made-by-kivo-avahi-lan
    if [ ! -d "$AVAHI_LAN_RUN_DIR" ]; then
        mkdir -p "$AVAHI_LAN_RUN_DIR"
        touch "$mark"
    fi
    [ ! -f "$mark" ] || AVAHI_LAN_MADE_RUN_DIR=1
}

avahi_lan_remove_run_dir()
{
    [ -n "$AVAHI_LAN_MADE_RUN_DIR" ] || return 0
    rm -f "$AVAHI_LAN_RUN_DIR/.made-by-kivo-avahi-lan"
    rmdir "$AVAHI_LAN_RUN_DIR" 2>/dev/null || true
    AVAHI_LAN_MADE_RUN_DIR=""
}

avahi_lan_clear_stale()
{
    local dir owner
    for dir in "$AVAHI_LAN_PREFIX"-*; do
        [ -d "$dir" ] || continue
        owner=${dir#"$AVAHI_LAN_PREFIX"-}
        owner=${owner%%.*}
        kill -0 "$owner" 2>/dev/null || rm -rf "$dir"
    done
}

avahi_lan_up()
{
    links_up "${AVAHI_LAN_TOPOLOGY:-lan}"
    avahi_lan_clear_stale
    export AVAHI_LAN_SERVER_NS=$LINKS_SERVER_NS AVAHI_LAN_CLIENT_NS=$LINKS_CLIENT_NS
    export AVAHI_LAN_SERVER_ADDRESS=$LINKS_SERVER_ADDRESS
    AVAHI_LAN_DIR=$(mktemp -d "$AVAHI_LAN_PREFIX-$$.XXXXXX")
    mkdir "$AVAHI_LAN_DIR/server" "$AVAHI_LAN_DIR/client"
    avahi_lan_make_run_dir
    avahi_lan_start_bus server
    avahi_lan_start_bus client
    # Both start before either is waited for: each spends a second or more establishing
    # its host name.
    avahi_lan_start_daemon server to-client
    avahi_lan_start_daemon client to-server
    avahi_lan_wait_daemon server
    avahi_lan_wait_daemon client
}

avahi_lan_stop()
{
    local pid=$1
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        avahi_lan_alive "$pid" || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# The daemons end in the reverse order of their start, each avahi-daemon before its bus.
avahi_lan_down()
{
    local i
    for ((i = ${#AVAHI_LAN_PIDS[@]} - 1; i >= 0; i--)); do
        avahi_lan_stop "${AVAHI_LAN_PIDS[i]}"
    done
    AVAHI_LAN_PIDS=()
    links_down
    [ -z "$AVAHI_LAN_DIR" ] || rm -rf "$AVAHI_LAN_DIR"
    AVAHI_LAN_DIR=""
    avahi_lan_remove_run_dir
# Folders are named kivo-avahi-lan-<pid of the shell>, so that the next run clears those
# of a run killed before its trap ran, as links.sh does with the namespaces.
AVAHI_LAN_PREFIX=${TMPDIR:-/tmp}/kivo-avahi-lan
}
