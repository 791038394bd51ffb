#!/usr/bin/env bash
# Runs a test in a desktop session of its own: an X display (Xvfb), a session bus and ibus
# with the mozc engine, as an ordinary user with a home of its own (mozc refuses to run as
# root), in a PID namespace so that the daemons the session starts end with it. Every case
# of a suite runs in the same session. Without the programs, the test runs with
# KIVO_SESSION_MISSING naming them, and decides itself whether that is a skip.
set -u

session_name=ime-session
# shellcheck source=desktop-session.sh
. "$(dirname "$0")/desktop-session.sh"

if [ "${1-}" = --session ]; then
    shift
    mkdir -p "$HOME/.config/mozc"
    # Mozc starts in its direct-input mode unless told to compose from the start.
    printf 'engines {\n  name : "mozc-jp"\n  longname : "Mozc"\n  layout : "default"\n  rank : 80\n}\nactive_on_launch: True\n' \
        >"$HOME/.config/mozc/ibus_config.textproto"

    start_display 640x480x24 || exit 1

    ibus-daemon --panel=disable --emoji-extension=disable \
        2>"$HOME/ibus.log" &
    ibus=$!
    engine_listed() { ibus list-engine | grep -q '^ *mozc-jp '; }
    if ! deadline_wait 30 engine_listed; then
        cat "$HOME/ibus.log" >&2
        exit 1
    fi

    # libxkbcommon-x11 hands strndup atom names without a final NUL when Qt's xcb plugin
    # starts; AddressSanitizer's strict string checks would stop every test right there.
    if [ -n "${ASAN_OPTIONS-}" ]; then
        export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
    fi
    QT_QPA_PLATFORM=xcb QT_IM_MODULE=ibus KIVO_IME_SESSION=1 "$@"
    status=$?
    kill "$ibus" "$xvfb" 2>/dev/null
    exit "$status"
fi

missing=()
for program in Xvfb xdotool ibus ibus-daemon dbus-run-session setpriv unshare; do
    command -v "$program" >/dev/null || missing+=("$program")
done
[ -x /usr/lib/ibus-mozc/ibus-engine-mozc ] || missing+=(ibus-mozc)
if [ "${#missing[@]}" -gt 0 ]; then
    KIVO_SESSION_MISSING="${missing[*]}" exec "$@"
fi

enter_session "$0" "$@"
