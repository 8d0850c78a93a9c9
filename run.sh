#!/usr/bin/env bash
# Sets up what is missing, builds in Release and runs the main job: ffdhost shows the recording's
# format, lengths and names, then decodes it to a WAV file.
# Usage: ./run.sh [FILE]     (without FILE: the bundled samples/dictation.wma)
# FILE is taken from the folder run.sh is called from; the WAV goes to build/run/ in the
# repository, and the last line names it as a path that works from that same folder.
set -euo pipefail
if [ $# -gt 1 ]; then
    echo "usage: $0 [FILE]" >&2
    exit 2
fi
caller=$PWD
file=()
if [ $# -eq 1 ]; then
    case $1 in
    /*) file=("$1") ;;
    *) file=("$caller/$1") ;;
    esac
fi
cd "$(dirname "$0")"
source scripts/setup.sh
ensure_packages "${BUILD_PACKAGES[@]}"

build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVIVURUV_BUILD_TESTS=OFF -DVIVURUV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel

host="$build/bin/ffdhost"
out="$PWD/$build/$(basename "${1:-dictation.wma}").wav"
"$host" info -- "${file[@]}"
# The WAV is run.sh's own, made again on every run.
"$host" decode -o "$out" -y -- "${file[@]}"
# Relative to the calling folder when the WAV lies below it, else the full path.
shown=$(realpath --relative-to="$caller" "$out")
case $shown in
../*) shown=$out ;;
esac
echo "wrote $shown"
