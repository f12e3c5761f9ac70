#!/usr/bin/env bash
# Installs what is missing, builds the launcher (release) and runs it.
# With a display ($DISPLAY set) it runs there as it is, with the user's own settings.
# Without one it runs on a virtual desktop (tray host, compositor, notification daemon) with short
# delays and the stand-in main application as the handler of vorneth:// URLs, so that within a
# minute it docks, reminds and opens the registration page; it prints the log and leaves
# screenshots of what a person would have seen in the folder it names at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VORNETH_RUN_BUILD:-$root/build/run}

if [[ "${1:-}" != "--on-virtual-desktop" ]]; then
    bash scripts/install-deps.sh --runtime
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNETH_TESTS=OFF -DVORNETH_BENCH=OFF >/dev/null
    cmake --build "$build" --target VornethLauncher vorneth-standin -j2
    if [[ -n "${DISPLAY:-}" ]]; then
        exec "$build/launcher/VornethLauncher"
    fi
    out=${VORNETH_RUN_OUTPUT:-$root/build/run-$(date +%Y%m%d-%H%M%S)}
    mkdir -p "$out"
    exec tests/support/run-desktop --tray --compositor --notifications -- "$0" --on-virtual-desktop "$out"
fi

# On the virtual desktop from here on.
out=$2
launcher=$build/launcher/VornethLauncher
standin=$build/tools/standin/vorneth-standin

# The stand-in answers vorneth:// URLs and writes down each one it gets.
cat >"$XDG_DATA_HOME/applications/vorneth-standin.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Vorneth stand-in
NoDisplay=true
MimeType=x-scheme-handler/vorneth;
Exec=$standin open %u
DESKTOP
xdg-mime default vorneth-standin.desktop x-scheme-handler/vorneth
export VORNETH_STANDIN_URL_LOG=$out/opened-urls.txt
: >"$VORNETH_STANDIN_URL_LOG"

export VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS=5
export VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS=10
export VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS=15
export VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH=40
export VNLITE_LOG_FILE_PATH=$out/launcher.log

shot() { import -window root "$out/$1.png"; echo "screenshot: $out/$1.png"; }
# Waits up to $1 seconds for a command to succeed.
wait_for() {
    local seconds=$1; shift
    for _ in $(seq $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

echo "Starting the launcher on a virtual desktop (display $DISPLAY); it opens the registration page after 40 s."
"$launcher" 2>"$out/stderr.txt" &
pid=$!

if wait_for 10 xdotool search --classname VornethLauncher; then
    icon=$(xdotool search --classname VornethLauncher | while read -r w; do
        xwininfo -id "$w" | grep -q IsViewable && echo "$w"; done | head -n1)
    sleep 0.5
    shot 01-tray-icon-docked
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    sleep 0.7
    shot 02-tray-menu-open
    xdotool key Escape
    xdotool mousemove 960 540
else
    echo "The tray icon did not dock." >&2
fi

# The first reminder is due 10 s after the start, at the next 5-second tick. The launcher decides
# it, and its card slides in at the bottom-right corner (no Start-menu profile here, so no native one).
if wait_for 25 grep -q -i "showing first notification" "$VNLITE_LOG_FILE_PATH"; then
    sleep 1.5
    shot 03-first-reminder
else
    echo "No reminder was shown within 25 s." >&2
fi

if wait_for 50 bash -c "! kill -0 $pid"; then
    wait "$pid" && status=0 || status=$?
    echo "The launcher ended with exit code $status."
else
    echo "The launcher still runs after the launch delay; stopping it." >&2
    kill "$pid"
    wait "$pid" || true
fi

# The desktop hands the URL to its handler a moment after the launcher has gone.
wait_for 5 test -s "$VORNETH_STANDIN_URL_LOG" || true

echo "---- launcher log ($VNLITE_LOG_FILE_PATH) ----"
cat "$VNLITE_LOG_FILE_PATH"
echo "---- URLs the main application was opened with ----"
cat "$VORNETH_STANDIN_URL_LOG"
echo "---- screenshots in $out ----"
ls "$out"/*.png 2>/dev/null || true
