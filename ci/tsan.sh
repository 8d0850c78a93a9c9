#!/usr/bin/env bash
# The ThreadSanitizer stage: builds with clang and -fsanitize=thread only the program of
# sixteen host threads opening, reading, seeking and closing handles of their own, and of one
# handle passed between threads (tests/driver/threads_test.cpp), and the program in which the
# reader's samples are let go of on another thread while it reads on and its packets are parsed
# ahead on threads of their own (tests/platform_mf/ReleaseThreadsTest.cpp,
# ParseAheadThreadsTest.cpp), and runs them. Any race that ThreadSanitizer
# reports fails the stage. Builds into build/tsan (or $VIVURUV_TSAN_BUILD).
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
set +e

build=${VIVURUV_TSAN_BUILD:-build/tsan}
started=$(date +%s)

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${TSAN_PACKAGES[@]}" || {
    echo "ThreadSanitizer stage: packages are missing and cannot be installed" >&2
    exit 1
}
mkdir -p "$(dirname "$build")"
if ! CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVIVURUV_SANITIZE_THREAD=ON -DVIVURUV_BUILD_BENCH=OFF >"$build.configure.log" 2>&1; then
    cat "$build.configure.log"
    exit 1
fi
cmake --build "$build" --target driver_threads_test platform_mf_threads_test \
    --parallel "$(nproc)" || exit 1

# halt_on_error: the first race ends the run with TSan's exit code, so a race is never only
# a line in the output.
rc=0
for program in tests/driver/driver_threads_test tests/platform_mf/platform_mf_threads_test; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
        "$build/$program" || rc=1
done
echo "==> ThreadSanitizer stage: exit $rc after $(($(date +%s) - started)) s"
exit $rc
