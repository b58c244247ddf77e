#!/usr/bin/env bash
# A first and an empty sync of a large book with a contacts server on this machine, against plain HTTP requests.
#
# Starts a private Radicale (with a password file, as a person's server has) on a free port of 127.0.0.1 in a
# scratch folder, and stops it at the end. Each round:
#   first sync  curl PUTs the cards the sync uploads, one per contact, each with If-None-Match: *, into an address
#               book of its own, in one run that reuses its connection where the server lets it (the floor); then
#               sync-bench syncs the same book, never synced, with another new address book.
#   empty sync  a large book and the same contacts on the server (put there whole, then matched by a sync, both
#               untimed); curl sends what a sync with nothing to do sends, in one run: the PROPFIND that finds the
#               address book and the sync-collection REPORT from the current token (the floor); then sync-bench
#               syncs the book again.
# Radicale's own server answers in HTTP/1.0 and closes every connection after its answer, so curl and the sync
# alike open one per request. Radicale's work for one upload grows with the cards the address book holds (it looks
# through all of them for the new card's UID), so 10,000 uploads take it hours, curl's as much as the sync's: the
# first sync is timed with a smaller book (SYNC_BENCH_FIRST), the empty sync with the large one.
# The floor is curl's whole run; the sync's time runs from loading the book to the end of the sync, the sync file
# written. A figure is the median of its rounds, its ratio the median of the rounds' ratios; the goal is 1.5x.
#
# usage: sync-bench.sh SYNC-BENCH-PROGRAM
#   SYNC_BENCH_CONTACTS (10000) contacts for the empty sync, SYNC_BENCH_FIRST (500) for the first sync,
#   SYNC_BENCH_ROUNDS (3) rounds
# Where Radicale is not installed, says so and ends without a figure.
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SYNC-BENCH-PROGRAM" >&2; exit 2; }
bench=$(realpath "$1")
count=${SYNC_BENCH_CONTACTS:-10000}
first=${SYNC_BENCH_FIRST:-500}
rounds=${SYNC_BENCH_ROUNDS:-3}
goal=1.5

for tool in radicale curl python3; do
    command -v "$tool" >/dev/null || { echo "sync-bench: skipped ($tool is not installed; scripts/install-deps installs it)"; exit 0; }
done

work=$(mktemp -d "${TELVARA_BENCH_DIR:-/tmp}/telvara-sync-bench.XXXXXX")
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$server" 2>/dev/null
    fi
    rm -rf "$work" "$store"
}
store=""
trap cleanup EXIT
fail() {
    echo "sync-bench: $*" >&2
    [ -f "$work/radicale.log" ] && tail -n 20 "$work/radicale.log" >&2
    exit 1
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
printf 'alice:secret\n' >"$work/users"
# The server keeps its cards in memory (/dev/shm where there is one), where its syncing of every file to disk
# costs nothing: both sides meet the same server either way, and on a busy disk that syncing alone would take most
# of the time.
store=$work/collections
[ -d /dev/shm ] && [ -w /dev/shm ] && store=$(mktemp -d /dev/shm/telvara-sync-bench.XXXXXX)
radicale --config "" --server-hosts "127.0.0.1:$port" \
    --auth-type htpasswd --auth-htpasswd-filename "$work/users" --auth-htpasswd-encryption plain \
    --auth-delay 0 --storage-filesystem-folder "$store" \
    --rights-type owner_only --logging-level warning >"$work/radicale.log" 2>&1 &
server=$!
root="http://127.0.0.1:$port"
for _ in $(seq 150); do
    curl -s -o /dev/null --max-time 2 "$root/" && break
    sleep 0.1
done
curl -s -o /dev/null --max-time 2 "$root/" || fail "Radicale did not start"
export DAV_USER=alice DAV_PASSWORD=secret

# new_book NAME: an empty address book /alice/NAME/, as a phone makes one.
new_book() {
    local status
    status=$(curl -s -o "$work/mkcol.txt" -w '%{http_code}' -u alice:secret -X MKCOL \
        -H 'Content-Type: application/xml' --data-binary @- "$root/alice/$1/" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
  <D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set>
</D:mkcol>
XML
)
    [ "$status" = 201 ] || fail "Radicale did not make the address book $1 (HTTP $status)"
}
# cards_in NAME: how many cards the address book holds, in the server's own storage.
cards_in() {
    find "$store/collection-root/alice/$1" -maxdepth 1 -type f -name '*.vcf' | wc -l
}
now() { date +%s%N; }

mkdir -p "$work/first" "$work/full"
"$bench" make "$work/first/Telvara.dat" "$first" || fail "the book could not be made"
"$bench" cards "$work/first/Telvara.dat" "$work/first" "$root/@BOOK@/" || fail "the cards could not be written"
"$bench" make "$work/full/Telvara.dat" "$count" || fail "the book could not be made"
"$bench" cards "$work/full/Telvara.dat" "$work/full" "$root/@BOOK@/" || fail "the cards could not be written"
cat "$work"/full/*.vcf >"$work/all.vcf"

props='<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><d:resourcetype/><d:displayname/><d:current-user-principal/><c:addressbook-home-set/><d:supported-report-set/></d:prop></d:propfind>'
report() {
    printf '<?xml version="1.0" encoding="utf-8"?>\n<d:sync-collection xmlns:d="DAV:"><d:sync-token>%s</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>' "$1"
}

results=$work/results
: >"$results"
for r in $(seq "$rounds"); do
    # First sync: curl's PUTs, then the sync, each into an empty address book.
    new_book "curl-$r"
    sed "s|@BOOK@|alice/curl-$r|" "$work/first/curl.conf" >"$work/curl-$r.conf"
    start=$(now)
    curl -K "$work/curl-$r.conf" >"$work/codes" 2>"$work/curl.err" || fail "curl's uploads failed: $(head -3 "$work/curl.err")"
    curl_first=$(($(now) - start))
    created=$(grep -c '^201$' "$work/codes")
    [ "$created" -eq "$first" ] || fail "curl made $created cards of $first: $(sort "$work/codes" | uniq -c | head)"

    new_book "sync-$r"
    mkdir -p "$work/run-$r"
    cp "$work/first/Telvara.dat" "$work/run-$r/"
    out=$("$bench" sync "$work/run-$r/Telvara.dat" "$root/alice/sync-$r/" alice secret) || fail "the first sync failed"
    read -r _ sync_first _ <<<"$out"
    [[ "$out" == *"added-there $first "* ]] || fail "the first sync did not upload every contact: $out"
    [ "$(cards_in "sync-$r")" -eq "$first" ] || fail "the server holds $(cards_in "sync-$r") cards of the sync's $first"

    # Empty sync: the large book and its cards on the server (put there whole, then matched by a sync), then
    # curl's discovery and REPORT from the current token, then the sync again.
    url="$root/alice/full-$r/"
    status=$(curl -s -o "$work/put.txt" -w '%{http_code}' -u alice:secret -H 'Content-Type: text/vcard; charset=utf-8' \
        -H 'Expect:' -X PUT --data-binary "@$work/all.vcf" "$url")
    [ "$status" = 201 ] || fail "Radicale did not take the address book whole (HTTP $status): $(head -c 300 "$work/put.txt")"
    mkdir -p "$work/full-$r"
    cp "$work/full/Telvara.dat" "$work/full-$r/"
    out=$("$bench" sync "$work/full-$r/Telvara.dat" "$url" alice secret) || fail "the matching sync failed"
    [[ "$out" == *"added-here 0 changed-here 0 deleted-here 0 added-there 0 changed-there 0 deleted-there 0" ]] ||
        fail "the sync of two sides holding the same contacts changed something: $out"
    token=$(curl -s -u alice:secret -X REPORT -H 'Depth: 0' -H 'Content-Type: application/xml; charset=utf-8' \
        --data-binary "$(report "")" "$url" | python3 -c '
import re, sys
m = re.search(r"<[^>]*sync-token>([^<]*)<", sys.stdin.read())
print(m.group(1) if m else "")')
    [ -n "$token" ] || fail "Radicale gave no sync token"
    start=$(now)
    curl -s -o /dev/null -u alice:secret -X PROPFIND -H 'Depth: 0' -H 'Content-Type: application/xml; charset=utf-8' \
        --data-binary "$props" "$url" \
        --next -s -o /dev/null -u alice:secret -X REPORT -H 'Depth: 0' \
        -H 'Content-Type: application/xml; charset=utf-8' --data-binary "$(report "$token")" "$url" ||
        fail "curl's REPORT failed"
    curl_empty=$(($(now) - start))
    out=$("$bench" sync "$work/full-$r/Telvara.dat" "$url" alice secret) || fail "the empty sync failed"
    read -r _ sync_empty _ <<<"$out"
    [[ "$out" == *"added-here 0 changed-here 0 deleted-here 0 added-there 0 changed-there 0 deleted-there 0" ]] ||
        fail "the sync with nothing to do did something: $out"
    echo "$curl_first $sync_first $curl_empty $sync_empty" >>"$results"
done

python3 - "$results" "$first" "$count" "$goal" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
first, count, goal = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
print(f"sync-bench: Radicale on loopback, {len(rows)} rounds (floor: curl doing the same HTTP work)")
print(f"  {'':<44} {'floor ms':>10} {'work ms':>10} {'least ms':>10} {'ratio':>9}")
for name, f, w in ((f"first sync, {first} contacts uploaded", 0, 1), (f"empty sync, {count} contacts, nothing changed", 2, 3)):
    floor = statistics.median(r[f] / 1e6 for r in rows)
    work = statistics.median(r[w] * 1e3 for r in rows)
    least = min(r[w] * 1e3 for r in rows)
    ratio = statistics.median(r[w] * 1e3 / (r[f] / 1e6) for r in rows)
    verdict = "met" if ratio <= goal else "MISSED"
    print(f"  {name:<44} {floor:10.2f} {work:10.2f} {least:10.2f} {ratio:8.2f}x  <= {goal:.1f}x  {verdict}")
PY
