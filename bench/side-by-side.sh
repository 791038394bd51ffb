#!/usr/bin/env bash
# Side by side in one private network namespace: the minimal relay and each kivoservd
# given, in turn and in an order that rotates every round, so that drift of a shared machine
# falls on all of them. Each server and the load generator run on a core of their own. One
# line per run with the server's user and system CPU per delivery (from /proc/<pid>/stat),
# then per server the medians and the median of its per-round ratio to the relay.
#   bench/side-by-side.sh [build-dir] name=path/to/kivoservd ...
#   ROUNDS=16 SECONDS_PER_RUN=1.5 N=100 K=1 SERVER_CPU=2 LOAD_CPU=3 (the defaults)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build dir with bench/kivo_loadgen and bench/kivo_minimal_relay}" && pwd)
shift
if [ -z "${KIVO_BENCH_IN_NETNS:-}" ]; then
    exec env KIVO_BENCH_IN_NETNS=1 timeout 3600 "$root/tests/support/in-netns.sh" "$0" "$build" "$@"
fi
rounds=${ROUNDS:-16}
seconds=${SECONDS_PER_RUN:-1.5}
servers=("relay=$build/bench/kivo_minimal_relay 8139" "$@")
ticks=$(getconf CLK_TCK)

cpu_ticks() {
    awk '{ sub(/.*\) /, ""); print $12, $13 }' "/proc/$1/stat"
}

for round in $(seq "$rounds"); do
    for turn in "${!servers[@]}"; do
        entry=${servers[$(((turn + round) % ${#servers[@]}))]}
        name=${entry%%=*}
        # shellcheck disable=SC2086
        taskset -c "${SERVER_CPU:-2}" ${entry#*=} >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 200); do
            (exec 3<>/dev/tcp/127.0.0.1/8139) 2>/dev/null && break
            sleep 0.05
        done
        sleep 0.2 # the probe's own logout settles
        read -r user0 system0 < <(cpu_ticks "$pid")
        result=$(timeout 60 taskset -c "${LOAD_CPU:-3}" "$build/bench/kivo_loadgen" \
            --clients "${N:-100}" --senders "${K:-1}" --seconds "$seconds" --timeout 40) || true
        read -r user1 system1 < <(cpu_ticks "$pid")
        kill "$pid"
        wait "$pid" 2>/dev/null || true
        deliveries=$(echo "$result" | sed -n 's/.*deliveries=\([0-9]*\).*/\1/p')
        awk -v round="$round" -v name="$name" -v d="${deliveries:-0}" -v t="$ticks" \
            -v u=$((user1 - user0)) -v s=$((system1 - system0)) 'BEGIN {
                if (d > 0) printf "round=%d server=%s deliveries=%d user_ns=%.0f sys_ns=%.0f\n",
                    round, name, d, u / t * 1e9 / d, s / t * 1e9 / d }'
    done
done | tee /dev/stderr | awk '
    { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      cpu[v["round"], v["server"]] = v["user_ns"] + v["sys_ns"]
      user[v["round"], v["server"]] = v["user_ns"]; sys[v["round"], v["server"]] = v["sys_ns"]
      seen[v["server"]] = 1; rounds[v["round"]] = 1 }
    function median(a, n,   i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    END {
        for (s in seen) {
            n = 0
            for (r in rounds) if ((r, s) in cpu && (r, "relay") in cpu) {
                n++; ratio[n] = cpu[r, s] / cpu[r, "relay"]; c[n] = cpu[r, s]; u[n] = user[r, s]; k[n] = sys[r, s] }
            printf "%s: %d rounds, CPU ns/delivery median %.0f (user %.0f, system %.0f), against the relay %.3fx\n",
                s, n, median(c, n), median(u, n), median(k, n), median(ratio, n)
        }
    }'
