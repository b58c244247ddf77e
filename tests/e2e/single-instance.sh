#!/usr/bin/env bash
# One running copy per user, with real processes (no display needed: the offscreen platform):
#   - a second copy, from the same folder or from another folder holding a program file of the same name, ends
#     at once with exit code 0 and touches none of the first copy's files, writes no settings of its own, and
#     leaves the first copy running;
#   - after the first copy was killed (SIGKILL or SIGTERM, its lock left behind) the next start runs normally;
#   - a first copy that never answers (stopped with SIGSTOP, or a plain process holding the lock with no server)
#     still lets the second copy end.
# usage: single-instance.sh TELVARA-PROGRAM WORK-FOLDER
set -uo pipefail

program=$1
work=$2
rm -rf "$work"
mkdir -p "$work"/{a,b,run,config,home,config2,home2}
chmod 700 "$work/run"
shopt -s nullglob
assets=$(dirname "$program")
for dir in a b; do cp "$program" "$assets"/*.jpg "$assets"/*.wav "$assets"/*.cls "$assets"/*.hlp "$work/$dir/"; done
shopt -u nullglob

export XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
lock=$work/run/telvara.lock
socket=$work/run/telvara.socket

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null; kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "single-instance: ok - $what"; else
        echo "single-instance: FAILED - $what"
        failures=$((failures + 1))
    fi
}
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
# Starts a copy of the program from FOLDER with the first user's settings folders; sets $app.
start() {
    (cd "$1" && HOME=$work/home XDG_CONFIG_HOME=$work/config exec ./telvara) >>"$work/first.log" 2>&1 &
    app=$!
    pids+=("$app")
}
# Waits until the copy $app holds the lock and listens.
serving() {
    local _
    for _ in $(seq 100); do
        [ "$(head -n1 "$lock" 2>/dev/null)" = "$app" ] && [ -S "$socket" ] && return 0
        running "$app" || return 1
        sleep 0.1
    done
    return 1
}
# Everything in the work folder but the second copy's own folders: names, sizes, times and contents.
snapshot() {
    (cd "$work" && find a b run config home -printf '%p %y %s %T@\n' | sort &&
        find a b run config home -type f -exec md5sum {} + | sort)
}
# Runs a second copy from FOLDER with settings folders of its own; it must end with code 0 well within the time
# limit (which only catches a hang: the copy itself gives up on the first after one second).
second_ends() {
    local code
    (cd "$1" && HOME=$work/home2 XDG_CONFIG_HOME=$work/config2 exec timeout -s KILL 5 ./telvara) \
        >"$work/second.log" 2>&1
    code=$?
    [ "$code" -eq 0 ] || { echo "single-instance: the second copy ended with $code: $(cat "$work/second.log")"; return 1; }
}
nothing_of_its_own() { [ -z "$(find "$work/config2" "$work/home2" -mindepth 1)" ]; }
still_running() { sleep "${1:-0}"; running "$app"; }

# --- A first copy and second copies --------------------------------------------------------------------------------
start "$work/a"
serving || { echo "single-instance: FAILED - the first copy does not hold the lock ($(cat "$work/first.log"))"; exit 1; }
first=$app
before=$(snapshot)
check "a second copy from the same folder ends with code 0" second_ends "$work/a"
check "a second copy from another folder with the same program file name ends with code 0" second_ends "$work/b"
check "the second copies touch none of the first copy's files" test "$(snapshot)" = "$before"
check "the second copies write no settings of their own" nothing_of_its_own
check "the first copy keeps running" still_running

# A first copy that is stopped takes no request; the second still ends, and the first runs on once continued.
kill -STOP "$first"
check "a second copy ends while the first copy never answers" second_ends "$work/b"
kill -CONT "$first"
check "the stopped first copy runs on" still_running 0.5

# --- After the first copy was killed -------------------------------------------------------------------------------
for signal in KILL TERM; do
    kill -"$signal" "$app"
    wait "$app" 2>/dev/null
    check "the lock of a copy ended by SIG$signal is left behind" test -s "$lock"
    start "$work/b"
    check "a start after SIG$signal takes the lock over" serving
    check "the start after SIG$signal runs on" still_running 2
    check "a second copy after that start ends with code 0" second_ends "$work/a"
done
kill -KILL "$app"
wait "$app" 2>/dev/null

# --- A plain process holding the lock, with no server ----------------------------------------------------------------
# The lock names a running process under its own program name (what the lock's stale check compares), so it is
# not stale; there is no server to take the request.
sleep 30 &
holder=$!
pids+=("$holder")
{ echo "$holder"; echo sleep; tail -n +3 "$lock"; } >"$lock.new" && mv "$lock.new" "$lock"
rm -f "$socket"
check "a second copy ends when the copy holding the lock has no server" second_ends "$work/a"
check "the held lock is kept" test "$(head -n1 "$lock")" = "$holder"
check "and no server appears" test ! -e "$socket"

if [ "$failures" -gt 0 ]; then
    echo "single-instance: $failures check(s) failed; logs are in $work"
    exit 1
fi
echo "single-instance: all checks passed"
