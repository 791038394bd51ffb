#!/usr/bin/env bash
# The discovery LAN of avahi-lan.sh works: a _kivo._tcp service that the server side
# publishes through its own bus is found from the client side with the server's address,
# port 8139 and its Japanese name intact, and once the publisher ends the client side sees
# it go and a fresh lookup finds nothing. Prints how long each took.
#   tests/discovery/avahi-lan-check.sh
# Needs root, dbus and avahi (avahi-daemon, avahi-utils). Without them it is skipped
# (exit 77), unless CI is set: there a missing tool fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=avahi-lan.sh
source "$here/avahi-lan.sh"

name="メッセンジャーサーバー (kivo-server)"
type=_kivo._tcp
port=8139
wait_seconds=20

# shellcheck source=../support/root-tools.sh
source "$here/../support/root-tools.sh"
# shellcheck disable=SC2046 # one word per tool
require_root_and_tools "the discovery LAN check" \
    "CI runs as root; scripts/install-deps.sh test installs dbus, avahi-daemon and avahi-utils" \
    $(avahi_lan_missing_tools) avahi-browse avahi-publish-service

trap avahi_lan_down EXIT
# Ended by a signal, the shell still runs its EXIT trap.
trap 'exit 1' INT TERM HUP

fail()
{
    show_logs
    echo "FAIL: $*"
    exit 1
}

# avahi-browse -p writes each byte of a name that is not a letter, digit, - or _ as \DDD
# (decimal), and a dot or a backslash as \. and \\.
unescape()
{
    local rest=$1 out="" byte pattern='^([^\]*)\\([0-9]{3}|.)(.*)$'
    while [[ $rest =~ $pattern ]]; do
        out+=${BASH_REMATCH[1]}
        byte=${BASH_REMATCH[2]}
        if [ "${#byte}" -eq 3 ]; then
            printf -v byte '%b' "$(printf '\\0%03o' "$((10#$byte))")"
        fi
        out+=$byte
        rest=${BASH_REMATCH[3]}
    done
    printf '%s' "$out$rest"
}

# entry FILE KIND: the first line of that kind (+ new, = resolved, - removed) in
# avahi-browse -p output that is about our service.
entry()
{
    local line fields
    while IFS= read -r line; do
        IFS=';' read -r -a fields <<<"$line"
        if [ "${fields[0]}" = "$2" ] && [ "${fields[4]:-}" = "$type" ] &&
            [ "$(unescape "${fields[3]}")" = "$name" ]; then
            printf '%s\n' "$line"
            return 0
        fi
    done <"$1"
    return 1
}

# A line of avahi-browse -p output with its name decoded.
decoded()
{
    local fields
    IFS=';' read -r -a fields <<<"$1"
    [ "${#fields[@]}" -lt 4 ] || fields[3]=$(unescape "${fields[3]}")
    (
        IFS=';'
        echo "${fields[*]}"
    )
}

# What the browsers, the publisher and the daemons printed, for a failure.
show_logs()
{
    local file line
    for file in "$work"/*.txt; do
        [ -f "$file" ] || continue
        echo "$(basename "$file" .txt):"
        while IFS= read -r line; do
            echo "    $(decoded "$line")"
        done <"$file"
    done
    for file in "$work"/*.log "$work"/*/avahi.log; do
        [ -s "$file" ] || continue
        echo "${file#"$work"/}:"
        sed 's/^/    /' "$file"
    done
}

now_us()
{
    echo "${EPOCHREALTIME/./}"
}

seconds_since()
{
    local ms=$((($(now_us) - $1) / 1000))
    printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}

# wait_for_entry KIND: up to wait_seconds for the browser to print it.
wait_for_entry()
{
    local _
    for _ in $(seq $((wait_seconds * 20))); do
        ! entry "$work/browse.txt" "$1" >/dev/null || return 0
        sleep 0.05
    done
    return 1
}

check_own_buses()
{
    local side reply
    for side in server client; do
        reply=$(avahi_lan_exec "$side" dbus-send --system --print-reply=literal \
            --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetHostNameFqdn)
        reply=${reply//[[:space:]]/}
        [ "$reply" = "kivo-$side.local" ] ||
            fail "the $side side's bus reaches the avahi-daemon of '$reply'"
    done
}

check_found()
{
    local line fields expected
    line=$(entry "$work/browse.txt" '=')
    IFS=';' read -r -a fields <<<"$line"
    expected="to-server IPv4 local kivo-server.local $AVAHI_LAN_SERVER_ADDRESS $port"
    [ "${fields[1]} ${fields[2]} ${fields[5]} ${fields[6]} ${fields[7]} ${fields[8]}" = "$expected" ] ||
        fail "the service was resolved as '$(decoded "$line")', not on $expected"
}

avahi_lan_up
work=$AVAHI_LAN_DIR
check_own_buses

avahi_lan_exec client avahi-browse -r -p "$type" >"$work/browse.txt" 2>"$work/browse-errors.log" &
browser=$!

start=$(now_us)
avahi_lan_exec server avahi-publish-service -s "$name" "$type" "$port" >"$work/publish.log" 2>&1 &
publisher=$!
if ! wait_for_entry '='; then
    fail "the client side did not find the service within $wait_seconds s"
fi
found=$(seconds_since "$start")
check_found

start=$(now_us)
kill "$publisher"
wait "$publisher" || true
if ! wait_for_entry '-'; then
    fail "the client side did not see the service go within $wait_seconds s"
fi
gone=$(seconds_since "$start")

avahi_lan_exec client avahi-browse -r -p -t "$type" >"$work/after.txt" 2>"$work/after-errors.log" ||
    fail "the fresh lookup on the client side failed"
if [ -s "$work/after.txt" ]; then
    fail "a fresh lookup on the client side still finds the service"
fi
kill "$browser"

echo "found '$name' at $AVAHI_LAN_SERVER_ADDRESS:$port from the other namespace" \
    "${found} s after publishing; its removal seen ${gone} s after the publisher ended"
