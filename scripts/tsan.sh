#!/usr/bin/env bash
# Builds the native-notification tests with ThreadSanitizer and runs them on their virtual desktops.
# Not part of CI: Debian's Qt is not instrumented, so only our own code's races are seen for sure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VORNETH_TSAN_BUILD:-$PWD/build/native-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNETH_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
tests="tst_toastnotifications tst_toasteventhandler tst_notificationcenter tst_nativelauncher"
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $tests VornethLauncher vorneth-standin
export TSAN_OPTIONS="halt_on_error=${VORNETH_TSAN_HALT:-1} second_deadlock_stack=1 suppressions=$PWD/tests/support/tsan.supp"
ctest --test-dir "$build" --output-on-failure -R "^($(echo $tests | tr ' ' '|'))\$"
