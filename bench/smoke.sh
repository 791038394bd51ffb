#!/usr/bin/env bash
# A few seconds of load on the console server and the minimal relay in a private network
# namespace, checking only the exact byte account (never a time). Usage:
#   bench/smoke.sh [build-dir]        (default: build)
# Exits non-zero when any run's account is not clean.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [ -z "${KIVO_BENCH_IN_NETNS:-}" ]; then
    exec env KIVO_BENCH_IN_NETNS=1 timeout 120 "$root/tests/support/in-netns.sh" "$0" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/servers.sh"

passed=0
failed=0
for server in relay kivoservd; do
    for scenario in "100 1" "100 100" "10 10"; do
        if ! start_server "$server"; then
            failed=$((failed + 1))
            stop_server
            continue
        fi
        # shellcheck disable=SC2086
        result=$(load_run $scenario 0.5)
        status=$?
        # Status 3: every byte arrived, but a full receiver socket split a message over two
        # reads; that depends on scheduling, and the smoke run checks only the byte account.
        if [ "$status" -eq 0 ] || [ "$status" -eq 3 ]; then
            passed=$((passed + 1))
            echo "ok   $server N,K=${scenario/ /,}: $result"
        else
            failed=$((failed + 1))
            echo "FAIL $server N,K=${scenario/ /,}: ${result:-no result}"
        fi
        stop_server
    done
done
echo "bench smoke: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
