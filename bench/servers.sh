# Shared by run.sh and smoke.sh: starting the relays under test on the chat port and one
# load run against them. Sourced inside a private network namespace; expects $build.

# The relays, each as "dialect command...".
server_command() {
    case "$1" in
        relay) echo "kivo $build/bench/kivo_minimal_relay 8139" ;;
        kivoservd) echo "kivo $build/server/kivoservd" ;;
        KivoServ) echo "kivo env QT_QPA_PLATFORM=offscreen $build/bench/kivo_kivoserv_started" ;;
        ncat) echo "ncat ncat --listen --chat --max-conns 200 127.0.0.1 8139" ;;
    esac
}

# Starts a relay in the background and waits (at most 10 s) until the port takes connections.
# Sets server_pid and dialect.
start_server() {
    local entry
    entry=$(server_command "$1")
    dialect=${entry%% *}
    # exec: the pid is the relay's own, so /proc shows its CPU time and memory.
    bash -c "exec ${entry#* }" >/dev/null 2>>"$work/servers.err" &
    server_pid=$!
    local tries
    for tries in $(seq 200); do
        if (exec 3<>/dev/tcp/127.0.0.1/8139) 2>/dev/null; then
            sleep 0.2 # the probe's own logout settles
            return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "could not start $1" >&2
    return 1
}

stop_server() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
}

resident_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

# One load run: load_run <clients> <senders> <seconds>. Prints the load generator's line.
load_run() {
    timeout 60 "$build/bench/kivo_loadgen" --clients "$1" --senders "$2" --seconds "$3" \
        --dialect "$dialect" --server-pid "$server_pid" --timeout 40
}
