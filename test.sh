#!/usr/bin/env bash
# Sets up what is missing, then builds twice (Release with GCC; Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer with clang, so both compilers build the tree warning-free), runs the
# whole suite on both, has clang-tidy hold the Linux reader's functions to their size and
# complexity, then the Windows leg (the DLLs cross-built with mingw-w64 and driven under
# Wine). Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
# setup.sh is written for set -e; here, as in ci/, every stage runs and a failure is counted
# and reported in the summary instead of ending the command at once.
set +e
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" || exit 1

jobs=$(nproc)
status=0
summary=()

run_suite() {
    local name=$1 build=$2
    shift 2
    echo "==> $name: configure and build"
    if ! cmake -S . -B "$build" -G Ninja "$@" >"$build.configure.log" 2>&1; then
        cat "$build.configure.log"
        summary+=("$name: configure FAILED")
        status=1
        return
    fi
    if ! cmake --build "$build" --parallel "$jobs"; then
        summary+=("$name: build FAILED")
        status=1
        return
    fi
    echo "==> $name: ctest"
    local log="$build/ctest.log"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    [ "$rc" -eq 0 ] || status=1
    summary+=("$name: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
}

# No function of the Linux reader (platform/mf) grows past a cognitive complexity of 20 or 60
# lines: clang-tidy reads its sources with the clang build's compile commands (a few seconds).
check_reader_functions() {
    local build=$1 checks='-*,readability-function-cognitive-complexity,readability-function-size'
    local limits='{CheckOptions: [{key: readability-function-cognitive-complexity.Threshold, value: 20},
        {key: readability-function-size.LineThreshold, value: 60}]}'
    echo "==> platform/mf: function size and complexity"
    # scripts/setup.sh leaves errexit on: the findings are kept and the status taken by hand,
    # so that a clean run (nothing left for grep to print) or a finding never ends the script.
    local findings rc=0
    findings=$(printf '%s\0' platform/mf/*.cpp | xargs -0 -n 1 -P "$jobs" clang-tidy -p "$build" \
        --quiet --checks="$checks" --warnings-as-errors="$checks" --config="$limits" \
        --header-filter='platform/mf/' 2>&1) || rc=$?
    if [ -n "$findings" ]; then
        grep -v -E '^[0-9]+ warnings? generated\.$' <<<"$findings" || true
    fi
    if [ "$rc" -eq 0 ]; then
        summary+=("platform/mf function size and complexity: passed")
    else
        summary+=("platform/mf function size and complexity: FAILED")
        status=1
    fi
}

mkdir -p build
run_suite "Release" build/release -DCMAKE_BUILD_TYPE=Release
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
run_suite "Debug+ASan+UBSan (clang)" build/asan -DCMAKE_BUILD_TYPE=Debug -DVIVURUV_SANITIZE=ON \
    -DVIVURUV_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
check_reader_functions build/asan

echo "==> ThreadSanitizer stage"
if ci/tsan.sh; then summary+=("ThreadSanitizer: passed"); else summary+=("ThreadSanitizer: FAILED"); status=1; fi
echo "==> Fuzz stage"
if ci/fuzz.sh; then summary+=("Fuzz: passed"); else summary+=("Fuzz: FAILED"); status=1; fi

echo "==> package stage"
if ci/package.sh; then summary+=("Package: passed"); else summary+=("Package: FAILED"); status=1; fi

if [ -x ci/windows-leg.sh ]; then
    echo "==> Windows leg"
    # The leg compares with the Release build made above instead of building Linux again.
    if VIVURUV_LINUX_BUILD=build/release ci/windows-leg.sh; then
        summary+=("Windows leg: passed")
    else
        summary+=("Windows leg: FAILED")
        status=1
    fi
fi

echo
echo "==> summary"
printf '%s\n' "${summary[@]}"
exit $status
