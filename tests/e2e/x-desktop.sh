# The desktop tests' shared part, sourced: a private X server (Xvfb) with openbox, the checks' bookkeeping, and the
# program's windows as X sees them. The sourcing script sets `work` (screenshots and logs), `app` (the program's
# process, or empty) and `test_name` (its own name in messages), and defines nothing of this file's names itself.
# shellcheck shell=bash
failures=()
now_ms() { date +%s%3N; }
shot() { import -window root "$work/$1.png" 2>/dev/null; }
fatal() {
    echo "$test_name: FAILED - $1"
    shot failure
    [ ! -s "$work/telvara.log" ] || { echo "$test_name: the program's output:"; tail -n 20 "$work/telvara.log"; }
    echo "$test_name: screenshots and logs are in $work"
    exit 1
}
# check WHAT COMMAND...: one check of the list; a failure is counted and the run goes on.
check() {
    local what=$1
    shift
    if "$@"; then
        echo "$test_name: ok - $what"
    else
        echo "$test_name: FAILED - $what"
        failures+=("$what")
        shot "failed-${#failures[@]}"
        return 1
    fi
}
# poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds (printing its output) or the time is up;
# gives up at once when the program had ended before a try.
poll() {
    local until=$(($(now_ms) + $1 * 1000)) out over
    shift
    while :; do
        over=false
        [ -z "$app" ] || running "$app" || over=true
        if out=$("$@"); then
            [ -z "$out" ] || echo "$out"
            return 0
        fi
        ! $over || return 1
        [ "$(now_ms)" -lt "$until" ] || return 1
        sleep 0.1
    done
}

# --- The desktop -------------------------------------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
poll 10 test -s "$work/display" || fatal "the X server did not start ($(cat "$work/xvfb.log"))"
export DISPLAY=:$(head -n1 "$work/display")
poll 10 xwininfo -root >/dev/null || fatal "the X server on $DISPLAY does not answer ($(cat "$work/xvfb.log"))"
root=$(xwininfo -root | awk '/Window id:/ {print $4}')

openbox >"$work/openbox.log" 2>&1 &
wm=$!
poll 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fatal "openbox did not start on $DISPLAY ($(cat "$work/openbox.log"))"

# --- Windows as X sees them ----------------------------------------------------------------------------------------
prop() { xprop -id "$1" "$2" 2>/dev/null; }
# Every client window, bottom to top as the window manager stacks them.
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*'; }
# The program's own client windows, bottom to top.
ours() {
    local w
    for w in $(stacking); do prop "$w" _NET_WM_PID | grep -q "= $app\$" && echo "$w"; done
}
title() { prop "$1" _NET_WM_NAME | sed -n 's/^[^=]*= "\(.*\)"$/\1/p'; }
is_box() { prop "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL; }
is_intro() { prop "$1" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_SPLASH; }
exists() { xwininfo -id "$1" >/dev/null 2>&1; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
gone() { ! viewable "$1"; }
# x y width height of a window on the screen.
geometry() {
    xwininfo -id "$1" 2>/dev/null |
        awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2}
             END {if (w == "") exit 1; print x, y, w, h}'
}
# The top-level window that holds a client: the window manager's frame around it.
frame_of() {
    local w=$1 parent
    while parent=$(xwininfo -id "$w" -children 2>/dev/null | awk '/Parent window id:/ {print $4}') &&
        [ -n "$parent" ] && [ "$parent" != "$root" ]; do
        w=$parent
    done
    echo "$w"
}
# Whether a window is on top where it is on the screen, as a person sees it: looking down from the top of the
# X server's stacking, the first shown window that overlaps it is its own frame; and the window manager stacks it
# last of all its clients.
on_top() {
    local frame fx fy fw fh id x y w h
    [ "$(stacking | tail -n1)" = "$1" ] || return 1
    frame=$(frame_of "$1")
    read -r fx fy fw fh < <(geometry "$frame") || return 1
    # xwininfo lists the root's children from the top of the stacking down.
    for id in $(xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'); do
        viewable "$id" || continue
        read -r x y w h < <(geometry "$id") || continue
        [ $((x < fx + fw && fx < x + w && y < fy + fh && fy < y + h)) -eq 1 ] || continue
        [ "$id" = "$frame" ]
        return
    done
    return 1
}
seen=" "
# A message box of the program not met before, on the screen.
new_box() {
    local w
    for w in $(ours); do
        case $seen in *" $w "*) continue ;; esac
        is_box "$w" && viewable "$w" && { echo "$w"; return 0; }
    done
    return 1
}
# The intro: the program's splash window, shown or not, anywhere in the X server's window tree.
intro_window() {
    local w
    for w in $(xwininfo -root -tree | awk '$1 ~ /^0x/ {print $1}'); do
        prop "$w" _NET_WM_PID | grep -q "= $app\$" && is_intro "$w" && { echo "$w"; return 0; }
    done
    return 1
}
intro_or_box() { intro_window || new_box; }
main_window() {
    local w
    for w in $(ours); do
        ! is_box "$w" && ! is_intro "$w" && [ "$(title "$w")" = "Telvara 1.0" ] && viewable "$w" &&
            { echo "$w"; return 0; }
    done
    return 1
}
window_titled() {
    local w
    for w in $(ours); do [ "$(title "$w")" = "$1" ] && viewable "$w" && { echo "$w"; return 0; }; done
    return 1
}
# A message box that appears next: it must be the topmost window, and closes with KEY.
answer_box() {
    local what=$1 name=$2 key=$3 expected_title=$4 box
    box=$(poll 20 new_box) || fatal "$what did not appear"
    seen+="$box "
    # The window manager restacks a moment after a window is mapped: give it a second to settle.
    check "$what is the topmost window" poll 2 on_top "$box"
    [ -z "$expected_title" ] || check "$what is titled \"$expected_title\"" test "$(title "$box")" = "$expected_title"
    shot "$name"
    xdotool key "$key"
    poll 10 gone "$box" || fatal "$what did not close on $key"
}
