#!/usr/bin/env bash
# The fuzz stage: builds the libFuzzer targets of fuzz/ with clang (ASan and UBSan, the
# libraries instrumented for coverage) and runs each for a minute from the seed recordings and
# the real ones of ../shared/wma, two at a time. Any crash, leak, sanitizer report or broken
# invariant fails the stage; the input that caused it is kept under the build's
# fuzz/artifacts. Builds into build/fuzz (or $VIVURUV_FUZZ_BUILD); $VIVURUV_FUZZ_SECONDS
# changes the minute.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
set +e

build=${VIVURUV_FUZZ_BUILD:-build/fuzz}
started=$(date +%s)

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}" || {
    echo "fuzz stage: packages are missing and cannot be installed" >&2
    exit 1
}
mkdir -p "$(dirname "$build")"
if ! CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVIVURUV_BUILD_FUZZ=ON -DVIVURUV_BUILD_TESTS=OFF -DVIVURUV_BUILD_BENCH=OFF \
    >"$build.configure.log" 2>&1; then
    cat "$build.configure.log"
    exit 1
fi
cmake --build "$build" --target fuzzers --parallel "$(nproc)" || exit 1
built=$(date +%s)

FUZZ_JOBS=${FUZZ_JOBS:-2} fuzz/run.sh "$build" "${VIVURUV_FUZZ_SECONDS:-60}"
rc=$?
echo "==> fuzz stage: exit $rc after $(($(date +%s) - started)) s ($((built - started)) s building)"
exit $rc
