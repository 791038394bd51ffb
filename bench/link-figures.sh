#!/usr/bin/env bash
# Runs kivo_link_probe against BUILD_DIR/server/kivoservd over each topology of
# tests/links/links.sh (the server in the server namespace, the probe in the client's), and
# prints every figure line, the server's own view of each connection's segment sizes, and a
# table: link, paste size, whole/total per reader, short-line median/p99 delay. Needs root;
# wifi and vpn need vde_switch and wirefilter. A few minutes at most. Usage:
#   bench/link-figures.sh BUILD_DIR [TOPOLOGY...]     (default: lan tunnel wifi vpn)
# LINK_PROBE_ARGS adds options to every probe run; LINK_LOGS keeps the logs in that folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ ! -x "$1/server/kivoservd" ] || [ ! -x "$1/bench/kivo_link_probe" ]; then
    echo "usage: $0 BUILD_DIR [lan tunnel wifi vpn] (BUILD_DIR with kivoservd and" \
        "kivo_link_probe built)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift
topologies=("${@:-lan}")
[ $# -gt 0 ] || topologies=(lan tunnel wifi vpn)
if [ "$(id -u)" -ne 0 ]; then
    echo "$0: needs root, for network namespaces and tap devices" >&2
    exit 2
fi

# shellcheck source=../tests/links/links.sh
source "$root/tests/links/links.sh"
logs=${LINK_LOGS:-$(mktemp -d)}
mkdir -p "$logs"
cleanup()
{
    links_down
    [ -n "${LINK_LOGS:-}" ] || rm -rf "$logs"
}
trap cleanup EXIT

# The server's side of each connection, while the probe lingers: its send MSS, the receive
# MSS it has seen and its path MTU, by the client's port.
server_view()
{
    local link=$1
    ip netns exec "$LINKS_SERVER_NS" ss -tin state established '( sport = :8139 )' |
        awk -v link="$link" '
            /:8139/ { n = split($4, peer, ":"); port = peer[n] }
            /mss:/ {
                mss = rcv = pmtu = "?"
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^mss:/) mss = substr($i, 5)
                    if ($i ~ /^rcvmss:/) rcv = substr($i, 8)
                    if ($i ~ /^pmtu:/) pmtu = substr($i, 6)
                }
                printf "server-tcp: %s port=%s snd_mss=%s rcv_mss=%s pmtu=%s\n", link, port, mss, rcv, pmtu
            }'
}

status=0
for link in "${topologies[@]}"; do
    missing=$(links_missing_tools "$link")
    if [ -n "$missing" ]; then
        echo "figures: $link skipped=missing-$(echo "$missing" | paste -sd, -)"
        continue
    fi
    links_up "$link"
    if ! links_start_server "$build/server/kivoservd" "$logs/$link-server.log"; then
        echo "figures: $link failed=server-did-not-start"
        status=1
        links_down
        continue
    fi
    out=$logs/$link-probe.txt
    # shellcheck disable=SC2086
    timeout 170 ip netns exec "$LINKS_CLIENT_NS" "$build/bench/kivo_link_probe" \
        --server "$LINKS_SERVER_ADDRESS" --label "$link" --linger-ms 2000 \
        ${LINK_PROBE_ARGS:-} >"$out" 2>"$logs/$link-probe.err" &
    probe=$!
    for _ in $(seq 1800); do
        grep -q "lingering" "$out" 2>/dev/null && break
        kill -0 "$probe" 2>/dev/null || break
        sleep 0.1
    done
    view=$(server_view "$link" || true)
    rc=0
    wait "$probe" || rc=$?
    grep -v lingering "$out" || true
    [ -z "$view" ] || echo "$view"
    if [ "$rc" -ne 0 ]; then
        echo "figures: $link failed=probe-exit-$rc"
        status=1
    fi
    cat "$out" >>"$logs/all.txt"
    links_down
done

echo
awk '
    $1 != "figures:" { next }
    {
        key = ""; for (i = 3; i <= NF; i++) { split($i, kv, "="); value[kv[1]] = kv[2] }
        if ($3 ~ /^paste-|^forgery$/) {
            rows[++n] = sprintf("%-7s %-9s %-22s %3s %6s %6s", $2, substr($3, 1, 9),
                value["whole"], value["cut"], value["merged"], value["forged"])
            linkOf[n] = $2
        } else if ($3 == "short-lines") {
            lines[$2] = value["ms-p50"] "/" value["ms-p99"]
        }
        delete value
    }
    END {
        printf "%-7s %-9s %-22s %3s %6s %6s  %s\n", "link", "paste", "whole/total per reader",
            "cut", "merged", "forged", "short lines p50/p99 ms"
        for (i = 1; i <= n; i++)
            printf "%s  %s\n", rows[i], (linkOf[i] in lines) ? lines[linkOf[i]] : "-"
    }' "$logs/all.txt" 2>/dev/null || true
exit "$status"
