#!/usr/bin/env bash
# Times sending a 10 MB message of long paragraphs to a private Postfix server until its reply to the end of the
# data: curl sending the file is the baseline (its whole run); the compose window's SMTP session over the real
# socket layer (send-bench, built in bench/) sends the same file, timed from the Send button to that reply, and is
# reported as a ratio against it (its whole run, with the program's start and the reading of the file, is shown
# beside). Runs alternate, five of each, each waiting for the delivery before the next; the best run of each
# counts.
# usage: send-bench.sh SEND-BENCH-PROGRAM
# Where the servers cannot run (not root), says so and ends without a figure.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers=$here/../tests/mail/with-mail-servers.sh
[ $# -eq 1 ] || { echo "usage: $0 SEND-BENCH-PROGRAM" >&2; exit 2; }

if [ -z "${TELVARA_MAIL_NAMESPACE:-}" ]; then
    SMTP_SIZE_LIMIT=20000000 "$servers" -- "$0" "$(realpath "$1")"
    status=$?
    [ $status -eq 77 ] && { echo "send-bench: skipped (the private mail servers need root)"; exit 0; }
    exit $status
fi
source "$TELVARA_MAIL_LIB"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
to=bob@$MAIL_DOMAIN

# The message: the header the session writes (its date and Message-Id change from run to run, not their length),
# then paragraphs of about 4,000 characters broken into lines of at most 76 (as an editor shows them), some lines
# beginning with ".", CR LF line ends; 10 MB in all.
message=$work/message.txt
{
    printf 'To: %s\r\nFrom: alice@%s\r\nSubject: Bench\r\n' "$to" "$MAIL_DOMAIN"
    printf 'Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-Id: <20261212100000.1v15bjmng3ywo.1@%s>\r\n' "$MAIL_DOMAIN"
    printf 'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=US-ASCII; format=flowed\r\n'
    printf 'Content-Transfer-Encoding: 7bit\r\n\r\n'
    awk 'BEGIN {
        srand(7);
        split("the a mail server sends lines of text to every reader who asks for them and keeps . them", w, " ");
        size = 0;
        while (size < 10 * 1024 * 1024) {
            para = "";
            while (length(para) < 4000) para = para w[int(rand() * 17) + 1] " ";
            printf "%s\n\n", para;
            size += length(para) + 2;
        }
    }' | fold -s -w 76 | sed 's/ *$//; s/$/\r/'
} >"$message"
size=$(stat -c %s "$message")

# run_timed OUTPUT COMMAND...: runs the command once, prints its wall time in nanoseconds.
run_timed() {
    local out=$1 start end
    shift
    start=$(date +%s%N)
    "$@" >"$out" 2>&1 || { echo "send-bench: '$*' failed:" >&2; cat "$out" >&2; return 1; }
    end=$(date +%s%N)
    echo $((end - start))
}

best_curl="" best_session="" best_run="" delivered=0
for _ in 1 2 3 4 5; do
    t=$(run_timed "$work/curl.out" curl -sS "smtp://$MAIL_HOST:$SMTP_PORT" --mail-from "alice@$MAIL_DOMAIN" \
        --mail-rcpt "$to" -T "$message") || exit 1
    { [ -z "$best_curl" ] || [ "$t" -lt "$best_curl" ]; } && best_curl=$t
    delivered=$((delivered + 1))
    wait_for_delivery bob "$delivered" 60 || exit 1
    t=$(run_timed "$work/session.out" "$1" "$message" "$to") || exit 1
    { [ -z "$best_run" ] || [ "$t" -lt "$best_run" ]; } && best_run=$t
    # "sent WALL CPU": from the Send button to the reply, in seconds.
    t=$(awk '$1 == "sent" { printf "%d", $2 * 1e9 }' "$work/session.out")
    [ -n "$t" ] || { echo "send-bench: the session gave no time:" >&2; cat "$work/session.out" >&2; exit 1; }
    { [ -z "$best_session" ] || [ "$t" -lt "$best_session" ]; } && best_session=$t
    delivered=$((delivered + 1))
    wait_for_delivery bob "$delivered" 60 || exit 1
done

# Both delivered the same body (Postfix stores it with LF line ends; trailing empty lines aside).
body_of() {
    awk 'b { if ($0 == "") e++; else { for (; e > 0; e--) print ""; print } } !b && $0 == "" { b = 1 }' "$1"
}
mapfile -t files < <(messages_of bob)
cmp -s <(body_of "${files[0]}") <(body_of "${files[1]}") ||
    { echo "send-bench: the session's delivered body differs from curl's" >&2; exit 1; }

awk -v c="$best_curl" -v s="$best_session" -v r="$best_run" -v n="$size" 'BEGIN {
    printf "send-bench: curl, a %.1f MB message to Postfix until its reply: %.3f s (best of 5)\n", n / 1e6, c / 1e9;
    printf "send-bench: the SMTP session over the socket layer, the same message from Send to the reply: %.3f s;" \
        " ratio to curl: %.2f\n", s / 1e9, s / c;
    printf "send-bench: the session program'"'"'s whole run (start, reading the file, sending): %.3f s; ratio: %.2f\n",
        r / 1e9, r / c;
}'
