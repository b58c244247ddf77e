#!/usr/bin/env bash
# Times listing the tops of a 1,000-message mailbox over POP3 (TOP n 1 for every message, over one connection) from
# a private Dovecot server: curl is the baseline; a mail check program given as the argument is timed the same way
# and reported as a ratio against it. The two take turns, five runs each, and the best run of each counts (the
# machine's load then weighs on both alike).
# Where tests/mail's telvara-secure-mail stands beside the check program, the same is timed over TLS as providers
# want it: the tops over POP3 on 995, and a message of about 900 KB sent with STARTTLS and a login on 587 (by
# bench/send-bench where it stands in the same build, as the compose window sends it), each against curl doing
# the same in the same run. The message curl sends is the one the session writes: its header
# as the session makes it, then the same body, so that both put the same bytes on the wire.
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

runs=5

# wall_ns OUTPUT-FILE COMMAND...: runs the command once, prints its wall time in nanoseconds.
wall_ns() {
    local out=$1 start end
    shift
    start=$(date +%s%N)
    "$@" >"$out" || { echo "mail-bench: '$*' failed" >&2; return 1; }
    end=$(date +%s%N)
    echo $((end - start))
}

# alternate NAME: runs the commands in the arrays NAME_curl and NAME_ours by turns, $runs times each, their
# output in $work/NAME-curl.out and $work/NAME-ours.out; prints the best wall time of each in seconds, and the
# best of the times ours printed as "sent WALL CPU" (0 when it printed none): "CURL OURS SENT".
alternate() {
    local -n first=${1}_curl second=${1}_ours
    local best_first="" best_second="" best_sent="" t
    for _ in $(seq "$runs"); do
        t=$(wall_ns "$work/$1-curl.out" "${first[@]}") || return 1
        if [ -z "$best_first" ] || [ "$t" -lt "$best_first" ]; then best_first=$t; fi
        if [ ${#second[@]} -gt 0 ]; then
            t=$(wall_ns "$work/$1-ours.out" "${second[@]}") || return 1
            if [ -z "$best_second" ] || [ "$t" -lt "$best_second" ]; then best_second=$t; fi
            t=$(awk '$1 == "sent" { printf "%d", $2 * 1e9 }' "$work/$1-ours.out")
            if [ -n "$t" ] && { [ -z "$best_sent" ] || [ "$t" -lt "$best_sent" ]; }; then best_sent=$t; fi
        fi
    done
    awk -v a="$best_first" -v b="${best_second:-0}" -v c="${best_sent:-0}" \
        'BEGIN { printf "%.3f %.3f %.3f\n", a / 1e9, b / 1e9, c / 1e9 }'
}

pop_curl=(curl -K "$work/curl.conf")
pop_ours=("$@")
read -r baseline check _ < <(alternate pop) && [ -n "$baseline" ] || exit 1
subjects=$(grep -c '^Subject: Message number' "$work/pop-curl.out")
[ "$subjects" -eq "$BENCH_MESSAGES" ] || { echo "mail-bench: curl read $subjects tops, not $BENCH_MESSAGES" >&2; exit 1; }
logins=$(grep -c "pop3-login: Info: Login: user=<$MAIL_USER>" "$MAIL_LOGS/dovecot.log")
echo "mail-bench: curl, TOP n 1 for $BENCH_MESSAGES messages over one connection: ${baseline} s (best of $runs; $logins logins in all)"

if [ $# -gt 0 ]; then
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
    tls_curl=(curl -K "$work/curl-tls.conf")
    tls_ours=("$secure" bench-pop)
    read -r baseline check _ < <(alternate tls) && [ -n "$baseline" ] || exit 1
    subjects=$(grep -c '^Subject: Message number' "$work/tls-curl.out")
    [ "$subjects" -eq "$BENCH_MESSAGES" ] || { echo "mail-bench: curl read $subjects tops over TLS" >&2; exit 1; }
    awk -v c="$check" -v b="$baseline" 'BEGIN { printf "mail-bench: TOP n 1 over TLS on 995: curl %s s, the sessions %s s; ratio to curl: %.2f\n", b, c, c / b }'

    # A message just under the servers' size limit, in lines of text, sent by bench/send-bench (the compose
    # window's session, timed from the Send button to the reply, its whole run shown beside) where it was built,
    # otherwise by telvara-secure-mail (its whole run). The session is given the body's lines and writes the
    # header itself (the date and the Message-Id differ from run to run, not their length), ends the body with an
    # empty line and the data with another; curl is given all of it.
    sender=$(dirname "$1")/../../bench/send-bench
    subject=Bench
    [ -x "$sender" ] || subject=bench
    body=$work/body.txt
    message=$work/message.txt
    line="A line of a long message sent over a secured connection, as text somebody wrote and attached."
    for _ in $(seq 8999); do printf '%s\r\n' "$line"; done >"$body"
    printf '%s' "$line" >>"$body"
    { printf 'To: %s@%s\r\nFrom: %s@%s\r\nSubject: %s\r\n' "$MAIL_USER2" "$MAIL_DOMAIN" "$MAIL_USER" "$MAIL_DOMAIN" "$subject"
      printf 'Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-Id: <20261212100000.1v15bjmng3ywo.1@%s>\r\n' "$MAIL_DOMAIN"
      printf 'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=US-ASCII; format=flowed\r\n'
      printf 'Content-Transfer-Encoding: 7bit\r\n\r\n'; } >"$work/header.txt"
    cat "$work/header.txt" "$body" >"$work/session.txt" # send-bench takes what follows the header as the body
    { cat "$work/session.txt"; printf '\r\n\r\n\r\n'; } >"$message"
    export BENCH_MESSAGE_FILE=$body
    smtp_curl=(curl -sS --cacert "$MAIL_CA" --ssl-reqd "smtp://$MAIL_HOST:$SUBMISSION_PORT" -u "$MAIL_USER:$MAIL_PASSWORD"
        --mail-from "$MAIL_USER@$MAIL_DOMAIN" --mail-rcpt "$MAIL_USER2@$MAIL_DOMAIN" -T "$message")
    smtp_ours=("$secure" bench-smtp)
    [ -x "$sender" ] && smtp_ours=("$sender" "$work/session.txt" "$MAIL_USER2@$MAIL_DOMAIN" starttls)
    read -r baseline check sent < <(alternate smtp) && [ -n "$baseline" ] || exit 1
    if [ "$sent" = 0.000 ]; then
        awk -v c="$check" -v b="$baseline" -v k="$(($(wc -c <"$message") / 1024))" 'BEGIN { printf "mail-bench: a %d KB message with STARTTLS and a login on 587: curl %s s, the sessions %s s; ratio to curl: %.2f\n", k, b, c, c / b }'
    else
        awk -v c="$check" -v s="$sent" -v b="$baseline" -v k="$(($(wc -c <"$message") / 1024))" 'BEGIN {
            printf "mail-bench: a %d KB message with STARTTLS and a login on 587: curl %s s, the session from Send to the reply %s s; ratio to curl: %.2f\n", k, b, s, s / b;
            printf "mail-bench: the same, the session program'"'"'s whole run (start, reading the file, sending): %s s; ratio: %.2f\n", c, c / b }'
    fi
fi
