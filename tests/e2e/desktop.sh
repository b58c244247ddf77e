#!/usr/bin/env bash
# The program as a person meets it on a desktop: a private X server (Xvfb) with openbox as window manager, a fresh
# program folder with no settings and no contacts, and a first start for a user with an empty home. Checks at the
# X level, through the window manager's stacking and the X server's own window tree:
#   - each start-up note is the topmost window while it is up (not covered by the intro);
#   - the intro window no longer exists once the main window is up;
#   - clicks on the &New button and in the middle of the main window reach the controls there, and typed keys
#     reach the boxes (the contact file grows by one record holding what was typed);
#   - the Delete question appears above the main window;
#   - with no sound output, the settings window's Test says so once, above the settings window;
#   - a second start ends at once and brings the minimized main window back to the front;
#   - closing the main window ends the program and writes the settings file.
# usage: desktop.sh TELVARA-PROGRAM TELVARA-BOOK-TOOL WORK-FOLDER
# The work folder is emptied first and keeps the screenshots (*.png) and logs of the last run.
set -uo pipefail

program=$1
book_tool=$2
work=$3
for tool in Xvfb openbox xdotool xprop xwininfo import; do
    command -v "$tool" >/dev/null || { echo "desktop: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"/{prog,home,config,data,cache,run}
chmod 700 "$work/run"
# The program's folder: the program and the assets the build puts beside it, and nothing a run left there.
shopt -s nullglob
assets=$(dirname "$program")
cp "$program" "$assets"/*.jpg "$assets"/*.wav "$assets"/*.cls "$assets"/*.hlp "$work/prog/"
shopt -u nullglob
prog=$work/prog
dat=$prog/Telvara.dat

# Nothing of the user's: a home, configuration (so the first-start marker is missing), runtime folder (so the
# single-instance guard is private) and no desktop bus. The sound server's address leads nowhere: no sound output.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run PULSE_SERVER=unix:$work/run/no-sound-server QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER

source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
xvfb="" wm="" app=""
cleanup() {
    # shellcheck disable=SC2086 # the empty ones drop out
    stop_all $app $wm $xvfb
}
trap cleanup EXIT
trap 'exit 1' INT TERM

test_name=desktop
source "$(dirname "${BASH_SOURCE[0]}")/x-desktop.sh"
intro_gone() {
    [ -z "$intro" ] || ! exists "$intro" || return 1
    ! intro_window >/dev/null
}
# Clicks at a point of the main window, given from the top left of its controls' area.
main_x=0 main_y=0
click_main() {
    xdotool mousemove --sync $((main_x + $1)) $((main_y + $2)) click 1
    sleep 0.3
}
file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
size_is() { [ "$(file_size "$1")" -eq "$2" ]; }

# --- Start: the intro and the start-up notes -----------------------------------------------------------------------
(cd "$prog" && exec ./telvara) >"$work/telvara.log" 2>&1 &
app=$!
poll 30 intro_or_box >/dev/null || fatal "neither the intro window nor a box appeared"
started=$(now_ms) # the intro's 3000 ms began a moment before this
intro=$(intro_window) && echo "desktop: the intro is window $intro"

answer_box "the first-use note" 1-first-use-note Return ""
answer_box "the note that a new settings file is made" 2-settings-note Return ""

main=$(poll 20 main_window) || fatal "the main window did not appear"
no_new_box() { ! poll "$1" new_box >/dev/null; }
check "no other box appears while the program starts" no_new_box 1
check "the intro window no longer exists once the main window is up" poll 5 intro_gone
shot 3-main-window

# --- Clicks and keys reach the main window's controls --------------------------------------------------------------
# The main window's controls sit at fixed places on an area 449 x 298 below the menu bar (the status bar at its
# foot), centred across the window when the status bar makes the window wider.
read -r x y w h < <(geometry "$main")
main_x=$((x + (w - 449) / 2)) main_y=$((y + h - 298))
# The main window ignores the mouse and the keyboard until 3000 ms after the intro appeared.
while [ "$(now_ms)" -lt $((started + 4000)) ]; do sleep 0.1; done
before=$(file_size "$dat")
click_main $((308 + 8 + 29)) $((25 + 61 + 12)) # &New, in the Controls group
xdotool type --delay 40 "Zed"                  # into Last Name, where New puts the cursor
click_main 224 $((25 + 95 + 10))               # the E-Mail box, across the middle of the window
xdotool type --delay 40 "zed@example.org"
xdotool key alt+s # &Save
check "clicks on &New and in the middle of the main window, and the keys typed, reach the controls" \
    poll 5 size_is "$dat" $((before + 2060))
listed() { [ "$("$book_tool" list "$dat" 2>&1)" = "$(printf '1\tZed\t\t\t\t\t\tzed@example.org\t')" ]; }
check "the contact file holds what was typed into Last Name and E-Mail" listed
shot 4-new-contact

# --- The Delete question ---------------------------------------------------------------------------------------------
click_main $((308 + 72 + 29)) $((25 + 100 + 12)) # &Delete
answer_box "the Delete question" 5-delete-question Escape "Confirm"
check "answering No to the Delete question keeps the contact" listed

# --- No sound output -------------------------------------------------------------------------------------------------
xdotool key alt+o # Options
sleep 0.5
xdotool key Return # Telvara Settings, the menu's first item
settings=$(poll 10 window_titled Settings) || fatal "the settings window did not open"
sleep 0.3
xdotool key alt+t # &Test, with no sound output
answer_box "the note that there is no sound output" 6-no-sound-note Return "Warning"
xdotool key alt+t
check "the note that there is no sound output comes once" no_new_box 2
xdotool key alt+c # &Close
poll 5 gone "$settings" || fatal "the settings window did not close"

# --- A second start -----------------------------------------------------------------------------------------------
# Started again while it runs, the program brings its minimized main window back to the front and ends at once.
xdotool windowminimize --sync "$main"
poll 5 gone "$main" >/dev/null || echo "desktop: the main window did not minimize"
second_start() { (cd "$prog" && exec timeout -s KILL 10 ./telvara) >"$work/second.log" 2>&1; }
check "a second start ends with code 0" second_start
check "the second start restores the main window" poll 5 viewable "$main"
check "the restored main window is the topmost window" poll 2 on_top "$main"

# --- The end -------------------------------------------------------------------------------------------------------
xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4
ended() { ! running "$app"; }
check "closing the main window ends the program" poll 20 ended ||
    echo "desktop: the program's windows at the end: $(for w in $(ours); do printf '%s "%s" ' "$w" "$(title "$w")"; done)"
check "the settings file is written at the end" test -s "$prog/Telvara.ini"

echo "desktop: screenshots and logs are in $work"
if [ ${#failures[@]} -gt 0 ]; then
    echo "desktop: ${#failures[@]} check(s) failed"
    exit 1
fi
echo "desktop: all checks passed"
