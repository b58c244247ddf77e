#!/usr/bin/env bash
# Makes the spoken digits and voice samples played beside the program: sd0m.cls … sd9m.cls (male voice),
# sd0w.cls … sd9w.cls (female voice), the samples sdtm.cls and sdtw.cls, and sdtv2.cls for the About box.
# Each is a short RIFF WAVE, 16-bit PCM mono at 22050 Hz, trimmed of silence. Needs espeak-ng and sox;
# the files it writes are kept in the repository, so building the program needs neither.
set -euo pipefail
cd "$(dirname "$0")"

male="en-us+m3"
female="en-us+f2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

say() { # voice, text, output
    espeak-ng -v "$1" -s 150 -w "$tmp/raw.wav" "$2"
    # Trim the silence around the word, then a short fade so no click is heard.
    sox "$tmp/raw.wav" "$tmp/trim.wav" silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse
    sox "$tmp/trim.wav" -r 22050 -c 1 -b 16 -e signed-integer -t wav "$3" fade t 0.005 -0 0.02
}

words=(zero one two three four five six seven eight nine)
for d in 0 1 2 3 4 5 6 7 8 9; do
    say "$male" "${words[$d]}" "sd${d}m.cls"
    say "$female" "${words[$d]}" "sd${d}w.cls"
done
say "$male" "This is the male voice. One, two, three." sdtm.cls
say "$female" "This is the female voice. One, two, three." sdtw.cls
say "$male" "Telvara. Your contacts, calls, mail and calendar." sdtv2.cls
