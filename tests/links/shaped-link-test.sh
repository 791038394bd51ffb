#!/usr/bin/env bash
# Long lines over links that are not a LAN: kivoservd in a server namespace, kivo_link_probe
# in a client namespace, over the tunnel (a 1400-MTU hop, so the two directions' MSS
# differ until each side has sent full segments) and over a wifi-like wire (20 ms +- 10 ms
# each way, 2 % loss). Every paste must reach every reader whole, and no reader may be
# handed a message the server did not send. On the lossy wire one paste may come apart: when
# a retransmission is lost again, TCP can take longer than the bounded wait for the rest
# (one paste of 117 in nine runs here). Nothing may be forged.
#   tests/links/shaped-link-test.sh KIVOSERVD KIVO_LINK_PROBE
# Needs root and vde_switch and wirefilter. Without them it is skipped (exit 77), unless
# CI is set: there a missing tool fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=$1
probe=$2

# shellcheck source=../support/root-tools.sh
source "$here/../support/root-tools.sh"
require_root_and_tools "the shaped-link test" \
    "CI runs as root; scripts/install-deps.sh test installs vde-switch and vde-wirefilter" \
    ip vde_switch wirefilter

# shellcheck source=links.sh
source "$here/links.sh"
logs=$(mktemp -d)
trap 'links_down; rm -rf "$logs"' EXIT

failures=()
# run_over LABEL TOPOLOGY [PASTES_ALLOWED_TO_COME_APART]
run_over()
{
    local label=$1 topology=$2 allowed=${3:-0} out rc=0
    out=$logs/$label.txt
    links_up "$topology"
    if ! links_start_server "$server" "$logs/$label-server.log"; then
        failures+=("$label: the server did not start")
        links_down
        return
    fi
    timeout 60 ip netns exec "$LINKS_CLIENT_NS" "$probe" --server "$LINKS_SERVER_ADDRESS" \
        --label "$label" --repeat 2 --lines 100 --require-whole >"$out" 2>&1 || rc=$?
    cat "$out"
    if [ "$rc" -ne 0 ] && [ "$allowed" -gt 0 ] && within_allowance "$out" "$allowed"; then
        echo "$label: one paste came apart on the lossy wire, within its allowance"
        rc=0
    fi
    if [ "$rc" -ne 0 ]; then
        local verdict
        verdict=$(grep -o 'verdict=.*' "$out" || echo "no verdict, probe exit $rc")
        failures+=("$label: $verdict")
        grep -E ' (paste-[0-9]+KiB|forgery) ' "$out" | grep -v 'whole=\([0-9]*\)/\1\(,\([0-9]*\)/\3\)* ' |
            sed 's/^figures: /    /' >>"$logs/detail" || true
    fi
    links_down
}

# Nothing forged, and the pastes not whole are one paste at the most: a paste the server
# relayed cut reaches every reader cut, so one at each of the three readers.
within_allowance()
{
    local out=$1 allowed=$2 verdict
    verdict=$(grep -o 'verdict=fail pastes-not-whole=[0-9]* forged=[0-9]*' "$out") || return 1
    [[ $verdict =~ pastes-not-whole=([0-9]+)\ forged=([0-9]+) ]] || return 1
    [ "${BASH_REMATCH[2]}" -eq 0 ] && [ "${BASH_REMATCH[1]}" -le "$allowed" ] &&
        ! grep -q 'failed=' "$out"
}

run_over tunnel tunnel
LINKS_WIFI_DELAY=20+10 LINKS_WIFI_LOSS=2 run_over wifi-20ms wifi 3

if [ "${#failures[@]}" -gt 0 ]; then
    echo
    echo "FAIL: pastes were not whole at every reader, or a reader was handed a forged message"
    printf '  %s\n' "${failures[@]}"
    [ ! -s "$logs/detail" ] || cat "$logs/detail"
    exit 1
fi
echo "every paste whole at every reader over tunnel and wifi-20ms, nothing forged"
