#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-san/
# and runs the whole test suite there. Any sanitizer report, in a test or in a program a
# test starts, fails the run. Installs nothing: run scripts/install-deps.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-san
jobs=${KIVO_JOBS:-2}

# Reports also go to files, so that one from a child process whose exit status nobody
# checks still fails the run. Tests run as nobody too, hence a directory anyone can write.
reports=$(mktemp -d /tmp/kivo-sanitizer.XXXXXX)
chmod 1777 "$reports"
trap 'rm -rf "$reports"' EXIT
common=halt_on_error=1:print_stacktrace=1:log_path=$reports/report
export ASAN_OPTIONS=$common:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=$common
export QT_QPA_PLATFORM=offscreen

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKIVO_SANITIZE=ON -DKIVO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?

if compgen -G "$reports/report*" >/dev/null; then
    echo "sanitizer reports:"
    for report in "$reports"/report*; do
        echo "== $report"
        cat "$report"
    done
    status=1
fi
if [ "$status" -eq 0 ]; then
    echo "sanitize: test suite clean under AddressSanitizer and UndefinedBehaviorSanitizer"
fi
exit "$status"
