#!/usr/bin/env bash
# Rebuilds the launcher's close-cross icon from the four SVG pictures beside this script.
# Usage: make-cross-icon.sh BUILD_DIR   (a configured build tree of the project)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:?usage: make-cross-icon.sh BUILD_DIR}"
cmake --build "$build" --target iconpack
"$build/tools/iconpack/iconpack" --size 10x10 --output "$root/launcher/resources/images/cross-icon" \
    "$here/cross/normal.svg" "$here/cross/hover.svg" "$here/cross/pressed.svg" "$here/cross/disabled.svg"
