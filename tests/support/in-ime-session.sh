#!/usr/bin/env bash
# Runs a test in a desktop session of its own: an X display (Xvfb), a session bus and ibus
# with the mozc engine, as an ordinary user with a home of its own (mozc refuses to run as
# root), in a PID namespace so that the daemons the session starts end with it.
# Listing the tests needs no session. Without the programs, the test runs with
# KIVO_SESSION_MISSING naming them, and decides itself whether that is a skip.
set -u

case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;
esac

deadline_wait() { # seconds, then a command that succeeds once the thing is ready
    local until=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        if [ "$SECONDS" -ge "$until" ]; then
            echo "in-ime-session: timed out waiting for: $*" >&2
            return 1
        fi
        sleep 0.1
    done
}

if [ "${1-}" = --session ]; then
    shift
    mkdir -p "$HOME/.config/mozc"
    # Mozc starts in its direct-input mode unless told to compose from the start.
    printf 'engines {\n  name : "mozc-jp"\n  longname : "Mozc"\n  layout : "default"\n  rank : 80\n}\nactive_on_launch: True\n' \
        >"$HOME/.config/mozc/ibus_config.textproto"

    Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$HOME/display" 2>"$HOME/xvfb.log" &
    xvfb=$!
    deadline_wait 20 test -s "$HOME/display" || { cat "$HOME/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$HOME/display")"

    GSETTINGS_BACKEND=memory ibus-daemon --panel=disable --emoji-extension=disable \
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

home=$(mktemp -d /tmp/kivo-ime-session.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$home"
    enter=(unshare --pid --fork --kill-child --mount-proc setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
    enter=(unshare --user --map-current-user --pid --fork --kill-child --mount-proc)
fi
"${enter[@]}" env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_RUNTIME_DIR="$home/runtime" \
    dbus-run-session -- "$0" --session "$@"
