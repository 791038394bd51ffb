#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kivo need, and the two
# locales the time-stamp tests run under. Installs only what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev libgl-dev
    libgtest-dev
    fonts-ipafont-gothic fontconfig
    locales iproute2 util-linux desktop-file-utils
    ncat gnuplot-nox
    clang libclang-rt-dev
    xvfb xauth
    dbus ibus ibus-mozc xdotool
)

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
