#!/usr/bin/env bash
# Shows what Orca speaks for the client: runs Orca, a window manager, a console server and the
# client in a private desktop session with the accessibility bus on
# (tests/support/in-a11y-session.sh), the boxes filled from a settings file, and prints Orca's
# speech as its debug log records it: the IP入力 dialog as it opens with the focus in
# サーバーIP, then Tab to ユーザID, then Ctrl+Left there (a move by words), then Enter to
# connect, and in the chat window another user (鈴木) who joins, says a line and leaves. Not
# part of the tests: Orca's wording differs between its versions.
# Needs orca, xdotool and openbox (apt-get install orca xdotool openbox) and a built tree.
#
#   scripts/orca-reads-boxes.sh [address [user-id [client]]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1-}" = --inside ]; then
    shift
    address=$1 user_id=$2 client=$3 server=$4
    if [ -n "${KIVO_SESSION_MISSING-}" ]; then
        echo "the desktop session needs: $KIVO_SESSION_MISSING" >&2
        exit 1
    fi
    # shellcheck disable=SC2034 # desktop-session.sh names the script with it
    session_name="orca-reads-boxes"
    # shellcheck source=tests/support/desktop-session.sh
    . "$root/tests/support/desktop-session.sh"
    log="$HOME/orca.log"
    on_bus() { # a program's name as AT-SPI lists it
        /usr/bin/python3 -c 'import sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
desktop = Atspi.get_desktop(0)
names = [desktop.get_child_at_index(i).get_name() for i in range(desktop.get_child_count())]
sys.exit(0 if sys.argv[1] in names else 1)' "$1"
    }
    # Orca writes its log in blocks, so what it spoke is known only once it has quit: each
    # step gets a pause long enough for Orca to speak.
    pause=3
    # The settings are kept beside a program in a writable folder.
    mkdir "$HOME/kivo"
    cp "$client" "$HOME/kivo/Kivo"
    cp "$server" "$HOME/kivo/kivoservd"
    printf '%s\r\n%s\r\n' "$address" "$user_id" | iconv -f UTF-8 -t CP932 >"$HOME/kivo/KivoUser.ini"
    # The window manager makes the chat window active, where arrivals are announced.
    openbox >"$HOME/openbox.out" 2>&1 &
    "$HOME/kivo/kivoservd" >"$HOME/server.out" 2>&1 &
    orca --disable speech --disable braille --debug-file="$log" >"$HOME/orca.out" 2>&1 &
    orca=$!
    deadline_wait 30 on_bus orca
    "$HOME/kivo/Kivo" >"$HOME/kivo.out" 2>&1 &
    kivo=$!
    deadline_wait 30 on_bus Kivo
    sleep "$pause"
    for key in Tab ctrl+Left Return; do
        xdotool key "$key"
        sleep "$pause"
    done
    /usr/bin/python3 - "$pause" <<'PY'
import socket, sys, time
pause = float(sys.argv[1])
peer = socket.create_connection(("127.0.0.1", 8139))
for message in ("CONNECT 鈴木", "MSG お疲れさまです。資料を共有しました"):
    peer.sendall(message.encode("cp932"))
    time.sleep(pause)
peer.close()
time.sleep(pause)
PY
    # A program that spins answers no one: its CPU time grows by a second each second.
    cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$kivo/stat"; }
    ticks=$(cpu_ticks)
    sleep 1
    busy=$(($(cpu_ticks) - ticks))
    kill "$kivo"
    kill "$orca"
    gone() { ! kill -0 "$1" 2>/dev/null; }
    deadline_wait 20 gone "$orca" || kill -KILL "$orca"
    grep "SPEECH OUTPUT" "$log" | sed -e "s/^.*SPEECH OUTPUT: //" -e "s/ *{'established.*$//"
    if [ "$busy" -ge "$(($(getconf CLK_TCK) / 2))" ]; then
        echo "Kivo spun at full speed after the last key: it hung"
    fi
    exit 0
fi

address=${1-127.0.0.1}
user_id=${2-はなこ}
client=$(realpath "${3-$root/build/client/Kivo}")
server=$(realpath "$(dirname "$client")/../server/kivoservd")
for program in orca xdotool openbox iconv; do
    command -v "$program" >/dev/null || { echo "$program is missing" >&2; exit 1; }
done
if [ ! -x "$client" ] || [ ! -x "$server" ]; then
    echo "no client at $client or server at $server: build first (scripts/build.sh)" >&2
    exit 1
fi
# The session's daemons talk on stderr; it is shown only when the run fails.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
"$root/tests/support/in-a11y-session.sh" "$root/scripts/orca-reads-boxes.sh" --inside \
    "$address" "$user_id" "$client" "$server" 2>"$errors" || { cat "$errors" >&2; exit 1; }
