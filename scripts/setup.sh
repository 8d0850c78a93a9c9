#!/usr/bin/env bash
# Installs the Debian packages that are missing (and only those), as root or through sudo.
# Usage: scripts/setup.sh PACKAGE...   (sourced helpers: ensure_packages)
set -euo pipefail

missing_packages() {
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            printf '%s\n' "$pkg"
        fi
    done
}

ensure_packages() {
    local missing
    missing=$(missing_packages "$@")
    if [ -z "$missing" ]; then
        return 0
    fi
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo="sudo"
        else
            echo "error: these packages are missing and this is not root: $missing" >&2
            return 1
        fi
    fi
    echo "==> installing: $(echo $missing | tr '\n' ' ')"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

# What building and running the driver needs; ffdhost also needs the header-only CLI11 and
# nlohmann-json (its command line and its JSON), on Linux and in the cross build alike.
BUILD_PACKAGES=(cmake ninja-build pkg-config g++ make libcli11-dev nlohmann-json3-dev
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev)
# What the tests and benchmarks need on top: the ffmpeg command line makes recordings and decodes
# them for comparison; clang with its sanitizer runtimes builds the Debug+ASan+UBSan suite;
# clang-tidy holds the Linux reader's functions to their size and complexity.
TEST_PACKAGES=(ffmpeg googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-tidy)
# The package stage (ci/package.sh): dpkg-shlibdeps reads the package's dependencies; CPack
# needs file to tell the binaries.
PACKAGE_PACKAGES=(dpkg-dev file)
# The Windows leg: the cross compiler and Wine with the GStreamer plugins its Media Foundation
# decodes with ("good" lets Wine open a recording that also carries a video stream; without it
# Wine hangs there).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 wine gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav)

# The ThreadSanitizer stage (ci/tsan.sh) builds with clang and its sanitizer runtime.
TSAN_PACKAGES=(clang libclang-rt-14-dev)
# The fuzz stage (ci/fuzz.sh): clang with libFuzzer and the sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    ensure_packages "$@"
fi
