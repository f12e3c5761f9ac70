#!/usr/bin/env bash
# Builds and runs the widget kit's benchmarks, each on a private virtual desktop. Every benchmark
# runs and prints its figures, even after one went over its limit; the summary at the end names
# those that did, and the script then exits non-zero.
# Usage: scripts/bench-kit.sh [build-dir]   (default: build/bench-kit)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench-kit}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNETH_TESTS=OFF -DVORNETH_BENCH=ON >/dev/null

failed=()
bench() {
    local target=$1; shift
    echo "== $target"
    if ! cmake --build "$build" --target "$target" -j2 >/dev/null; then
        failed+=("$target (build failed)")
        return
    fi
    local status=0
    tests/support/run-desktop "$@" -- "$build/bench/qtctrl/$target" || status=$?
    ((status == 0)) || failed+=("$target (exit status $status)")
}

bench bench_plaintext
bench bench_shadowpainter
bench bench_animation
bench bench_multistateimage

echo "=="
if ((${#failed[@]})); then
    echo "Over the limit or failed:"
    printf '  %s\n' "${failed[@]}"
    exit 1
fi
echo "Every benchmark within its limits."
