#!/bin/sh
# Installs the build into an empty prefix and checks that the programs arrive with their
# desktop entries, icons, AppStream metadata, manual pages (English and Japanese) and unit,
# that the pages render without warnings, that the entries and metadata are valid and that
# the unit keeps its hardening.
set -eu
build=$1
icon_sizes=$2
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
    for size in $icon_sizes; do
        expect "share/icons/hicolor/${size}x${size}/apps/$icon.png"
    done
done
expect "share/metainfo/kivo.metainfo.xml"
expect "share/metainfo/kivoserv.metainfo.xml"
for page in man1/Kivo.1 man1/KivoServ.1 man8/kivoservd.8; do
    expect "share/man/$page"
    expect "share/man/ja/$page"
done
expect "lib/systemd/system/kivoservd.service"
[ "$missing" -eq 0 ] || exit 1
# Every page renders without a word from groff: as lintian renders it, and the Japanese ones
# as man shows them to a reader with a Japanese locale.
warned=0
for page in "$prefix"/share/man/man?/* "$prefix"/share/man/ja/man?/*; do
    for locale in C.UTF-8 ja_JP.UTF-8; do
        case $locale in
        C.*) warnings=$(LC_ALL=$locale man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ;;
        *) warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ;;
        esac
        if [ -n "$warnings" ]; then
            echo "${page#"$prefix"/} under $locale: $warnings"
            warned=$((warned + 1))
        fi
    done
done
[ "$warned" -eq 0 ] || exit 1
desktop-file-validate "$prefix"/share/applications/kivo.desktop "$prefix"/share/applications/kivoserv.desktop
appstreamcli validate --no-net "$prefix"/share/metainfo/kivo.metainfo.xml "$prefix"/share/metainfo/kivoserv.metainfo.xml
# The unit's exposure is 1.1 today; --threshold counts tenths.
unit=$prefix/lib/systemd/system/kivoservd.service
if ! systemd-analyze security --offline=true --threshold=11 "$unit" >"$prefix/security.txt" 2>&1; then
    tail -n 20 "$prefix/security.txt"
    echo "kivoservd.service is less hardened than before"
    exit 1
fi
echo "installed layout complete"
