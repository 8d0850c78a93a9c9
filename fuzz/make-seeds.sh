#!/usr/bin/env bash
# Makes the seed recordings: a fraction of a second of a tone in WMA v1 and v2, at the rates
# whose frame lengths and noise coding differ, mono and stereo; and in the other forms the
# reader opens: MPEG audio in ASF and on its own, PCM in WAV.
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
tone="sine=frequency=440:sample_rate=16000:duration=0.3"
make() {
    local out=$folder/$1
    shift
    "$ffmpeg" -nostdin -loglevel error -y -f lavfi -i "$tone" "$@" "$out.part"
    mv "$out.part" "$out"
}
make mp3-16000-1.wma -ac 1 -c:a libmp3lame -b:a 16k -f asf
make mp3-16000-2.mp3 -ac 2 -c:a libmp3lame -b:a 32k -f mp3
make pcm-16000-1.wav -ac 1 -c:a pcm_s16le -f wav
# Long enough that a seek near its end is a far one, which the reader indexes from near it.
tone="sine=frequency=440:sample_rate=8000:duration=36"
make wmav2-8000-1-long.wma -ac 1 -c:a wmav2 -b:a 24k -f asf
