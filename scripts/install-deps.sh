#!/usr/bin/env bash
# Installs the Debian packages Kivo needs, only those that are missing.
#
#   scripts/install-deps.sh run    building and running the programs (scripts/run-server.sh)
#   scripts/install-deps.sh test   the above, and testing, checking and packaging
#                                  (scripts/test.sh, CI), plus the two locales the tests use
#
# Without an argument it installs what "test" installs.
set -euo pipefail

mode=${1:-test}

# Building and running: compiler and Qt, the Japanese font, Qt's Japanese texts and the
# platform plugins the windows open with.
run_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev libgl-dev
    libsystemd-dev
    fonts-ipafont-gothic fontconfig
    qt6-translations-l10n
)

# Testing, the sanitizer and fuzzing builds, benchmarks, screenshots and the package check;
# the vde hub and wirefilter delay and drop packets on the shaped links (tests/links), and
# ping and tracepath measure them; man and groff render the installed manual pages; the
# discovery tests run an avahi-daemon on a bus of their own on each side of a LAN
# (tests/discovery) and publish and browse with avahi-utils.
test_packages=(
    libgtest-dev clang-format
    locales iproute2 util-linux desktop-file-utils man-db groff-base
    vde-switch vde-wirefilter iputils-ping iputils-tracepath
    ncat gnuplot-nox
    clang libclang-rt-dev
    xvfb xauth
    dbus ibus ibus-mozc xdotool
    avahi-daemon avahi-utils
    at-spi2-core python3-gi gir1.2-atspi-2.0
    build-essential debhelper dpkg-dev fakeroot lintian appstream systemd python3
)

case $mode in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "usage: $0 [run | test]" >&2
    exit 2
    ;;
esac

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$mode" != test ]; then
    exit 0
fi

# ja_JP.UTF-8 and en_US.UTF-8 for the time stamp and the system's error texts.
available=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]')
need_locales=()
for wanted in ja_JP en_US; do
    lower=$(echo "$wanted.utf8" | tr '[:upper:]' '[:lower:]')
    if ! grep -qx "$lower" <<<"$available"; then
        need_locales+=("$wanted.UTF-8")
    fi
done
if [ "${#need_locales[@]}" -gt 0 ]; then
    for wanted in "${need_locales[@]}"; do
        "${sudo[@]}" sed -i "s/^# *\($wanted UTF-8\)/\1/" /etc/locale.gen
        grep -q "^$wanted UTF-8" /etc/locale.gen || echo "$wanted UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    done
    "${sudo[@]}" locale-gen >/dev/null
fi
