#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a bounded time
# on a copy of its seed corpus in fuzz/corpus/<target>/. Prints each target's executions and
# coverage; fails on any crash, sanitizer report or broken invariant. Installs nothing.
#
#   scripts/fuzz.sh [--seconds N] [target ...]     (default: 60 seconds, every target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    -h | --help) sed -n '2,7p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
    esac
done
if [ "${#targets[@]}" -eq 0 ]; then
    for dir in fuzz/corpus/*/; do
        targets+=("$(basename "$dir")")
    done
fi

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DKIVO_FUZZ=ON -DKIVO_BUILD_TESTS=OFF -DKIVO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "${KIVO_JOBS:-2}" --target kivo_fuzzers

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

# New inputs a run finds stay out of the repository: each run works on a copy.
work=$(mktemp -d /tmp/kivo-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

passed=0
failed=0
for target in "${targets[@]}"; do
    corpus=$work/$target
    mkdir -p "$corpus"
    cp fuzz/corpus/"$target"/* "$corpus"/
    log=$build/artifacts/$target.log
    status=passed
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus" \
        >"$log" 2>&1 || status=failed

    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
    inputs=$(find "$corpus" -type f | wc -l)
    echo "$target: $status, ${executions:-?} executions in ${seconds}s, ${coverage:-no coverage line}, corpus $inputs inputs"
    if [ "$status" = passed ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        tail -n 40 "$log"
        echo "(full log: $log; the input that failed is kept as $build/artifacts/$target-*)"
    fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
