#!/usr/bin/env bash
# Start-to-offered and stop-to-removed times of kivoservd's LAN announcement in IP入力, over
# the two-namespace LAN of tests/discovery/avahi-lan.sh (needs root, dbus, avahi-daemon,
# avahi-utils and Xvfb):
#   bench/discovery-figures.sh [build-dir] [--rounds 10] [--screenshot FILE]
# With --screenshot, a second server ("メッセンジャーサーバー (soumu-pc)", at an address nobody
# listens on) is announced as well, and the dialog is shot offering both. Over a lossy wire:
#   AVAHI_LAN_TOPOLOGY=wifi LINKS_WIFI_DELAY=20+10 LINKS_WIFI_LOSS=10 bench/discovery-figures.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
# shellcheck source=../tests/discovery/avahi-lan.sh
source "$root/tests/discovery/avahi-lan.sh"
trap avahi_lan_down EXIT
trap 'exit 1' INT TERM HUP
avahi_lan_up

args=("$@")
if [[ " ${args[*]} " == *" --screenshot "* ]]; then
    # Not an address of the server side's interface: the daemon would publish it for
    # kivo-server.local too, and resolve the server to either.
    second=198.18.0.7
    avahi_lan_exec server avahi-publish -a -R soumu-pc.local "$second" >/dev/null 2>&1 &
    avahi_lan_exec server avahi-publish -s -H soumu-pc.local "メッセンジャーサーバー (soumu-pc)" \
        _kivo._tcp 8139 >/dev/null 2>&1 &
fi
avahi_lan_exec client env KIVO_LAN_SERVER_NS="$AVAHI_LAN_SERVER_NS" \
    KIVO_LAN_SERVER_BUS="$AVAHI_LAN_SERVER_BUS" KIVO_LAN_SERVER_ADDRESS="$AVAHI_LAN_SERVER_ADDRESS" \
    LANG=ja_JP.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/bench/kivo_discovery_figures" "${args[@]}"
