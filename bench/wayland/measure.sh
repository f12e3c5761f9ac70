#!/usr/bin/env bash
# The launcher's cards on the virtual X desktop (scripts/bench.sh starts it, with a tray host) and on
# a headless sway session of user nobody with XWayland and a bar that hosts the tray, side by side:
#   show    showNotification to the card's window exposed and to its first frame, median of rounds
#   memory  peak resident set of the launcher while its first card shows, against the bare tray
#           program on the same display, median of 7 runs each
# The sway session needs root (sway refuses it, so its session runs as another user) and sway;
# without them the sway lines say why. Usage: measure.sh BUILD_FOLDER
set -euo pipefail
build=$1
"$build/bin/bench-wayland" "$build/launcher/VornethLauncher" "$build/bench/launcher/bench-baretray"
