#!/usr/bin/env bash
# Builds the Debian packages kivo, kivo-server and kivoservd into build/packages/.
# The source is copied to build/packages/src/ so that dpkg-buildpackage writes its results
# there and not beside the checkout; debian/changelog is written there from the version in
# CMakeLists.txt, the one place the version is kept. Installs nothing: run
# scripts/install-deps.sh test first. Runs no tests (CI runs them from the source tree).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/packages

version=$(sed -n 's/^project(Kivo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
    echo "package.sh: no version in CMakeLists.txt" >&2
    exit 1
fi
# The last commit's time stamps the changelog, so the same tree gives the same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

stage=$out/src/kivo-$version
rm -rf "$out"
mkdir -p "$stage"
tar -C "$root" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$stage" -xf -

cat >"$stage/debian/changelog" <<CHANGELOG
kivo ($version) unstable; urgency=medium

  * Release $version, built from the project's source tree.

 -- Kivo maintainers <maintainers@kivo.example.org>  $(date -R -u -d "@$SOURCE_DATE_EPOCH")
CHANGELOG

export DEB_BUILD_OPTIONS="nocheck noddebs parallel=${KIVO_JOBS:-2}"
(cd "$stage" && dpkg-buildpackage -us -uc -b)
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
rm -rf "$out/src"
ls "$out"
