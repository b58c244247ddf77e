# What the desktop tests share about the processes they start: source "$(dirname "${BASH_SOURCE[0]}")/processes.sh".

# running PID: whether the process runs (a child that has ended stays a zombie until it is waited for).
running() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state:0:1}" != Z ]
}

# stop_all PID...: asks each process to end, gives each up to 5 s, then kills what is left and reaps them all.
stop_all() {
    local pid
    for pid in "$@"; do kill "$pid" 2>/dev/null; done
    for pid in "$@"; do
        for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
}
