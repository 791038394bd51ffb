#!/usr/bin/env bash
# kivoservd with its standard output a pipe that nobody reads, against the same server
# writing to /dev/null: 300 logins with a 4,000-byte name first fill the pipe and the log's
# queue (about 2.4 MB of log), then the load generator measures the relay for 5 s. Finally
# the pipe is drained and the line that counts the dropped log lines is shown.
#   bench/blocked-log.sh [build dir]        (default build/; KIVOSERVD=... runs another binary)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ -z "${KIVO_IN_NETNS:-}" ]; then
    exec env KIVO_IN_NETNS=1 "$root/tests/support/in-netns.sh" "$0" "$build"
fi
server=${KIVOSERVD:-$build/server/kivoservd}
work=$(mktemp -d)
trap 'kill "${server_pid:-0}" 2>/dev/null; rm -rf "$work"' EXIT
name=$(head -c 4000 /dev/zero | tr '\0' x)

start_server() { # start_server <stdout>
    LC_ALL=C.UTF-8 "$server" >"$1" 5<&- &
    server_pid=$!
    for _ in $(seq 200); do
        (exec 3<>/dev/tcp/127.0.0.1/8139) 2>/dev/null && return 0
        sleep 0.05
    done
    echo "kivoservd did not start" >&2
    exit 1
}

# One connection logs in again and again, each time once its IN notice has come back.
fill_log() {
    local i
    exec 4<>/dev/tcp/127.0.0.1/8139
    for i in $(seq 300); do
        printf 'CONNECT %s' "$name" >&4
        if ! timeout 5 head -c 4004 <&4 >/dev/null; then
            printf 'no answer to login %d within 5 s; ' "$i"
            break
        fi
    done
    exec 4>&-
}

measure() { # measure <label>
    local start filled
    start=$(date +%s.%N)
    fill_log
    filled=$(date +%s.%N)
    printf '%s: logins took %s s; ' "$1" "$(awk "BEGIN { printf \"%.2f\", $filled - $start }")"
    timeout 20 "$build/bench/kivo_loadgen" --clients 10 --senders 1 --seconds 5 \
        --server-pid "$server_pid" --timeout 10 2>/dev/null | tr ' ' '\n' |
        grep -E '^(deliveries_per_s|completion_p50_us|completion_p99_us|completion_max_us|errors)=' |
        tr '\n' ' ' || printf 'load generator failed '
    kill -0 "$server_pid" 2>/dev/null && echo "(server alive)" || echo "(server gone)"
}

start_server /dev/null
measure "stdout /dev/null"
kill "$server_pid"; wait "$server_pid" || true

mkfifo "$work/out"
exec 5<>"$work/out" # holds the pipe open and never reads it
start_server "$work/out"
measure "stdout unread pipe"
timeout 3 cat <&5 >"$work/log" || true
echo "drained: $(wc -l <"$work/log") lines, $(grep -c 'ログインしました' "$work/log") of 300 login lines"
grep -a 'ログを書き出せなかった' "$work/log" | cut -f2 || true
