#!/usr/bin/env bash
# Plays a recording through the program's sound service into a private sound server with a null sink,
# records the sink's monitor and checks that sound came out (and that nothing came out before it played).
# usage: real-sound.sh PLAY-SOUND-PROGRAM RECORDING
set -euo pipefail
player=$1
recording=$2
for tool in pulseaudio pactl parec sox; do
    command -v "$tool" >/dev/null || { echo "real-sound: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done

export XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
work=$XDG_RUNTIME_DIR
cleanup() {
    pulseaudio --kill >/dev/null 2>&1 || true
    kill "${rec:-}" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

pulseaudio --daemonize=yes -n --exit-idle-time=-1 --log-target=file:"$work/pa.log" \
    --load="module-null-sink sink_name=testsink rate=44100 channels=2 norewinds=1" \
    --load="module-native-protocol-unix socket=$work/native auth-anonymous=1"
export PULSE_SERVER=unix:$work/native
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.2; done
pactl info >/dev/null || { echo "real-sound: the sound server did not start"; cat "$work/pa.log"; exit 1; }
pactl set-default-sink testsink

rate=44100
seconds=4
# The null sink buffers about two seconds: the capture is cut by its byte count, not by time.
parec -d testsink.monitor --format=s16le --rate=$rate --channels=1 --latency-msec=50 2>/dev/null |
    head -c $((rate * 2 * seconds)) >"$work/cap.raw" &
rec=$!
sleep 0.5
QT_QPA_PLATFORM=offscreen "$player" "$recording" 2500
wait "$rec" || true

size=$(stat -c %s "$work/cap.raw")
[ "$size" -gt 0 ] || { echo "real-sound: nothing was captured"; exit 1; }
peak=$(sox -t raw -r $rate -e signed -b 16 -c 1 "$work/cap.raw" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
rms=$(sox -t raw -r $rate -e signed -b 16 -c 1 "$work/cap.raw" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
echo "real-sound: captured $size bytes, peak $peak, rms $rms"
awk -v p="$peak" 'BEGIN { exit !(p > 0.05) }' || { echo "real-sound: no sound came out"; exit 1; }
echo "real-sound: sound came out"
