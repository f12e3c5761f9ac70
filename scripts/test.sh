#!/usr/bin/env bash
# Builds everything and runs every test: once in the release build, once with AddressSanitizer
# and UndefinedBehaviorSanitizer. Installs what is missing from Debian's packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DVORNETH_TESTS=ON "$@" >/dev/null
    cmake --build "$dir"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 300 -j2
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ "${VORNETH_SKIP_SANITIZERS:-0}" != 1 ]]; then
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp
    run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVORNETH_SANITIZE=ON -DVORNETH_BENCH=OFF
fi
