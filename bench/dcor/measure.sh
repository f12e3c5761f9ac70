#!/usr/bin/env bash
# Usage: measure.sh BUILD_FOLDER; each benchmark takes a desktop of its own: with the notification
# daemon, or, for the stalls, without one, as a misbehaving service of the benchmark's own takes its name.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/tests/support/run-desktop" --notifications -- "$1/bench/dcor/bench_nativeshow" 300
"$here/tests/support/run-desktop" -- "$1/bench/dcor/bench_nativestall"
"$here/tests/support/run-desktop" --notifications -- "$1/bench/dcor/bench_nativememory" 1000
