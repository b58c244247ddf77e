#!/usr/bin/env bash
# The program used with the keyboard alone and read as a screen reader reads it: on a private X server (Xvfb) with
# openbox, inside a private session bus with the accessibility bus, beside the private mail servers. A person adds a
# contact, checks mail and opens the message with Return, replies and sends, moves through the calendar by keys and
# saves a note, steps a label position with Up, turns the settings' pages, closes each window with Escape and ends
# the program from the File menu; each window, while it is open, is read over AT-SPI: every focusable control shown
# must have a name, every window must be a frame or a dialog.
# The walk itself is keyboard_walk.py (run with the system python, which has pyatspi); this script makes the desktop.
#
# usage: with-mail-servers.sh -- keyboard-walk.sh TELVARA-PROGRAM TELVARA-BOOK-TOOL WORK-FOLDER
# The work folder is emptied first and keeps the screenshots (*.png) and logs of the last run.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 3 ] || { echo "usage: with-mail-servers.sh -- $0 TELVARA-PROGRAM TELVARA-BOOK-TOOL WORK-FOLDER" >&2; exit 2; }
program=$(realpath "$1")
book_tool=$(realpath "$2")
work=$3
if [ -z "${MAIL_HOST:-}" ] || [ -z "${TELVARA_MAIL_LIB:-}" ]; then
    echo "keyboard-walk: run it inside tests/mail/with-mail-servers.sh" >&2
    exit 2
fi

python=/usr/bin/python3
a11y_launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb openbox xdotool xprop xwininfo import dbus-run-session "$python" "$a11y_launcher"; do
    command -v "$tool" >/dev/null || { echo "keyboard-walk: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done
"$python" -c 'import pyatspi' 2>/dev/null ||
    { echo "keyboard-walk: pyatspi is missing for $python (scripts/install-deps installs python3-pyatspi)"; exit 1; }

# A session bus of the walk's own: the accessibility bus is found through it, and nothing of the machine's is used.
if [ -z "${TELVARA_WALK_BUS:-}" ]; then
    TELVARA_WALK_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

rm -rf "$work"
mkdir -p "$work"/{prog,home,config,data,cache,run}
chmod 700 "$work/run"
work=$(cd "$work" && pwd)
# The program's folder: the program and the assets the build puts beside it.
shopt -s nullglob
assets=$(dirname "$program")
cp "$program" "$assets"/*.jpg "$assets"/*.wav "$assets"/*.cls "$assets"/*.hlp "$work/prog/"
shopt -u nullglob
prog=$work/prog

# Nothing of the user's: a home, configuration, runtime folder (so the single-instance guard is private); no sound.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run PULSE_SERVER=unix:$work/run/no-sound-server QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY SESSION_MANAGER

# Not a first start: the marker is there, so no first-use note.
mkdir -p "$XDG_CONFIG_HOME/Telvara"
echo "Telvara has been started here." >"$XDG_CONFIG_HOME/Telvara/started"

# The settings file of a person whose mail goes to the private servers: POP3 and SMTP in clear text on their ports.
# The passwords are kept with each byte lowered by 7.
stored_password=$(printf '%s' "$MAIL_PASSWORD" | "$python" -c \
    'import sys; sys.stdout.write("".join(chr(ord(c) - 7) for c in sys.stdin.read()))')
{
    printf '[Settings]\r\n'
    printf 'Sound= 0\r\nCOM Port=1\r\nDialing prefix=\r\n'
    printf 'SMTP Server=%s\r\nE-Mail address=%s@%s\r\n' "$MAIL_HOST" "$MAIL_USER" "$MAIL_DOMAIN"
    printf 'POP Server=%s\r\nUsername=%s\r\nPassword=%s\r\n' "$MAIL_HOST" "$MAIL_USER" "$stored_password"
    printf 'Measurement system=0\r\nVoice=0\r\nModem delay=0\r\n'
    printf 'SMTP Port=%s\r\nSMTP Security=none\r\nSMTP Username=\r\nSMTP Password=\r\n' "$SMTP_PORT"
    printf 'POP Port=%s\r\nPOP Security=none\r\n' "$POP3_PORT"
} >"$prog/Telvara.ini"

source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
xvfb="" wm="" a11y="" app=""
cleanup() {
    # shellcheck disable=SC2086 # the empty ones drop out
    stop_all $app $wm $a11y $xvfb
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fatal() {
    echo "keyboard-walk: FAILED - $1"
    echo "keyboard-walk: logs are in $work"
    exit 1
}
now_ms() { date +%s%3N; }
# poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or the time is up.
poll() {
    local until=$(($(now_ms) + $1 * 1000))
    shift
    until "$@"; do
        [ "$(now_ms)" -lt "$until" ] || return 1
        sleep 0.1
    done
}

# --- The desktop: the first free display from :90, openbox, the accessibility bus ----------------------------------
for number in $(seq 90 129); do
    [ -e "/tmp/.X$number-lock" ] && continue
    rm -f "$work/display"
    Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    poll 10 sh -c "test -s '$work/display' || ! kill -0 $xvfb 2>/dev/null"
    [ -s "$work/display" ] && break
    wait "$xvfb" 2>/dev/null
    xvfb=""
done
[ -n "$xvfb" ] || fatal "no X server could be started on :90 to :129 ($(cat "$work/xvfb.log"))"
export DISPLAY=:$(head -n1 "$work/display")
poll 10 xwininfo -root >/dev/null || fatal "the X server on $DISPLAY does not answer"

openbox >"$work/openbox.log" 2>&1 &
wm=$!
poll 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fatal "openbox did not start on $DISPLAY ($(cat "$work/openbox.log"))"

"$a11y_launcher" --launch-immediately >"$work/a11y.log" 2>&1 &
a11y=$!
a11y_bus() {
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null |
        grep -q 'string "unix:'
}
poll 10 a11y_bus || fatal "the accessibility bus did not start ($(cat "$work/a11y.log"))"

# --- The program and the walk ---------------------------------------------------------------------------------------
(cd "$prog" && exec ./telvara) >"$work/telvara.log" 2>&1 &
app=$!
"$python" "$here/keyboard_walk.py" --pid "$app" --prog "$prog" --work "$work" --book-tool "$book_tool"
status=$?
if [ $status -ne 0 ] && [ -s "$work/telvara.log" ]; then
    echo "keyboard-walk: the program's output (repeated lines counted):"
    uniq -c "$work/telvara.log" | tail -n 20
fi
echo "keyboard-walk: screenshots and logs are in $work"
exit $status
