#!/usr/bin/env bash
# Builds the icon decoder's libFuzzer target with clang and runs it, starting from a corpus of
# icon files written by iconpack. New interesting inputs collect in BUILD/corpus, findings in
# BUILD/findings. Ten million runs by default.
# Usage: scripts/fuzz.sh [libFuzzer options...]   (-fork=N runs N workers, one a core)
#   FUZZ_BUILD_DIR picks the build tree; FUZZ_SANITIZERS=undefined builds without
#   AddressSanitizer, several times faster, for long runs beside an instrumented one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DSANITIZERS="${FUZZ_SANITIZERS:-address,undefined}" >/dev/null
cmake --build "$build" -j2

start="$build/starting-inputs"
rm -rf "$start"
mkdir -p "$start" "$build/corpus" "$build/findings"
pack() { "$build/iconpack" "$@"; }
cross=(tools/iconpack/cross/{normal,hover,pressed,disabled}.svg)
pack -s 10x10 -o "$start/cross" "${cross[@]}"
pack -s 10x10 -o "$start/cross-offsets" "${cross[0]}@1,2" "${cross[1]}@-1,0.5" "${cross[2]}" "${cross[3]}@3,3"
pack -s 16x12 -o "$start/colours" "fuzz/pictures/squares.svg=#ff0000,#00ff00" \
    "fuzz/pictures/squares.svg=#0000ff" "fuzz/pictures/squares.svg=#111111,#222222,#333333,#444444" \
    "fuzz/pictures/squares.svg"
pack -s 16x16 -o "$start/two-variants" fuzz/pictures/shapes.svg "fuzz/pictures/shapes.svg=#ff00ff" \
    "${cross[@]:0:2}" fuzz/pictures/squares.svg "${cross[@]:1:3}"
pack -s 0x0 -o "$start/empty-size" "${cross[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=8:malloc_context_size=8:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/support/lsan.supp}
exec "$build/fuzz_multistateicon" -runs=10000000 -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/" "$@" "$build/corpus" "$start"
