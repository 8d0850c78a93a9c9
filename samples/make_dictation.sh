#!/bin/sh
# Makes samples/dictation.wma, the recording ffdhost uses when it is given no file: a short
# dictated letter, spoken by espeak-ng and encoded the way dictation recorders store speech
# (WMA v2, mono, 16 kHz, in an ASF container). The result is committed; run this only to
# remake it. Needs espeak-ng and ffmpeg.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/letter.txt" <<'TEXT'
Letter to doctor Helen Marsh, cardiology department. Dear Helen, thank you for seeing
Mister Peter Walsh, aged sixty two, in clinic on the fourteenth of March. He reports
chest tightness on exertion for about three weeks, relieved by rest. His blood pressure
today was one hundred and forty eight over ninety. I have started aspirin, seventy five
milligrams once daily, and arranged an exercise test. I would be grateful for your
opinion. Kind regards, doctor James Carter. New paragraph. Copy to the patient. End of
dictation.
TEXT

espeak-ng -v en-gb -s 150 -f "$work/letter.txt" -w "$work/letter.wav"
ffmpeg -hide_banner -loglevel error -y -i "$work/letter.wav" \
    -ac 1 -ar 16000 -c:a wmav2 -b:a 32k -f asf "$here/dictation.wma"
echo "wrote $here/dictation.wma ($(wc -c < "$here/dictation.wma") bytes)"
