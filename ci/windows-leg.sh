#!/usr/bin/env bash
# The Windows leg: cross-builds VIVURUV.DLL, RUZIVUZ.dll and ffdhost.exe with mingw-w64, makes
# a fresh Wine prefix and runs the end-to-end suite (tests/wine) through ffdhost.exe under
# Wine, against the Linux build's ffdhost and FFmpeg's own decode. Prints "N passed, N failed"
# and exits non-zero on any failure, or when the leg cannot run at all; it never skips.
#
# Everything lands in build/windows-leg (or $VIVURUV_WINDOWS_LEG_BUILD):
#   windows/     the cross build (tests and benchmarks off)
#   linux/       the Linux build the results are held against (Release), unless
#                VIVURUV_LINUX_BUILD names one already configured
#   wineprefix/  the Wine prefix, made afresh on every run
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/setup.sh
# setup.sh is written for set -e; here every failure is counted and reported instead.
set +e

leg=${VIVURUV_WINDOWS_LEG_BUILD:-$root/build/windows-leg}
jobs=$(nproc)
started=$(date +%s)

phase() {
    echo "==> Windows leg: $* (at $(($(date +%s) - started)) s)"
}

cannot_run() {
    echo "Windows leg: cannot run: $*" >&2
    echo "0 passed, 1 failed"
    exit 1
}

phase "packages"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" ||
    cannot_run "packages are missing and cannot be installed"
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineboot wineserver \
    cmake ninja ffmpeg; do
    command -v "$tool" >/dev/null 2>&1 || cannot_run "$tool is not installed"
done

mkdir -p "$leg" || cannot_run "cannot make $leg"

phase "cross-build (mingw-w64)"
if ! cmake -S . -B "$leg/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DVIVURUV_BUILD_TESTS=OFF -DVIVURUV_BUILD_BENCH=OFF >"$leg/windows.configure.log" 2>&1; then
    cat "$leg/windows.configure.log" >&2
    cannot_run "the cross build does not configure"
fi
cmake --build "$leg/windows" --parallel "$jobs" || cannot_run "the cross build fails"
for binary in VIVURUV.DLL RUZIVUZ.dll ffdhost.exe; do
    [ -f "$leg/windows/bin/$binary" ] || cannot_run "the cross build made no bin/$binary"
done

phase "version resources"
# Each DLL carries the project's version, a description and its own file name.
version=$(sed -n 's/^#define VIVURUV_VERSION "\(.*\)"$/\1/p' "$leg/windows/version/vivuruv_version.h")
for binary in VIVURUV.DLL RUZIVUZ.dll; do
    resource=$(x86_64-w64-mingw32-windres -i "$leg/windows/bin/$binary" -O rc 2>&1)
    for field in "FileVersion\", \"$version" "ProductVersion\", \"$version" \
        "OriginalFilename\", \"$binary" "FileDescription\", \"[^\"]+" "CompanyName\", \"[^\"]+"; do
        grep -qE "VALUE \"$field\"" <<<"$resource" ||
            cannot_run "$binary has no version resource value \"$field\""
    done
done
echo "version resources: $version in VIVURUV.DLL and RUZIVUZ.dll"

phase "Linux build to compare with"
# VIVURUV_LINUX_BUILD may name a Linux build that is already configured with its tests (the
# test command's Release build); only the suite's targets are built there.
linux=${VIVURUV_LINUX_BUILD:-$leg/linux}
if [ ! -f "$linux/CMakeCache.txt" ]; then
    if ! cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVIVURUV_BUILD_TESTS=ON -DVIVURUV_BUILD_BENCH=OFF >"$leg/linux.configure.log" 2>&1; then
        cat "$leg/linux.configure.log" >&2
        cannot_run "the Linux build does not configure"
    fi
fi
cmake --build "$linux" --parallel "$jobs" --target wine_e2e_test ||
    cannot_run "the Linux build fails"

phase "fresh Wine prefix"
# No display: Wine must not try to open windows, and without mono and gecko it does not offer
# to download them.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$leg/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# Wine keeps per-user state under HOME; a bare CI shell may have none.
export HOME=${HOME:-$leg}
wineserver -k >/dev/null 2>&1
rm -rf "$WINEPREFIX"
if ! wineboot -i >"$leg/wineboot.log" 2>&1; then
    cat "$leg/wineboot.log" >&2
    cannot_run "wineboot -i failed"
fi
wineserver -w
[ -d "$WINEPREFIX/drive_c/windows/system32" ] || cannot_run "wineboot made no Windows folder"

phase "end-to-end suite under Wine"
# One server for the whole suite: without it each run may find the last one's server in the
# middle of shutting down, and every run pays for starting a new one.
wineserver -p
log="$leg/wine_e2e.log"
VIVURUV_WINE_BUILD="$leg/windows" "$linux/tests/wine/wine_e2e_test" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
wineserver -k >/dev/null 2>&1

passed=$(grep -cE '^\[       OK \] ' "$log")
failed=$(grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log")
skipped=$(grep -cE '^\[  SKIPPED \] .* \([0-9]+ ms\)$' "$log")
if [ "$skipped" -gt 0 ]; then
    echo "Windows leg: $skipped case(s) skipped; here a skip is a failure" >&2
    failed=$((failed + skipped))
fi
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
    echo "Windows leg: the suite ended abnormally (exit status $rc)" >&2
    failed=1
fi
if [ "$passed" -eq 0 ] && [ "$failed" -eq 0 ]; then
    echo "Windows leg: the suite ran no case" >&2
    failed=1
fi
echo "Windows leg took $(($(date +%s) - started)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
