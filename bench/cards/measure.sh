#!/usr/bin/env bash
# The launcher's cards (scripts/bench.sh runs it on a virtual desktop with a tray host):
#   card memory  peak resident set of the launcher while one card shows, against the bare tray
#                program, in the environment of a user's session (no QT_XCB_GL_INTEGRATION), and
#                the same launcher made to load Qt's GLX integration, for reference
#   card costs   bench-cards: show latency, re-stack, memory over 500 cycles
# Usage: measure.sh BUILD_FOLDER
set -euo pipefail
build=$1
launcher=$build/launcher/VornethLauncher
bare=$build/bench/launcher/bench-baretray
work=$(mktemp -d)
unset QT_XCB_GL_INTEGRATION

# A launcher that shows its first card at once, ended by SIGTERM 1.5 s later (the card has slid in).
peak_with_card() {
    for _ in $(seq 7); do
        VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS=0 VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU=1 \
            /usr/bin/time -f %M -o "$work/peak" "$@" "$launcher" 2>/dev/null &
        sleep 1.5
        pkill -TERM -f "^$launcher\$" || true
        wait || true
        tail -n1 "$work/peak"
    done | sort -n | sed -n 4p
}
peak_bare() { for _ in $(seq 7); do /usr/bin/time -f %M "$bare" 2>&1 >/dev/null | tail -n1; done | sort -n | sed -n 4p; }

echo "== peak memory (median of 7 runs)"
bare_kb=$(peak_bare)
card_kb=$(peak_with_card env)
glx_kb=$(peak_with_card env QT_XCB_GL_INTEGRATION=xcb_glx)
ratio=$(awk -v a="$card_kb" -v b="$bare_kb" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v v="$ratio" 'BEGIN { print (v <= 1.25) ? "ok" : "OVER" }')
echo "card memory  bare ${bare_kb} kB, launcher with a card ${card_kb} kB: ${ratio}x (limit 1.25x) $verdict"
echo "             the same with Qt's GLX integration loaded: ${glx_kb} kB"
echo "== card costs"
"$build/bench/cards/bench-cards"
rm -rf "$work"
