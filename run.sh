#!/usr/bin/env bash
# Sets up what is missing, builds in Release and runs the main job: ffdhost shows the recording's
# format, lengths and names, then decodes it to a WAV file.
# Usage: ./run.sh [FILE]     (without FILE: the bundled samples/dictation.wma)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
ensure_packages "${BUILD_PACKAGES[@]}"

build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVIVURUV_BUILD_TESTS=OFF -DVIVURUV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel

host="$build/bin/ffdhost"
file=("$@")
out="$build/$(basename "${1:-dictation.wma}").wav"
"$host" info "${file[@]}"
"$host" decode "${file[@]}" -o "$out" -y
echo "wrote $out"
