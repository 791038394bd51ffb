# Shared by the desktop-session wrappers (in-ime-session.sh, in-a11y-session.sh); sourced,
# not run. session_name names the wrapper in its messages.

deadline_wait() { # seconds, then a command that succeeds once the thing is ready
    local until=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        if [ "$SECONDS" -ge "$until" ]; then
            echo "$session_name: timed out waiting for: $*" >&2
            return 1
        fi
        sleep 0.1
    done
}

# Starts Xvfb at the given screen size and exports its DISPLAY; sets xvfb to its PID.
start_display() {
    Xvfb -displayfd 3 -nolisten tcp -screen 0 "$1" 3>"$HOME/display" 2>"$HOME/xvfb.log" &
    xvfb=$!
    deadline_wait 20 test -s "$HOME/display" || { cat "$HOME/xvfb.log" >&2; return 1; }
    export DISPLAY=":$(head -n 1 "$HOME/display")"
}

# Runs the wrapper again with --session and the test, as an ordinary user with a home of its
# own, on a session bus of its own, in a PID namespace so that the daemons the session starts
# end with it. Arguments: the wrapper, then the test's command line.
enter_session() {
    local wrapper=$1
    shift
    home=$(mktemp -d "/tmp/kivo-$session_name.XXXXXX")
    trap 'rm -rf "$home"' EXIT
    mkdir -m 700 "$home/runtime"
    local enter
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody:nogroup "$home"
        enter=(unshare --pid --fork --kill-child --mount-proc setpriv --reuid=nobody --regid=nogroup --clear-groups)
    else
        enter=(unshare --user --map-current-user --pid --fork --kill-child --mount-proc)
    fi
    "${enter[@]}" env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
        XDG_RUNTIME_DIR="$home/runtime" GSETTINGS_BACKEND=memory \
        dbus-run-session -- "$wrapper" --session "$@"
}
