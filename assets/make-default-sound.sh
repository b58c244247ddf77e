#!/usr/bin/env bash
# Makes default.wav, the sound played in place of a recording that is missing or unreadable: a soft
# two-note chime (A5, then E6 while the first still rings), 0.3 s, 16-bit PCM mono at 22050 Hz.
# Needs sox; the build does not run this, it uses the default.wav kept beside this script.
set -euo pipefail
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fmt=(-r 22050 -c 1 -b 16 -e signed-integer)

# One note: the tone with a quieter octave above it, a quick attack and a long fade, after `delay` seconds.
note() { # name frequency octave duration fade delay
    sox -R -n "${fmt[@]}" "$work/$1-f.wav" synth "$4" sine "$2"
    sox -R -n "${fmt[@]}" "$work/$1-o.wav" synth "$4" sine "$3"
    sox -R -m -v 1 "$work/$1-f.wav" -v 0.2 "$work/$1-o.wav" "${fmt[@]}" "$work/$1.wav" \
        fade q 0.004 "$4" "$5" pad "$6" 0
}
note low 880 1760 0.30 0.28 0
note high 1318.5 2637 0.19 0.17 0.11
sox -R -D -m "$work/low.wav" "$work/high.wav" "${fmt[@]}" default.wav gain -n -4 trim 0 0.30

soxi default.wav
