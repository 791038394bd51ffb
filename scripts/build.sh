#!/usr/bin/env bash
# Configures and builds into build/ (warnings in our own code are errors).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build
