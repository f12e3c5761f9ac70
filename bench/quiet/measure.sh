#!/usr/bin/env bash
# The quiet monitor's longest stall of the GUI thread (scripts/bench.sh runs it on a virtual desktop):
#   flood     a notification service sending PropertiesChanged 50 times a second that never answers Get
#   settings  GNOME's settings tool taking 2 s to answer (a stand-in first on the path)
# Each must stay under one 60 Hz frame (16.7 ms).
# Usage: measure.sh BUILD_FOLDER
set -euo pipefail
build=$1
echo "== quiet monitor: longest stall of the GUI thread"
for scenario in flood settings; do
    "$build/bench/quiet/bench-quiet" "$scenario"
done
