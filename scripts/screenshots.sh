#!/usr/bin/env bash
# Remakes docs/images/*.png from the real windows on a virtual X display. Given a folder, also
# saves Qt's own dialogs and the menus there (save dialog, overwrite question, file menu,
# context menu).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 xvfb-run -a -s "-screen 0 1280x800x24" \
    tests/support/in-netns.sh build/tools/kivo_screenshots docs/images "$@"
