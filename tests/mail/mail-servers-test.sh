#!/usr/bin/env bash
# The private mail servers themselves, through curl: POP3 lists and hands out what the test put in a mailbox, SMTP
# delivers to the mailboxes and refuses a stranger, a relay and a message over the size limit.
# Runs under with-mail-servers.sh.
set -uo pipefail
source "$TELVARA_MAIL_LIB"

failures=0
check() { # check COMMAND...: runs the command, counting a failure
    "$@" || { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
}
expect() { # expect DESCRIPTION EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then echo "ok: $1"; else
        echo "FAILED: $1"$'\n'"  expected: $(printf %q "$2")"$'\n'"  actual:   $(printf %q "$3")" >&2
        failures=$((failures + 1))
    fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# POP3: two messages put into alice's mailbox are listed with their sizes and retrieved byte for byte.
put_message "$MAIL_USER" 1 $'Subject: first\n\nHello Alice.'
put_message "$MAIL_USER" 2 $'Subject: second\r\n\r\nline one\r\n.leading dot\r\n'
expect "POP3 lists both messages with their sizes" $'1 32\r\n2 43\r\nx' \
    "$(curl -sS "pop3://$MAIL_HOST:$POP3_PORT/" -u "$MAIL_USER:$MAIL_PASSWORD"; printf x)"
expect "POP3 hands out the second message whole" $'Subject: second\r\n\r\nline one\r\n.leading dot\r\nx' \
    "$(curl -sS "pop3://$MAIL_HOST:$POP3_PORT/2" -u "$MAIL_USER:$MAIL_PASSWORD"; printf x)"
expect "POP3 refuses a wrong password" 67 \
    "$(curl -sS "pop3://$MAIL_HOST:$POP3_PORT/" -u "$MAIL_USER:wrong" >/dev/null 2>&1; echo $?)"

# SMTP: a message to bob and carol arrives in both Maildirs, and carol can fetch it over POP3.
printf 'Subject: to two\r\nFrom: alice@example.test\r\n\r\nSee you.\r\n' >"$work/message"
expect "SMTP accepts two known recipients" 0 \
    "$(curl -sS "smtp://$MAIL_HOST:$SMTP_PORT" --mail-from "alice@$MAIL_DOMAIN" --mail-rcpt "$MAIL_USER2@$MAIL_DOMAIN" \
        --mail-rcpt "$MAIL_USER3@$MAIL_DOMAIN" -T "$work/message" 2>&1; echo $?)"
check wait_for_delivery "$MAIL_USER2" 1
check wait_for_delivery "$MAIL_USER3" 1
delivered=$(cat "$(messages_of "$MAIL_USER2" | head -1)")
[[ $delivered == *$'\nSubject: to two\n'*$'\n\nSee you.' ]] ||
    { echo "FAILED: the delivered message: $delivered" >&2; failures=$((failures + 1)); }
fetched=$(curl -sS "pop3://$MAIL_HOST:$POP3_PORT/1" -u "$MAIL_USER3:$MAIL_PASSWORD")
[[ $fetched == *$'Subject: to two\r\n'*$'See you.\r' ]] ||
    { echo "FAILED: carol's message over POP3: $fetched" >&2; failures=$((failures + 1)); }

# SMTP refusals: someone unknown at the domain, a relay elsewhere, a message over the size limit.
refusal() { # the reply code curl reports for a refused transfer
    curl -sS "smtp://$MAIL_HOST:$SMTP_PORT" --mail-from "alice@$MAIL_DOMAIN" --mail-rcpt "$1" -T "$2" 2>&1 |
        grep -o 'failed: [0-9]*' | grep -o '[0-9]*'
}
expect "SMTP refuses an unknown recipient" 550 "$(refusal "dave@$MAIL_DOMAIN" "$work/message")"
expect "SMTP refuses to relay" 554 "$(refusal "bob@elsewhere.test" "$work/message")"
{ printf 'Subject: big\r\n\r\n'; head -c $((SMTP_SIZE_LIMIT + 1000)) /dev/zero | tr '\0' 'x' | fold -w 76 | sed 's/$/\r/'; } \
    >"$work/big"
big=$(refusal "$MAIL_USER2@$MAIL_DOMAIN" "$work/big")
[[ $big == 552 ]] || { echo "FAILED: an oversized message gave '$big', not 552" >&2; failures=$((failures + 1)); }
expect "nothing refused was delivered" 1 "$(messages_of "$MAIL_USER2" | wc -l)"

# TLS as providers speak it, with the test's CA: POP3 over TLS on 995 and STLS on 110, SMTP with STARTTLS on 587 and
# TLS on 465, both only after a login; plain SMTP on 25 offers no STARTTLS.
tls=(--cacert "$MAIL_CA")
expect "POP3 over TLS on 995 lists alice's messages" $'1 32\r\n2 43\r\nx' \
    "$(curl -sS "${tls[@]}" "pop3s://$MAIL_HOST:$POP3S_PORT/" -u "$MAIL_USER:$MAIL_PASSWORD"; printf x)"
expect "POP3 with STLS on 110 lists them too" $'1 32\r\n2 43\r\nx' \
    "$(curl -sS "${tls[@]}" --ssl-reqd "pop3://$MAIL_HOST:$POP3_PORT/" -u "$MAIL_USER:$MAIL_PASSWORD"; printf x)"
expect "SMTP with STARTTLS and a login on 587 accepts a message" 0 \
    "$(curl -sS "${tls[@]}" --ssl-reqd "smtp://$MAIL_HOST:$SUBMISSION_PORT" -u "$MAIL_USER:$MAIL_PASSWORD" \
        --mail-from "alice@$MAIL_DOMAIN" --mail-rcpt "$MAIL_USER2@$MAIL_DOMAIN" -T "$work/message" 2>&1; echo $?)"
expect "SMTP over TLS with a login on 465 accepts a message" 0 \
    "$(curl -sS "${tls[@]}" "smtps://$MAIL_HOST:$SUBMISSIONS_PORT" -u "$MAIL_USER:$MAIL_PASSWORD" \
        --mail-from "alice@$MAIL_DOMAIN" --mail-rcpt "$MAIL_USER2@$MAIL_DOMAIN" -T "$work/message" 2>&1; echo $?)"
check wait_for_delivery "$MAIL_USER2" 3
expect "SMTP on 587 refuses a message without a login" 554 \
    "$(curl -sS "${tls[@]}" --ssl-reqd "smtp://$MAIL_HOST:$SUBMISSION_PORT" --mail-from "alice@$MAIL_DOMAIN" \
        --mail-rcpt "$MAIL_USER2@$MAIL_DOMAIN" -T "$work/message" 2>&1 | grep -o 'failed: [0-9]*' | grep -o '[0-9]*')"
expect "SMTP on 25 offers no STARTTLS" 64 \
    "$(curl -sS "${tls[@]}" --ssl-reqd "smtp://$MAIL_HOST:$SMTP_PORT" --mail-from "alice@$MAIL_DOMAIN" \
        --mail-rcpt "$MAIL_USER2@$MAIL_DOMAIN" -T "$work/message" >/dev/null 2>&1; echo $?)"

[ $failures -eq 0 ] && echo "mail servers: all checks passed"
exit $((failures > 0))
