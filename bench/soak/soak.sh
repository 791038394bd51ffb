#!/usr/bin/env bash
# Soak run against the console server in a network namespace of its own.
# Usage: bench/soak/soak.sh [--cycles N] [--concurrency C] [--seconds S] [--seed X]
# Expects a build in build/ (scripts/build.sh); BUILD_DIR overrides it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
exec tests/support/in-netns.sh "$build/bench/soak/kivo_soak" "$build/server/kivoservd" "$@"
