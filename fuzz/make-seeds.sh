#!/usr/bin/env bash
# Makes the seed recordings: a fraction of a second of a tone in WMA v1 and v2, at the rates
# whose frame lengths and noise coding differ, mono and stereo.
# Usage: fuzz/make-seeds.sh FFMPEG FOLDER
set -euo pipefail
ffmpeg=$1 folder=$2
mkdir -p "$folder"
for codec in wmav1 wmav2; do
    for rate in 8000 11025 16000 22050 32000 44100; do
        for channels in 1 2; do
            out="$folder/$codec-$rate-$channels.wma"
            "$ffmpeg" -nostdin -loglevel error -y -f lavfi \
                -i "sine=frequency=440:sample_rate=$rate:duration=0.3" \
                -ac "$channels" -c:a "$codec" -b:a 32k "$out.part.wma"
            mv "$out.part.wma" "$out"
        done
    done
done
