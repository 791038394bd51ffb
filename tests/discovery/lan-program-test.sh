#!/usr/bin/env bash
# The programs on a LAN of two network namespaces (avahi-lan.sh), each side with its own
# system bus and avahi-daemon: kivoservd in one, and in the other the client's windows under
# Xvfb with a session bus, as on a desktop. The connection dialog must offer the server,
# choosing it must connect, and stopping the server must take it off the list.
#   tests/discovery/lan-program-test.sh LAN_PROGRAM_TESTS
# Needs root, dbus, avahi-daemon and Xvfb; without them it is skipped (exit 77), unless CI
# is set: there a missing tool fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tests=$1
# shellcheck source=avahi-lan.sh
source "$here/avahi-lan.sh"

# shellcheck source=../support/root-tools.sh
source "$here/../support/root-tools.sh"
# shellcheck disable=SC2046 # one word per tool
require_root_and_tools "the LAN program test" \
    "CI runs as root; scripts/install-deps.sh test installs them" \
    $(avahi_lan_missing_tools) xvfb-run

# xkbcommon's X11 keymap reads strings the sanitizer's strict checks take for overruns, as
# in the other sessions on Xvfb.
if [ -n "${ASAN_OPTIONS-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi

trap avahi_lan_down EXIT
trap 'exit 1' INT TERM HUP
avahi_lan_up
rc=0
avahi_lan_exec client env KIVO_LAN_SERVER_NS="$AVAHI_LAN_SERVER_NS" \
    KIVO_LAN_SERVER_BUS="$AVAHI_LAN_SERVER_BUS" KIVO_LAN_SERVER_ADDRESS="$AVAHI_LAN_SERVER_ADDRESS" \
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session --config-file="$here/../support/session-bus.conf" -- "$tests" || rc=$?
if [ "$rc" -ne 0 ]; then
    for log in "$AVAHI_LAN_DIR"/*/avahi.log; do
        echo "--- $log"
        tail -n 30 "$log"
    done
fi
exit "$rc"
