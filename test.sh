#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs the whole suite:
# the plain build, then AddressSanitizer + UBSan, then ThreadSanitizer, then a bounded
# run of every fuzz target, then the Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
keldora_install_missing "${KELDORA_TEST_PACKAGES[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# Every core: tests that cannot share the machine say so themselves (RUN_SERIAL,
# RESOURCE_LOCK in their CMakeLists.txt).
jobs=${KELDORA_TEST_JOBS:-$(nproc)}
export KELDORA_TEST_JOBS=$jobs
started=$SECONDS
stage() {
    echo "=== $1 === ($((SECONDS - started)) s so far)"
}

for preset in default asan tsan; do
    stage "$preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" -j"$jobs"
done

stage fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
tests/fuzz/run.sh build/fuzz "${KELDORA_FUZZ_SECONDS:-20}"

stage "win64 (under Wine)"
tests/win32/run.sh
echo "=== all passed in $((SECONDS - started)) s ==="
