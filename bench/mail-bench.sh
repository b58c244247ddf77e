#!/usr/bin/env bash
# Times listing the tops of a 1,000-message mailbox over POP3 (TOP n 1 for every message, over one connection) from
# a private Dovecot server: curl is the baseline; a mail check program given as the argument is timed the same way
# and reported as a ratio against it. Each is run three times and the best run counts.
# Where tests/mail's telvara-secure-mail stands beside the check program, the same is timed over TLS as providers
# want it: the tops over POP3 on 995, and a message of about 900 KB sent with STARTTLS and a login on 587, each
# against curl doing the same in the same run.
# usage: mail-bench.sh [CHECK-PROGRAM [ARGS...]]
#   The check program runs with the environment of tests/mail/with-mail-servers.sh (MAIL_HOST, POP3_PORT,
#   MAIL_USER, MAIL_PASSWORD...) and BENCH_MESSAGES, and must read every message's top; it exits 0 on success.
# Where the servers cannot run (not root), says so and ends without a figure.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers=$here/../tests/mail/with-mail-servers.sh

if [ -z "${TELVARA_MAIL_NAMESPACE:-}" ]; then
    "$servers" -- "$0" "$@"
    status=$?
    [ $status -eq 77 ] && { echo "mail-bench: skipped (the private mail servers need root)"; exit 0; }
    exit $status
fi

export BENCH_MESSAGES=1000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A mailbox of 1,000 messages of a few kilobytes each, as a person's inbox holds them.
cur=$MAILDIR_ROOT/$MAIL_USER/Maildir/cur
body=""
for i in $(seq 40); do body+="Line $i of the message, long enough to look like text somebody wrote."$'\r\n'; done
for n in $(seq "$BENCH_MESSAGES"); do
    printf 'From: sender%d@example.test\r\nTo: %s@%s\r\nSubject: Message number %d\r\n%s\r\n\r\n%s' \
        "$n" "$MAIL_USER" "$MAIL_DOMAIN" "$n" "Date: Sat, 12 Dec 2026 10:00:00 +0000" "$body" \
        >"$cur/$(printf '%010d' "$n").bench:2,"
done
chmod 666 "$cur"/*

# curl: one connection, one TOP per message (curl keeps the connection for every URL of one run).
{
    for n in $(seq "$BENCH_MESSAGES"); do
        [ "$n" -gt 1 ] && echo "next"
        echo "silent"
        echo "user = \"$MAIL_USER:$MAIL_PASSWORD\""
        echo "url = \"pop3://$MAIL_HOST:$POP3_PORT/\""
        echo "request = \"TOP $n 1\""
    done
} >"$work/curl.conf"

# best_of3 OUTPUT-FILE COMMAND...: runs the command three times, prints the best wall time in seconds.
best_of3() {
    local out=$1 best="" start end t
    shift
    for _ in 1 2 3; do
        start=$(date +%s%N)
        "$@" >"$out" || { echo "mail-bench: '$*' failed" >&2; return 1; }
        end=$(date +%s%N)
        t=$((end - start))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    awk -v ns="$best" 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

baseline=$(best_of3 "$work/curl.out" curl -K "$work/curl.conf") || exit 1
subjects=$(grep -c '^Subject: Message number' "$work/curl.out")
[ "$subjects" -eq "$BENCH_MESSAGES" ] || { echo "mail-bench: curl read $subjects tops, not $BENCH_MESSAGES" >&2; exit 1; }
logins=$(grep -c "pop3-login: Info: Login: user=<$MAIL_USER>" "$MAIL_LOGS/dovecot.log")
echo "mail-bench: curl, TOP n 1 for $BENCH_MESSAGES messages over one connection: ${baseline} s (best of 3; $logins logins in all)"

if [ $# -gt 0 ]; then
    check=$(best_of3 "$work/check.out" "$@") || exit 1
    awk -v c="$check" -v b="$baseline" -v p="$1" \
        'BEGIN { printf "mail-bench: mail check %s: %s s; ratio to curl: %.2f\n", p, c, c / b }'
fi

# The TLS cases, with the driver of the secured sessions over the real socket layer.
secure=""
[ $# -gt 0 ] && secure=$(dirname "$1")/telvara-secure-mail
if [ -n "$secure" ] && [ -x "$secure" ]; then
    # Every URL of the run is a section of its own, with its own CA option.
    awk -v plain="url = \"pop3://$MAIL_HOST:$POP3_PORT/\"" -v tls="url = \"pop3s://$MAIL_HOST:$POP3S_PORT/\"" \
        -v ca="cacert = \"$MAIL_CA\"" '$0 == plain { print tls; print ca; next } { print }' "$work/curl.conf" \
        >"$work/curl-tls.conf"
    baseline=$(best_of3 "$work/curl-tls.out" curl -K "$work/curl-tls.conf") || exit 1
    subjects=$(grep -c '^Subject: Message number' "$work/curl-tls.out")
    [ "$subjects" -eq "$BENCH_MESSAGES" ] || { echo "mail-bench: curl read $subjects tops over TLS" >&2; exit 1; }
    check=$(best_of3 "$work/check-tls.out" "$secure" bench-pop) || exit 1
    awk -v c="$check" -v b="$baseline" 'BEGIN { printf "mail-bench: TOP n 1 over TLS on 995: curl %s s, the sessions %s s; ratio to curl: %.2f\n", b, c, c / b }'

    # A message just under the servers' size limit, in lines of text.
    message=$work/message.txt
    line="A line of a long message sent over a secured connection, as text somebody wrote and attached."
    { printf 'Subject: bench\r\nFrom: %s@%s\r\n\r\n' "$MAIL_USER" "$MAIL_DOMAIN"
      for _ in $(seq 9000); do printf '%s\r\n' "$line"; done; } >"$message"
    export BENCH_MESSAGE_FILE=$message
    baseline=$(best_of3 "$work/curl-smtp.out" curl -sS --cacert "$MAIL_CA" --ssl-reqd "smtp://$MAIL_HOST:$SUBMISSION_PORT" \
        -u "$MAIL_USER:$MAIL_PASSWORD" --mail-from "$MAIL_USER@$MAIL_DOMAIN" --mail-rcpt "$MAIL_USER2@$MAIL_DOMAIN" \
        -T "$message") || exit 1
    check=$(best_of3 "$work/check-smtp.out" "$secure" bench-smtp) || exit 1
    awk -v c="$check" -v b="$baseline" -v k="$(($(wc -c <"$message") / 1024))" 'BEGIN { printf "mail-bench: a %d KB message with STARTTLS and a login on 587: curl %s s, the sessions %s s; ratio to curl: %.2f\n", k, b, c, c / b }'
fi
