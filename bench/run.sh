#!/usr/bin/env bash
# The full benchmark: builds into build-bench/, then in a private network namespace runs
# every relay through every scenario, alternating them so that drift of the shared machine
# spreads over all, runs the client window benchmark, and writes the tables and the plot
# into docs/benchmarks.md and docs/images/bench-latency.svg. About 9 minutes.
#   bench/run.sh                      (REPS=7 SECONDS_PER_RUN=2 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
reps=${REPS:-7}
seconds=${SECONDS_PER_RUN:-2}

if [ -z "${KIVO_BENCH_IN_NETNS:-}" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build "$build" -j2 >/dev/null
    for tool in ncat gnuplot; do
        command -v "$tool" >/dev/null || { echo "run.sh needs $tool (apt-get install ncat gnuplot-nox)" >&2; exit 1; }
    done
    exec env KIVO_BENCH_IN_NETNS=1 REPS="$reps" SECONDS_PER_RUN="$seconds" CLIENT_BENCH="${CLIENT_BENCH:-1}" \
        timeout 1500 "$root/tests/support/in-netns.sh" "$0"
fi

work=$build/bench-results
mkdir -p "$work"
: >"$work/servers.err"
raw=$work/raw.txt
: >"$raw"
source "$root/bench/servers.sh"

servers=(relay kivoservd KivoServ ncat)
# The three of the targets, then the rest of the latency-against-N curve (K=1).
scenarios=("100 1" "100 100" "10 10" "10 1" "25 1" "50 1")

# Each repetition starts with the next relay, so no relay always runs first or last.
for rep in $(seq "$reps"); do
    for scenario in "${scenarios[@]}"; do
        for turn in "${!servers[@]}"; do
            server=${servers[$(((turn + rep) % ${#servers[@]}))]}
            start_server "$server" || continue
            idle_kb=$(resident_kb "$server_pid")
            # shellcheck disable=SC2086
            result=$(load_run $scenario "$seconds") || echo "account errors: $server N,K=${scenario/ /,} rep $rep" >&2
            stop_server
            set -- $scenario
            echo "server=$server clients=$1 senders=$2 rep=$rep server_rss_idle_kb=$idle_kb $result" >>"$raw"
            echo "rep $rep/$reps N=$1 K=$2 $server: $result" | cut -c1-160
        done
    done
done

if [ "${CLIENT_BENCH:-1}" = 1 ]; then
    echo "client window benchmark (about a minute)"
    QT_QPA_PLATFORM=offscreen timeout 400 "$build/bench/kivo_client_bench" 2>/dev/null >"$work/client.txt" ||
        echo "client benchmark did not finish" >&2
    cat "$work/client.txt"
fi
touch "$work/client.txt"

awk -f "$root/bench/summarize.awk" -v part=tables "$raw" "$work/client.txt" >"$work/tables.md"
awk -f "$root/bench/summarize.awk" -v part=curve "$raw" >"$work/curve.dat"
gnuplot -e "datafile='$work/curve.dat'; outfile='$root/docs/images/bench-latency.svg'" \
    "$root/bench/latency.gp"

# The tables replace what stands between the two markers in docs/benchmarks.md.
{
    echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
        "kernel $(uname -r), $(date -u +%Y-%m-%d); $reps repetitions of $seconds s per relay and scenario."
    echo
    cat "$work/tables.md"
} >"$work/section.md"
awk -v section="$work/section.md" '
    /<!-- bench:results:end -->/ { while ((getline line < section) > 0) print line; skipping = 0 }
    !skipping { print }
    /<!-- bench:results:begin -->/ { skipping = 1 }
' "$root/docs/benchmarks.md" >"$work/benchmarks.md"
cp "$work/benchmarks.md" "$root/docs/benchmarks.md"
echo "wrote docs/benchmarks.md and docs/images/bench-latency.svg (raw numbers in $raw)"
