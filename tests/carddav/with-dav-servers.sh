#!/usr/bin/env bash
# Runs a command beside two private contacts servers on 127.0.0.1, each on a free port of its own, in a temporary
# folder that is removed afterwards with the servers stopped; the command's exit code is this script's.
#   Radicale with a password file (user alice, password secret), its address book at /alice/contacts/
#   the same Radicale data served over TLS with a self-signed certificate nobody trusts
#   Xandikos (no login of its own), its address book at /user/contacts/addressbook/
#
# usage: with-dav-servers.sh -- COMMAND [ARGS...]
#
# The command runs with:
#   RADICALE_URL=http://127.0.0.1:PORT/   DAV_USER=alice  DAV_PASSWORD=secret
#   RADICALE_BOOK=http://127.0.0.1:PORT/alice/contacts/
#   RADICALE_TLS_URL=https://127.0.0.1:PORT/   (self-signed: a client must refuse it)
#   XANDIKOS_URL=http://127.0.0.1:PORT/   XANDIKOS_BOOK=http://127.0.0.1:PORT/user/contacts/addressbook/
#   DAV_LOGS=DIR                          the servers' logs
#
# Exits 77 (skipped) when a server is not installed (scripts/install-deps installs them).
set -uo pipefail

skip() {
    echo "with-dav-servers: skipped: $*" >&2
    exit 77
}
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 -- COMMAND [ARGS...]" >&2; exit 2; }

for tool in radicale xandikos openssl curl python3; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps installs the Debian packages radicale and xandikos)"
done

# In memory where there is room for it (/dev/shm): the servers sync every file they write, which on a busy disk
# makes them slow enough to stretch the tests by minutes.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/telvara-dav.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/logs" "$work/radicale" "$work/xandikos" "$work/tls"

# A port nobody listens on now (the system's choice for a socket closed at once).
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
# Waits until something answers HTTP at $1.
await_http() {
    for _ in $(seq 150); do
        curl -s -k -o /dev/null --max-time 2 "$1" && return 0
        sleep 0.1
    done
    return 1
}

if ! (cd "$work/tls" && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.crt -days 2 \
    -subj "/CN=dav.example.test" -addext "subjectAltName=DNS:dav.example.test,IP:127.0.0.1") >"$work/logs/openssl.log" 2>&1; then
    echo "with-dav-servers: the test certificate could not be made" >&2
    cat "$work/logs/openssl.log" >&2
    exit 1
fi

printf 'alice:secret\n' >"$work/radicale/users"
start_radicale() { # port, extra options...
    local port=$1
    shift
    radicale --config "" --server-hosts "127.0.0.1:$port" \
        --auth-type htpasswd --auth-htpasswd-filename "$work/radicale/users" --auth-htpasswd-encryption plain \
        --auth-delay 0 --storage-filesystem-folder "$work/radicale/collections" \
        --rights-type owner_only --logging-level warning "$@" >>"$work/logs/radicale-$port.log" 2>&1 &
    pids+=($!)
}

radicale_port=$(free_port)
start_radicale "$radicale_port"
radicale_tls_port=$(free_port)
start_radicale "$radicale_tls_port" --server-ssl --server-certificate "$work/tls/server.crt" --server-key "$work/tls/server.key"
xandikos_port=$(free_port)
xandikos -d "$work/xandikos/data" --defaults -l 127.0.0.1 -p "$xandikos_port" >"$work/logs/xandikos.log" 2>&1 &
pids+=($!)

for url in "http://127.0.0.1:$radicale_port/" "https://127.0.0.1:$radicale_tls_port/" "http://127.0.0.1:$xandikos_port/"; do
    if ! await_http "$url"; then
        echo "with-dav-servers: no server answered at $url" >&2
        cat "$work"/logs/*.log >&2
        exit 1
    fi
done

# Radicale makes a user's home at the first login; the address book in it is made here, as a phone would.
status=$(curl -s -o "$work/logs/mkcol.txt" -w '%{http_code}' -u alice:secret -X MKCOL \
    -H 'Content-Type: application/xml' --data-binary @- "http://127.0.0.1:$radicale_port/alice/contacts/" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
  <D:set><D:prop>
    <D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>
    <D:displayname>Contacts</D:displayname>
  </D:prop></D:set>
</D:mkcol>
XML
)
if [ "$status" != 201 ]; then
    echo "with-dav-servers: Radicale did not make the address book (HTTP $status)" >&2
    cat "$work/logs/mkcol.txt" "$work"/logs/*.log >&2
    exit 1
fi

export RADICALE_URL="http://127.0.0.1:$radicale_port/"
export RADICALE_BOOK="${RADICALE_URL}alice/contacts/"
export RADICALE_TLS_URL="https://127.0.0.1:$radicale_tls_port/"
export XANDIKOS_URL="http://127.0.0.1:$xandikos_port/"
export XANDIKOS_BOOK="${XANDIKOS_URL}user/contacts/addressbook/"
export DAV_USER=alice DAV_PASSWORD=secret DAV_LOGS="$work/logs"
"$@"
status=$?
if [ $status -ne 0 ] && [ $status -ne 77 ]; then
    echo "--- server logs" >&2
    tail -n 40 "$work"/logs/*.log >&2
fi
exit $status
