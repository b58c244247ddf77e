#!/usr/bin/env bash
# Installing on the desktop and uninstalling again, into a temporary prefix whose path holds a blank and a "$":
#   - the program folder, the launcher on the PATH, the desktop entry, the AppStream description and the icons
#     (SVG and every PNG size, each of its own size) are where the desktop looks for them;
#   - desktop-file-validate and appstreamcli validate accept the entry and the description, and the entry's Exec
#     names the installed launcher;
#   - the installed program starts from the launcher on the PATH, and a second start reaches it;
#   - installing again over a used folder keeps the user's files; uninstalling removes everything install put
#     there and nothing of the user's, and a second uninstall changes nothing.
# usage: install.sh DESKTOP-INSTALL-SCRIPT PROGRAM-FOLDER WORK-FOLDER
set -uo pipefail

script=$1
from=$2
work=$3
for tool in desktop-file-validate appstreamcli identify; do
    command -v "$tool" >/dev/null || { echo "install: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"/{home,config,run}
chmod 700 "$work/run"
prefix="$work/my \$prefix"
folder=$prefix/lib/telvara
id=com.vantrel.Telvara

failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "install: ok - $what"; else
        echo "install: FAILED - $what"
        failures=$((failures + 1))
    fi
}
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
app=""
cleanup() { [ -z "$app" ] || { kill -9 "$app" 2>/dev/null; wait "$app" 2>/dev/null; }; }
trap cleanup EXIT

# --- Install -------------------------------------------------------------------------------------------------------
"$script" install "$prefix" "$from" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

everything_in_place() {
    local f size got
    for f in telvara Help.hlp intro.jpg logo.jpg default.wav sdtv2.cls sd0m.cls sd9w.cls; do
        [ -f "$folder/$f" ] || { echo "missing $folder/$f"; return 1; }
    done
    [ -x "$folder/telvara" ] && [ -x "$prefix/bin/telvara" ] || { echo "the program can't be run"; return 1; }
    [ "$(readlink -f "$prefix/bin/telvara")" = "$(readlink -f "$folder/telvara")" ] || return 1
    [ -f "$prefix/share/applications/$id.desktop" ] && [ -f "$prefix/share/metainfo/$id.metainfo.xml" ] || return 1
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || return 1
    for size in 16 22 24 32 48 64 128 256; do
        got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png" 2>/dev/null)
        [ "$got" = "${size}x${size}" ] || { echo "the ${size}px icon is $got"; return 1; }
    done
}
check "the program, its assets, the launcher, the entry, the description and the icons are in place" \
    everything_in_place
entry=$prefix/share/applications/$id.desktop
check "desktop-file-validate accepts the entry" desktop-file-validate "$entry"
check "appstreamcli accepts the description" appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
icon_named() { grep -qx "Icon=$id" "$entry"; }
check "the entry names the installed icon" icon_named
# Exec holds the launcher's path quoted, with "$" escaped as the desktop entry rules ask, and the link to open.
exec_quoted() { grep -qxF "Exec=\"${prefix//\$/\\\\\$}/bin/telvara\" %u" "$entry"; }
check "the entry starts the installed launcher" exec_quoted
no_build_data() { [ ! -e "$folder/Telvara.dat" ] && [ ! -e "$folder/Telvara.ini" ]; }
check "no file of a run in the build folder is installed" no_build_data

# --- The installed program starts ----------------------------------------------------------------------------------
# By name, from the PATH, with a private home and runtime folder, on the offscreen platform.
# (A function, so run in the background it is its own process and $! is the program's.)
run_telvara() {
    cd "$work/home" && PATH="$prefix/bin:$PATH" HOME=$work/home XDG_CONFIG_HOME=$work/config \
        XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen exec "$@" telvara
}
run_telvara >"$work/telvara.log" 2>&1 &
app=$!
serving() {
    local _
    for _ in $(seq 150); do
        [ "$(head -n1 "$work/run/telvara.lock" 2>/dev/null)" = "$app" ] && [ -S "$work/run/telvara.socket" ] && return 0
        running "$app" || return 1
        sleep 0.1
    done
    return 1
}
check "the installed program starts from the launcher on the PATH" serving
# A second start answers through the first copy's event loop: the program is up, not only loaded.
second_ends() { (run_telvara timeout -s KILL 10) >"$work/second.log" 2>&1; }
check "a second start reaches the running program and ends" second_ends
check "the first copy runs on" running "$app"
kill "$app" 2>/dev/null
for _ in $(seq 50); do running "$app" || break; sleep 0.1; done
kill -9 "$app" 2>/dev/null
wait "$app" 2>/dev/null
app=""

# --- The user's files survive ---------------------------------------------------------------------------------------
printf 'book' >"$folder/Telvara.dat"
printf 'settings' >"$folder/Telvara.ini"
printf 'notes' >"$folder/Data.pnb"
printf 'old' >"$folder/Telvara.dat.1.damaged"
user_files() { (cd "$folder" && cat Telvara.dat Telvara.ini Data.pnb Telvara.dat.1.damaged) 2>/dev/null; }
"$script" install "$prefix" "$from" >>"$work/install.log" 2>&1
check "installing again keeps the user's files" test "$(user_files)" = "booksettingsnotesold"

"$script" uninstall "$prefix" >"$work/uninstall.log" 2>&1
only_user_files() {
    local left
    left=$(cd "$prefix" && find . \( -type f -o -type l \) | sort | tr '\n' ' ')
    [ "$left" = "./lib/telvara/Data.pnb ./lib/telvara/Telvara.dat ./lib/telvara/Telvara.dat.1.damaged ./lib/telvara/Telvara.ini " ] ||
        { echo "left behind: $left"; return 1; }
}
check "uninstall removes everything install put there and none of the user's files" only_user_files
check "the user's files are unchanged" test "$(user_files)" = "booksettingsnotesold"
"$script" uninstall "$prefix" >>"$work/uninstall.log" 2>&1
check "a second uninstall changes nothing" only_user_files

[ "$failures" -eq 0 ] || { echo "install: $failures check(s) failed; logs are in $work"; exit 1; }
