#!/usr/bin/env bash
# Builds the artwork generator and renders the launcher's images from tools/artwork/vorneth-mark.svg
# into launcher/resources/images/. The generated files are committed; run this after editing the drawing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VORNETH_ARTWORK_BUILD:-build/artwork}
cmake -S . -B "$build" -G Ninja -DVORNETH_TESTS=OFF -DVORNETH_BENCH=OFF >/dev/null
cmake --build "$build" --target vorneth-artwork -j2
"$build/tools/artwork/vorneth-artwork" tools/artwork/vorneth-mark.svg launcher/resources/images
ls -l launcher/resources/images
