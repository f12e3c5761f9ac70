#!/usr/bin/env bash
# Builds the release binaries and runs the benchmarks, each on a virtual desktop of its own:
# every bench/*/measure.sh, given the build folder. Figures, not tests: nothing here fails a build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${VORNETH_BENCH_BUILD:-$PWD/build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNETH_TESTS=OFF -DVORNETH_BENCH=ON >/dev/null
cmake --build "$build" -j2
for script in bench/*/measure.sh; do
    echo "#### $script"
    tests/support/run-desktop --tray -- bash "$script" "$build"
done
