#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, installs them on this machine,
# runs the console server from the package in a private network namespace and logs in to
# it, validates the installed unit, desktop entries and AppStream files, then purges the
# packages and checks that nothing they installed is left behind.
#
#   tests/package/package-test.sh [--no-build]    (--no-build: use build/packages/ as it is)
#
# It installs packages system-wide, so it is meant for a throwaway machine such as CI: it
# needs root and refuses to run where systemd is running, since the package would start
# the service there on the real network.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
packages=(kivo kivo-server kivoservd)

fail() {
    echo "package-test: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (it installs and purges packages)"
[ ! -d /run/systemd/system ] || fail "systemd is running here: the package would start kivoservd on port 8139; run this in a container or CI"

if [ "${1:-}" != --no-build ]; then
    scripts/package.sh
fi
debs=("$root"/build/packages/*.deb)
[ "${#debs[@]}" -eq 3 ] || fail "expected 3 packages in build/packages/, found ${#debs[@]}"

work=$(mktemp -d /tmp/kivo-package-test.XXXXXX)
purge() {
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >"$work/purge.log" 2>&1
}
cleanup() {
    # A failed run leaves no package behind either.
    if dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -q 'install ok'; then
        purge || cat "$work/purge.log"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$root"/build/packages/*.changes | tee "$work/lintian.txt"
# Every warning that is left is explained in the README.
for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9][a-z0-9.+-]*\).*/\1/p' "$work/lintian.txt" | sort -u); do
    grep -q -- "$tag" README.md || fail "lintian warning '$tag' is not explained in README.md"
done

echo "== install"
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok'; then
        fail "$package is installed already; purge it first"
    fi
done
# Only the packages and what they depend on: the recommended avahi-daemon and libnss-mdns
# belong to the machine (libnss-mdns rewrites its /etc/nsswitch.conf), and the purge below
# would leave them installed.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get install failed"; }
for package in "${packages[@]}"; do
    dpkg -L "$package" >>"$work/installed.txt"
done
for expected in /usr/bin/Kivo /usr/bin/KivoServ /usr/bin/kivoservd \
    /usr/share/man/man1/Kivo.1.gz /usr/share/man/man1/KivoServ.1.gz /usr/share/man/man8/kivoservd.8.gz \
    /usr/share/man/ja/man1/Kivo.1.gz /usr/share/man/ja/man1/KivoServ.1.gz \
    /usr/share/man/ja/man8/kivoservd.8.gz \
    /usr/share/applications/kivo.desktop /usr/share/applications/kivoserv.desktop \
    /usr/share/metainfo/kivo.metainfo.xml /usr/share/metainfo/kivoserv.metainfo.xml \
    /usr/share/icons/hicolor/48x48/apps/kivo.png /usr/share/icons/hicolor/scalable/apps/kivoserv.svg \
    /lib/systemd/system/kivoservd.service; do
    grep -qx -- "$expected" "$work/installed.txt" || fail "no package installed $expected"
done
# Enabled the Debian way on installation (started too, where systemd runs).
[ -L /etc/systemd/system/multi-user.target.wants/kivoservd.service ] || fail "kivoservd.service was not enabled"

echo "== kivoservd --version, --help and its manual pages"
version=$(dpkg-query -W -f='${Version}' kivoservd)
[ "$(kivoservd --version)" = "kivoservd $version" ] || fail "kivoservd --version says '$(kivoservd --version)', the package is $version"
# The English usage and page, then the Japanese ones, which a Japanese locale chooses.
for language in en ja; do
    case $language in
    en) locale=C.UTF-8 usage='^Usage: kivoservd' page=/usr/share/man/man8/kivoservd.8.gz ;;
    ja) locale=ja_JP.UTF-8 usage='^使い方: kivoservd' page=/usr/share/man/ja/man8/kivoservd.8.gz ;;
    esac
    LC_ALL=$locale kivoservd --help >"$work/help.txt"
    grep -q "$usage" "$work/help.txt" || fail "kivoservd --help under $locale prints no usage in its language"
    zcat "$page" | sed 's/\\//g' >"$work/manual.txt"
    for word in $(grep -o -- '--[a-z-]*' "$work/help.txt" | sort -u) 8139 SIGINT SIGTERM; do
        grep -q -- "$word" "$work/help.txt" || fail "kivoservd --help under $locale does not mention $word"
        grep -q -- "$word" "$work/manual.txt" || fail "$page does not mention $word from --help"
    done
done

echo "== kivoservd from the package, in a private network namespace"
# It runs as systemd would run it (Type=notify): once it reports READY=1 on the notify
# socket, the port must take a login at the first try.
tests/support/in-netns.sh bash -c '
    set -eu
    notify=$1/notify
    python3 -c "
import socket, sys
receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
receiver.bind(sys.argv[1])
receiver.settimeout(10)
print(receiver.recv(4096).decode())
" "$notify" >"$1/notify.txt" &
    receiver=$!
    deadline=$((SECONDS + 10))
    until [ -S "$notify" ]; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "no notify socket"; exit 1; }
        sleep 0.1
    done
    NOTIFY_SOCKET=$notify /usr/bin/kivoservd >"$1/server.log" 2>&1 &
    server=$!
    wait "$receiver" || { echo "kivoservd sent nothing to NOTIFY_SOCKET"; kill "$server"; exit 1; }
    grep -qx "READY=1" "$1/notify.txt" || { echo "kivoservd notified [$(cat "$1/notify.txt")]"; kill "$server"; exit 1; }
    exec 3<>/dev/tcp/127.0.0.1/8139 || { echo "READY=1 came before the port was open"; kill "$server"; exit 1; }
    printf "CONNECT taro" >&3
    IFS= read -r -t 10 -N 8 reply <&3 || true
    exec 3>&-
    kill -TERM "$server"
    status=0
    wait "$server" || status=$?
    [ "$reply" = "IN taro," ] || { echo "login answered with [$reply]"; exit 1; }
    [ "$status" -eq 0 ] || { echo "kivoservd ended with status $status on SIGTERM"; exit 1; }
    grep -q taro "$1/server.log" || { echo "the log does not show the login"; cat "$1/server.log"; exit 1; }
' in-netns "$work"
echo "READY=1 on the notify socket, then logged in as taro; the server's log:"
cat "$work/server.log"

echo "== the installed unit"
systemd-analyze verify /lib/systemd/system/kivoservd.service
# A taken port must end as "failed" after a few restarts, not loop for ever.
unit_section=$(sed -n '/^\[Unit\]/,/^\[/p' /lib/systemd/system/kivoservd.service)
grep -qx 'StartLimitIntervalSec=60s' <<<"$unit_section" || fail "[Unit] has no StartLimitIntervalSec=60s"
grep -qx 'StartLimitBurst=5' <<<"$unit_section" || fail "[Unit] has no StartLimitBurst=5"
# A restart hands the 100 slots, the listener and the table record over through the store.
service_section=$(sed -n '/^\[Service\]/,/^\[/p' /lib/systemd/system/kivoservd.service)
grep -qx 'FileDescriptorStoreMax=102' <<<"$service_section" || fail "[Service] has no FileDescriptorStoreMax=102"
grep -qx 'Environment=FDSTORE=102' <<<"$service_section" || fail "[Service] does not tell the server the store's size"
systemd-analyze security --offline=true --threshold=11 /lib/systemd/system/kivoservd.service | tail -n 1

echo "== desktop entries and AppStream metadata"
desktop-file-validate /usr/share/applications/kivo.desktop /usr/share/applications/kivoserv.desktop
appstreamcli validate --no-net /usr/share/metainfo/kivo.metainfo.xml /usr/share/metainfo/kivoserv.metainfo.xml

echo "== purge"
purge || { cat "$work/purge.log"; fail "apt-get purge failed"; }
left=0
while IFS= read -r path; do
    if [ -d "$path" ]; then
        # A folder may stay only while it holds something or another package owns it.
        if [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
            echo "left behind: empty folder $path"
            left=$((left + 1))
        fi
    elif [ -e "$path" ] || [ -L "$path" ]; then
        echo "left behind: $path"
        left=$((left + 1))
    fi
done <"$work/installed.txt"
for state in /etc/systemd/system/multi-user.target.wants/kivoservd.service \
    /var/lib/systemd/deb-systemd-helper-enabled/kivoservd.service.dsh-also \
    /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/kivoservd.service; do
    if [ -e "$state" ] || [ -L "$state" ]; then
        echo "left behind: $state"
        left=$((left + 1))
    fi
done
[ "$left" -eq 0 ] || fail "$left paths left behind after apt-get purge"
echo "package-test: built, checked, installed, ran, purged; nothing left behind"
