#!/usr/bin/env bash
# Runs a test in a desktop session with the accessibility bus switched on, as a screen
# reader finds it: an X display (Xvfb), a session bus, the accessibility bus and its
# registry (at-spi2-core), as an ordinary user in a PID namespace so that the daemons the
# session starts end with it. Without the programs, the test runs with KIVO_SESSION_MISSING
# naming them, and decides itself whether that is a skip.
set -u

launcher=/usr/libexec/at-spi-bus-launcher
# python3-gi installs into the system's Python, which another python3 on PATH may hide.
python=/usr/bin/python3
registry=/usr/libexec/at-spi2-registryd

session_name=a11y-session
# shellcheck source=desktop-session.sh
. "$(dirname "$0")/desktop-session.sh"

if [ "${1-}" = --session ]; then
    shift
    start_display 1024x768x24 || exit 1

    # The launcher owns org.a11y.Bus on the session bus and starts the accessibility bus,
    # where the registry is started on demand.
    "$launcher" --launch-immediately 2>"$HOME/a11y.log" &
    bus=$!
    a11y_address() {
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress
    }
    if ! deadline_wait 20 a11y_address; then
        cat "$HOME/a11y.log" >&2
        exit 1
    fi
    # As a desktop does when the user turns a screen reader on; Qt reads it at start.
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
        variant:boolean:true >/dev/null

    if [ -n "${ASAN_OPTIONS-}" ]; then
        export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
    fi
    QT_QPA_PLATFORM=xcb KIVO_A11Y_SESSION=1 "$@"
    status=$?
    kill "$bus" "$xvfb" 2>/dev/null
    exit "$status"
fi

missing=()
for program in Xvfb dbus-run-session dbus-send setpriv unshare; do
    command -v "$program" >/dev/null || missing+=("$program")
done
[ -x "$launcher" ] && [ -x "$registry" ] || missing+=(at-spi2-core)
if ! "$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
    missing+=("python3-gi gir1.2-atspi-2.0")
fi
if [ "${#missing[@]}" -gt 0 ]; then
    KIVO_SESSION_MISSING="${missing[*]}" exec "$@"
fi

enter_session "$0" "$@"
