#!/usr/bin/env bash
# Telvara as a member of the desktop: installed by CMake, opening the links the desktop hands it, and keeping the
# user's files in the data folder when its own folder is not theirs to write. On a private X server with openbox,
# with a private XDG tree and a modem on a pseudo-terminal:
#   - `DESTDIR=STAGE cmake --install` puts the same files under STAGE/usr as the README's install (make install) puts
#     under its prefix, the same byte for byte but the desktop entry's program path;
#   - started from a read-only program folder with a mailto: link and none running, the program shows its start-up
#     notes, then opens the compose window for the link's address; it keeps its files in $XDG_DATA_HOME/Telvara,
#     made private (0700), and writes nothing beside itself;
#   - `xdg-open tel:...` through the installed desktop entry makes the running copy ask its dial question for the
#     number and dial it on the modem; `xdg-open mailto:...` opens its compose window for the link's address;
#   - a malformed link is refused in a box, and nothing else happens.
# usage: links.sh BUILD-FOLDER DESKTOP-INSTALL-SCRIPT WORK-FOLDER
# The work folder is emptied first and keeps the screenshots (*.png) and logs of the last run.
set -uo pipefail

build=$1
script=$2
work=$3
for tool in Xvfb openbox xdotool xprop xwininfo import xdg-open xdg-mime python3; do
    command -v "$tool" >/dev/null || { echo "links: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

[ ! -d "$work" ] || chmod -R u+w "$work" # the last run's read-only program folder
rm -rf "$work"
mkdir -p "$work"/{home,config,data,cache,run,apps}
chmod 700 "$work/run"
prefix=$work/prefix # xdg-open splits an Exec line at blanks: a path without any
stage=$work/stage
id=com.vantrel.Telvara
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run PULSE_SERVER=unix:$work/run/no-sound-server QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER XDG_CURRENT_DESKTOP DESKTOP_SESSION BROWSER
# The desktop's link tools see only the installed entry: no handlers of the system's (the window manager keeps the
# system's folders for its themes).
private_xdg() { XDG_DATA_DIRS=$prefix/share XDG_CONFIG_DIRS=$work/config "$@"; }

source "$here/processes.sh"
xvfb="" wm="" app="" modem=""
cleanup() {
    # shellcheck disable=SC2086 # the empty ones drop out
    stop_all $app $modem $wm $xvfb
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- The install, as a person and as a package make it --------------------------------------------------------------
"$script" install "$prefix" "$build/bin" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/stage.log" 2>&1 || { cat "$work/stage.log"; exit 1; }
listing() { (cd "$1" && find . \( -type f -o -type l \) ! -name .installed | sort); }
same_files() { diff <(listing "$prefix") <(listing "$stage/usr"); }
same_contents() {
    local f
    while IFS= read -r f; do
        case $f in ./share/applications/*) continue ;; esac
        if [ -L "$prefix/$f" ]; then
            [ "$(readlink "$prefix/$f")" = "$(readlink "$stage/usr/$f")" ] || { echo "$f links elsewhere"; return 1; }
        else
            cmp -s "$prefix/$f" "$stage/usr/$f" || { echo "$f differs"; return 1; }
        fi
    done < <(listing "$prefix")
    # The entries differ in the program's path alone.
    diff <(sed "s|$prefix|/usr|g" "$prefix/share/applications/$id.desktop") "$stage/usr/share/applications/$id.desktop"
}
entry_ok() { grep -qx "Exec=/usr/bin/telvara %u" "$stage/usr/share/applications/$id.desktop"; }

# --- The desktop ---------------------------------------------------------------------------------------------------
test_name=links
source "$here/x-desktop.sh"
check "the staged package holds the same files as the install" same_files
check "the staged package's files are the install's, byte for byte but the entry's program path" same_contents
check "the staged entry starts /usr/bin/telvara with the link" entry_ok

# The person's choice of Telvara for the links, as the desktop's settings make it.
private_xdg xdg-mime default "$id.desktop" x-scheme-handler/tel x-scheme-handler/callto x-scheme-handler/mailto
chosen() { [ "$(private_xdg xdg-mime query default x-scheme-handler/tel)" = "$id.desktop" ]; }
check "the installed entry is the handler of tel: links" chosen

# The modem.
python3 "$here/pty-modem.py" "$work/modem-path" "$work/modem.log" &
modem=$!
poll 10 test -s "$work/modem-path" >/dev/null || fatal "the modem on a pseudo-terminal did not start"
export TELVARA_MODEM=$(cat "$work/modem-path")

# --- A copy started with a link, from a read-only program folder ---------------------------------------------------
# The package's program folder can't be written: a read-only mount where the test runs as root (who may write
# anywhere else), its permissions otherwise.
programs=$stage/usr/lib/telvara
chmod -R a-w "$stage"
readonly_mount=false
if [ "$(id -u)" -ne 0 ]; then
    readonly_mount=true
elif unshare -rm true 2>/dev/null; then
    readonly_mount=true
fi
run_readonly() {
    if [ "$(id -u)" -eq 0 ] && $readonly_mount; then
        exec unshare -rm sh -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1" && shift && exec "$@"' \
            sh "$programs" "$@"
    fi
    exec "$@"
}
before=$(ls -la "$programs")
(cd "$work/home" && run_readonly "$stage/usr/bin/telvara" "mailto:ann@example.org?cc=bo@example.org&subject=From%20a%20link&body=Hello%20Ann%2C%0D%0Asee%20you%20soon.") \
    >"$work/telvara.log" 2>&1 &
app=$!
answer_box "the first-use note" 1-first-use-note Return ""
answer_box "the note that a new settings file is made" 2-settings-note Return ""
main=$(poll 20 main_window) || fatal "the main window did not appear"
compose=$(poll 15 window_titled "E-mail to ann@example.org") || fatal "the link's compose window did not open"
check "the compose window opens for the link once the main window is up" poll 2 on_top "$compose"
sleep 0.5
shot 3-compose-from-link
xdotool windowactivate --sync "$compose" key --clearmodifiers Escape
sleep 0.3
xdotool windowclose "$compose" 2>/dev/null || true
poll 5 gone "$compose" >/dev/null || echo "links: the compose window stays open"

# --- Links through xdg-open, to the running copy ---------------------------------------------------------------------
private_xdg xdg-open "tel:+1-555-0100;ext=7" >"$work/xdg-open-tel.log" 2>&1 || echo "links: xdg-open tel: ended with $?"
question=$(poll 15 new_box) || fatal "the dial question did not appear"
seen+="$question "
check "the dial question is the topmost window" poll 2 on_top "$question"
shot 4-dial-question
xdotool key --clearmodifiers alt+y
dialed() { grep -q '^ATD.*+15550100;' "$work/modem.log" 2>/dev/null; }
check "the running copy dials the link's number on the modem" poll 15 dialed
shot 5-dialing
call=$(poll 10 window_titled "Telvara call") && { xdotool windowclose "$call" 2>/dev/null || true; }

private_xdg xdg-open "mailto:cy@example.org?subject=Second" >"$work/xdg-open-mail.log" 2>&1 || echo "links: xdg-open mailto: ended with $?"
check "xdg-open mailto: opens the running copy's compose window for the link" \
    poll 15 window_titled "E-mail to cy@example.org"
shot 6-compose-from-xdg-open

# --- A malformed link ------------------------------------------------------------------------------------------------
lines=$(wc -l <"$work/modem.log")
"$prefix/bin/telvara" 'tel:555%0D%0AATH' >"$work/malformed.log" 2>&1
answer_box "the note that the link can't be used" 7-malformed-link Return ""
check "a malformed link sends nothing to the modem" test "$(wc -l <"$work/modem.log")" -eq "$lines"
no_new_box() { ! poll 2 new_box >/dev/null; }
check "a malformed link opens nothing" no_new_box

# --- The user's files ------------------------------------------------------------------------------------------------
for w in $(ours); do [ "$w" = "$main" ] || xdotool windowclose "$w" 2>/dev/null; done
xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4
ended() { ! running "$app"; }
check "closing the main window ends the program" poll 20 ended
folder=$XDG_DATA_HOME/Telvara
in_data_folder() { [ -f "$folder/Telvara.dat" ] && [ -f "$folder/Data.pnb" ] && [ -s "$folder/Telvara.ini" ]; }
if $readonly_mount; then
    check "the data folder is made private to the user" test "$(stat -c %a "$folder" 2>/dev/null)" = 700
    check "the contact book, the notes and the settings are in the data folder" in_data_folder
    check "nothing is written beside the program" test "$before" = "$(ls -la "$programs")"
else
    echo "links: skipped - the data folder of a read-only program folder (root here, and no read-only mount)"
fi

echo "links: screenshots and logs are in $work"
if [ ${#failures[@]} -gt 0 ]; then
    echo "links: ${#failures[@]} check(s) failed"
    exit 1
fi
echo "links: all checks passed"
