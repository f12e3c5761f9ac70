#!/usr/bin/env bash
# Usage: measure.sh BUILD_FOLDER; needs the notification daemon, so it takes a desktop of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/tests/support/run-desktop" --notifications -- "$1/bench/dcor/bench_nativeshow" 300
