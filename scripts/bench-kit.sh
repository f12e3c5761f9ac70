#!/usr/bin/env bash
# Builds and runs the widget kit's benchmarks, each on a private virtual desktop.
# Usage: scripts/bench-kit.sh [build-dir]   (default: build/bench-kit)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench-kit}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNETH_TESTS=OFF -DVORNETH_BENCH=ON >/dev/null

bench() {
    local target=$1; shift
    cmake --build "$build" --target "$target" -j2 >/dev/null
    echo "== $target"
    tests/support/run-desktop "$@" -- "$build/bench/qtctrl/$target"
}

bench bench_plaintext
bench bench_shadowpainter
bench bench_animation
bench bench_multistateimage
