#!/usr/bin/env bash
# The socket layer's lookups while the name server holds its answer: the socket tests that need it run in a private
# network and mount namespace whose resolver asks 127.0.0.1, where the test itself answers when it chooses.
# usage: socket-dns.sh SOCKET-TESTS
# Exits 77 (skipped) where no such namespace can be made (not root).
set -uo pipefail
tests=$1
[ "$(id -u)" -eq 0 ] || { echo "socket-dns: the private namespace needs root"; exit 77; }
unshare -mn true 2>/dev/null || { echo "socket-dns: no private network and mount namespace here"; exit 77; }
resolv=$(mktemp /tmp/telvara-resolv.XXXXXX)
trap 'rm -f "$resolv"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' >"$resolv"
chmod 644 "$resolv"
TELVARA_HELD_DNS=1 QT_QPA_PLATFORM=offscreen unshare -mn bash -c '
    ip link set lo up && mount --bind "$1" /etc/resolv.conf && exec "$2" --gtest_filter="HeldLookupTest.*"' \
    socket-dns "$resolv" "$tests"
