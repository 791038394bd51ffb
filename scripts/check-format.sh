#!/usr/bin/env bash
# Fails when a C++ file of ours is not laid out as the root .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
