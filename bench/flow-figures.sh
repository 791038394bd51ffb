#!/usr/bin/env bash
# Runs each flow scenario against a fresh kivoservd in a private network namespace and prints
# one "figures:" line per scenario. Usage:
#   bench/flow-figures.sh [kivoservd] [scenario...]   (default: build-bench/server/kivoservd, all)
# Scenarios: typist-under-slow-reader typist-under-stuck-readers anonymous-churn connect-burst
# terminal-server-2 terminal-server-3 ("terminal-server" names both). BURST_SECONDS shortens
# the connect burst (30 s); FLOW_LOGS keeps the servers' logs in that folder.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all="typist-under-slow-reader typist-under-stuck-readers anonymous-churn connect-burst"
all="$all terminal-server-2 terminal-server-3"

if [ -z "${KIVO_FLOW_IN_NETNS:-}" ]; then
    server="$root/build-bench/server/kivoservd"
    if [ $# -gt 0 ] && [ -f "$1" ]; then
        server=$(realpath "$1")
        shift
    fi
    exec env KIVO_FLOW_IN_NETNS=1 timeout 1800 "$root/tests/support/in-netns.sh" "$0" "$server" "$@"
fi

server=$1
shift
figures=${FLOW_FIGURES:-$root/build-bench/bench/kivo_flow_figures}
logs=${FLOW_LOGS:-$(mktemp -d)}
mkdir -p "$logs"
[ -n "${FLOW_LOGS:-}" ] || trap 'rm -rf "$logs"' EXIT

scenarios=()
for name in "${@:-$all}"; do
    # shellcheck disable=SC2206
    case "$name" in
        terminal-server) scenarios+=(terminal-server-2 terminal-server-3) ;;
        *) scenarios+=($name) ;;
    esac
done

status=0
for scenario in "${scenarios[@]}"; do
    log="$logs/$scenario.log"
    # The log is matched in UTF-8 whatever the caller's locale.
    LC_ALL=C.UTF-8 "$server" >"$log" 2>"$logs/$scenario.err" &
    pid=$!
    for _ in $(seq 100); do
        grep -q "コネクション開始" "$log" 2>/dev/null && break
        sleep 0.1
    done
    if ! grep -q "コネクション開始" "$log"; then
        echo "figures: $scenario failed=server-did-not-start"
        status=1
    else
        timeout 300 "$figures" --scenario "$scenario" --server-pid "$pid" --log "$log"
        rc=$?
        [ "$rc" -ne 124 ] || echo "figures: $scenario failed=timed-out"
        [ "$rc" -eq 0 ] || status=1
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
done
exit "$status"
