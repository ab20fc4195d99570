#!/usr/bin/env bash
# Synthesises the interface's three sounds with sox and encodes them with lame
# as MPEG-1 Layer III, 256 kbit/s constant rate, joint stereo, without a
# Xing/LAME information frame:
#   sounds/click.mp3     48 kHz, about 1 s: a short soft tick, then silence
#   sounds/redirect.mp3  44.1 kHz, about 0.94 s: a soft whoosh of bent, filtered noise
#   sounds/start.mp3     48 kHz, about 0.22 s: a rising two-note blip
# Usage: sounds.sh ASSET_DIR
set -euo pipefail
out="$1/sounds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Click: a 4 ms noise burst through a band-pass mixed with a 12 ms 2.2 kHz tick
# that dies away fast, padded with silence to one second.
sox -R -n -r 48000 -c 1 -b 16 "$work/burst.wav" synth 0.004 whitenoise vol 0.5 sinc 1500-6000 fade 0 0.004 0.003
sox -R -n -r 48000 -c 1 -b 16 "$work/tick.wav" synth 0.012 sine 2200 vol 0.6 fade q 0.0005 0.012 0.011
sox -R -G -m "$work/burst.wav" "$work/tick.wav" "$work/click1.wav"
sox -R "$work/click1.wav" -c 2 "$work/click.wav" pad 0 0.988 norm -3

# Redirect: pink noise through a band-pass whose pitch bends up and back down
# (the whoosh), with a slow fade in and a long fade out.
sox -R -n -r 44100 -c 2 -b 16 "$work/whoosh.wav" synth 0.93 pinknoise \
  sinc 300-2500 bend 0,+700,0.45 0,-400,0.35 trim 0.07 fade q 0.33 0.86 0.48 norm -6 pad 0 0.04

# Start: two short sine notes (A5 then E6) with a soft attack.
sox -R -n -r 48000 -c 1 -b 16 "$work/n1.wav" synth 0.08 sine 880 vol 0.8 fade q 0.004 0.08 0.03
sox -R -n -r 48000 -c 1 -b 16 "$work/n2.wav" synth 0.1 sine 1318.5 vol 0.8 fade q 0.004 0.1 0.07
sox -R "$work/n1.wav" "$work/n2.wav" "$work/start1.wav"
sox -R "$work/start1.wav" -c 2 "$work/start.wav" norm -4 pad 0 0.005

enc() { lame --quiet -t -b 256 --cbr -m j -q 2 --noreplaygain --resample "$3" "$1" "$2"; }
enc "$work/click.wav" "$out/click.mp3" 48
enc "$work/whoosh.wav" "$out/redirect.mp3" 44.1
enc "$work/start.wav" "$out/start.mp3" 48
