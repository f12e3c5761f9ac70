#!/usr/bin/env bash
# The launcher against a bare tray program, side by side in one run on one virtual desktop with a
# tray host (scripts/bench.sh starts it):
#   start-up  launcher: start to the end of its first tick (the main application's local server
#             answers, so that tick quits) / bare program: start to quit; mean of hyperfine runs
#   memory    peak resident set (GNU time), median of several runs of each
#   idle      CPU time a launcher with default delays spends in 60 s of waiting after its start
# Usage: measure.sh BUILD_FOLDER
set -euo pipefail
build=$1
launcher=$build/launcher/VornethLauncher
bare=$build/bench/launcher/bench-baretray
standin=$build/tools/standin/vorneth-standin
work=$(mktemp -d)
runs=${VORNETH_BENCH_RUNS:-20}

"$standin" serve >"$work/standin.txt" &
standin_pid=$!
for _ in $(seq 50); do grep -q listening "$work/standin.txt" && break; sleep 0.1; done
grep -q listening "$work/standin.txt" || { echo "the stand-in does not listen" >&2; exit 1; }
"$launcher" 2>/dev/null || { echo "the launcher did not end with 0 at its first tick" >&2; exit 1; }

# Rounds alternate the two programs, so that a change in the machine's load hits both alike.
rounds=5
echo "== start-up (mean of $rounds rounds of $runs runs each)"
for round in $(seq "$rounds"); do
    hyperfine --shell=none --warmup 3 --runs "$runs" --style none --export-csv "$work/startup-$round.csv" \
        --command-name bare "$bare" --command-name launcher "$launcher" >/dev/null
    awk -F, -v r="$round" '$1 == "bare" || $1 == "launcher" { printf "round %s  %-8s mean %6.1f ms  min %6.1f ms\n", r, $1, $2 * 1000, $7 * 1000 }' "$work/startup-$round.csv"
done
mean_of() { cat "$work"/startup-*.csv | awk -F, -v name="$1" '$1 == name { sum += $2; n++ } END { printf "%.1f", sum / n * 1000 }'; }
bare_ms=$(mean_of bare)
launcher_ms=$(mean_of launcher)

echo "== peak memory (median of 11 runs)"
peak() {
    for _ in $(seq 11); do /usr/bin/time -f %M "$1" 2>&1 >/dev/null | tail -n1; done | sort -n | sed -n 6p
}
bare_kb=$(peak "$bare")
launcher_kb=$(peak "$launcher")
kill "$standin_pid"
wait "$standin_pid" 2>/dev/null || true

echo "== idle: 60 s of waiting with default delays"
# CPU time of every thread, in nanoseconds, and utime+stime in clock ticks.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { print sum }'; }
cpu_ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }
env -u VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS -u VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH \
    -u VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS -u VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS \
    "$launcher" 2>/dev/null &
idle_pid=$!
sleep 3 # start-up is over well within this
ns0=$(cpu_ns "$idle_pid") ticks0=$(cpu_ticks "$idle_pid")
sleep 60
ns1=$(cpu_ns "$idle_pid") ticks1=$(cpu_ticks "$idle_pid")
kill "$idle_pid"
wait "$idle_pid" 2>/dev/null || true
hz=$(getconf CLK_TCK)
idle_ms=$(awk -v a="$ns0" -v b="$ns1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
idle_tick_ms=$(awk -v a="$ticks0" -v b="$ticks1" -v hz="$hz" 'BEGIN { printf "%.0f", (b - a) * 1000 / hz }')

verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit) ? "ok" : "OVER" }'; }
startup_ratio=$(awk -v a="$launcher_ms" -v b="$bare_ms" 'BEGIN { printf "%.2f", a / b }')
memory_ratio=$(awk -v a="$launcher_kb" -v b="$bare_kb" 'BEGIN { printf "%.2f", a / b }')
echo
echo "start-up   bare ${bare_ms} ms, launcher ${launcher_ms} ms: ${startup_ratio}x (limit 1.2x) $(verdict "$startup_ratio" 1.2)"
echo "memory     bare ${bare_kb} kB, launcher ${launcher_kb} kB: ${memory_ratio}x (limit 1.12x) $(verdict "$memory_ratio" 1.12)"
echo "idle CPU   ${idle_ms} ms in 60 s (utime+stime ${idle_tick_ms} ms) (limit 20 ms) $(verdict "$idle_ms" 20)"
rm -rf "$work"
