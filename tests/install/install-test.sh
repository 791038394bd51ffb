#!/bin/sh
# Installs the build into an empty prefix and checks that both programs arrive with their
# desktop entries and icons, and that the entries are valid.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

missing=0
expect() {
    if [ ! -e "$prefix/$1" ]; then
        echo "missing: $1"
        missing=$((missing + 1))
    fi
}
for program in Kivo KivoServ kivoservd; do
    expect "bin/$program"
    [ -x "$prefix/bin/$program" ] || { echo "not executable: bin/$program"; missing=$((missing + 1)); }
done
for icon in kivo kivoserv; do
    expect "share/applications/$icon.desktop"
    expect "share/icons/hicolor/scalable/apps/$icon.svg"
    for size in 16 32 48 64 128 256; do
        expect "share/icons/hicolor/${size}x${size}/apps/$icon.png"
    done
done
expect "lib/systemd/system/kivoservd.service"
desktop-file-validate "$prefix"/share/applications/kivo.desktop "$prefix"/share/applications/kivoserv.desktop
[ "$missing" -eq 0 ]
echo "installed layout complete"
