#!/usr/bin/env bash
# Runs a command beside a private POP3 server (Dovecot) and a private SMTP server (Postfix), each on its usual port
# (110 and 25) of 127.0.0.1 inside a network namespace of the command's own, so that nothing touches the machine's
# ports or its mail system. Both servers are torn down afterwards; the command's exit code is this script's.
# The servers also speak TLS as providers do, with certificates this script makes: POP3 over TLS on 995 and STLS on
# 110; SMTP with STARTTLS on 587 and TLS on 465, both with a login (Dovecot's users, through its SASL socket).
#
# usage: with-mail-servers.sh [--keep DIR] -- COMMAND [ARGS...]
#   --keep DIR  keep the servers' folders and logs in DIR (made empty first) instead of a temporary folder
#   SMTP_SIZE_LIMIT in the environment sets the largest message Postfix takes, in bytes (default 1000000)
#
# The command runs inside the namespace, as root, with:
#   MAIL_HOST=127.0.0.1  POP3_PORT=110  SMTP_PORT=25
#   MAIL_USER=alice  MAIL_PASSWORD=secret   (two more mailboxes: MAIL_USER2=bob, MAIL_USER3=carol, same password)
#   MAIL_DOMAIN=example.test                only alice, bob and carol @example.test are accepted as recipients
#   MAILDIR_ROOT=DIR                        each user's Maildir is $MAILDIR_ROOT/<user>/Maildir (cur, new, tmp)
#   MAILDIR=$MAILDIR_ROOT/alice/Maildir
#   SMTP_SIZE_LIMIT=1000000                 a larger message is refused (as given, or the default)
#   MAIL_LOGS=DIR                           the servers' logs
#   POP3S_PORT=995  SUBMISSION_PORT=587  SUBMISSIONS_PORT=465
#   MAIL_CA=FILE                            the CA that signed the servers' certificate (for SSL_CERT_FILE)
#   MAIL_OTHER_CA=FILE                      a CA that signed nothing the servers show
#   MAIL_TLS_NAME=mail.example.test         the certificate names it and 127.0.0.1, nothing else
# Messages for POP3 go into $MAILDIR/cur (file names sort in delivery order, CR LF line ends; see mail-lib.sh).
# A message accepted over SMTP for bob@example.test is delivered into $MAILDIR_ROOT/bob/Maildir/new,
# asynchronously: poll for it (mail-lib.sh has wait_for_delivery).
#
# Exits 77 (skipped) where the servers cannot run: not root, no network namespaces, or a server not installed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() {
    echo "with-mail-servers: skipped: $*" >&2
    exit 77
}

keep=""
while [ $# -gt 0 ]; do
    case $1 in
    --keep) keep=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--keep DIR] -- COMMAND [ARGS...]" >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--keep DIR] -- COMMAND [ARGS...]" >&2; exit 2; }
size_limit=${SMTP_SIZE_LIMIT:-1000000}
[[ $size_limit =~ ^[1-9][0-9]{0,9}$ ]] || { echo "with-mail-servers: SMTP_SIZE_LIMIT must be a number of bytes" >&2; exit 2; }

# Outside the namespace: check what is needed, then run this script again inside a new one.
if [ -z "${TELVARA_MAIL_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "the mail servers need root (a private network namespace and ports 25 and 110)"
    for tool in unshare ip dovecot postfix postconf openssl; do
        command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps installs it)"
    done
    [ -x /usr/lib/dovecot/pop3 ] || skip "Dovecot's POP3 server is missing (dovecot-pop3d)"
    unshare -n true 2>/dev/null || skip "no private network namespace can be made here"
    args=()
    [ -n "$keep" ] && args=(--keep "$keep")
    TELVARA_MAIL_NAMESPACE=1 exec unshare -n "$0" "${args[@]}" -- "$@"
fi

ip link set lo up || { echo "with-mail-servers: the loopback interface did not come up" >&2; exit 1; }

if [ -n "$keep" ]; then
    rm -rf "$keep" && mkdir -p "$keep" && work=$(cd "$keep" && pwd)
else
    work=$(mktemp -d /tmp/telvara-mail.XXXXXX)
fi
chmod 755 "$work"
dovecot_pid=""
postfix_cfg=$work/postfix/etc

cleanup() {
    if [ -n "$dovecot_pid" ]; then
        kill "$dovecot_pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$dovecot_pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$dovecot_pid" 2>/dev/null
    fi
    if [ -f "$work/postfix/queue/pid/master.pid" ]; then
        postfix -c "$postfix_cfg" stop >/dev/null 2>&1
        master_pid=$(tr -d ' ' <"$work/postfix/queue/pid/master.pid" 2>/dev/null)
        if [ -n "$master_pid" ]; then
            for _ in $(seq 50); do kill -0 "$master_pid" 2>/dev/null || break; sleep 0.1; done
            kill -9 "$master_pid" 2>/dev/null
        fi
    fi
    [ -z "$keep" ] && rm -rf "$work"
}
trap cleanup EXIT

# Waits until a server on 127.0.0.1:$1 greets with a line starting with $2.
await_greeting() {
    local port=$1 expect=$2 line
    for _ in $(seq 100); do
        if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
            line=""
            IFS= read -r -t 5 line <&3
            exec 3<&- 3>&-
            [[ $line == "$expect"* ]] && return 0
        fi
        sleep 0.1
    done
    return 1
}

# --- Mailboxes: one Maildir per user, shared by both servers (uid/gid nobody).
mail_uid=$(id -u nobody)
mail_gid=$(id -g nobody)
mkdir -p "$work/mail" "$work/logs"
chmod 755 "$work/mail"
mail_users="alice bob carol"
for user in $mail_users; do
    mkdir -p "$work/mail/$user/Maildir"/{cur,new,tmp}
done
chown -R "$mail_uid:$mail_gid" "$work/mail"
chmod -R u+rwX,go+rwX "$work/mail" # the command fills them as root; the servers read and delete as nobody

# --- Certificates: a CA of the test's own, the servers' certificate it signs, and a CA nobody used.
tls=$work/tls
mkdir -p "$tls"
make_certificates() {
    cd "$tls" || return 1
    openssl ecparam -name prime256v1 -out params.pem &&
        openssl req -x509 -newkey ec:params.pem -nodes -keyout ca.key -out ca.crt -days 2 \
            -subj "/O=Telvara Test/CN=Telvara Test CA" &&
        openssl req -x509 -newkey ec:params.pem -nodes -keyout other-ca.key -out other-ca.crt -days 2 \
            -subj "/O=Somebody Else/CN=Other CA" &&
        openssl req -new -newkey ec:params.pem -nodes -keyout server.key -out server.csr \
            -subj "/O=Telvara Test/CN=mail.example.test" &&
        printf 'subjectAltName=DNS:mail.example.test,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext &&
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out server.crt \
            -extfile server.ext
}
if ! (make_certificates) >"$work/logs/openssl.log" 2>&1; then
    echo "with-mail-servers: the test certificates could not be made" >&2
    cat "$work/logs/openssl.log" >&2
    exit 1
fi
chmod 644 "$tls"/*.crt "$tls"/server.key

mkdir -p "$work/postfix/queue/private" && chown postfix "$work/postfix/queue/private" && chmod 700 "$work/postfix/queue/private"
# --- Dovecot: POP3 on 127.0.0.1:110 (plain USER/PASS, or STLS first) and over TLS on 995, users from a password
# file; its authentication also serves Postfix's logins through a socket in Postfix's queue.
mkdir -p "$work/dovecot/run" "$work/dovecot/state"
cat >"$work/dovecot/users" <<USERS
alice:{PLAIN}secret
bob:{PLAIN}secret
carol:{PLAIN}secret
USERS
chmod 644 "$work/dovecot/users"
cat >"$work/dovecot/dovecot.conf" <<CONF
instance_name = telvara-mail-$$
base_dir = $work/dovecot/run
state_dir = $work/dovecot/state
log_path = $work/logs/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <$tls/server.crt
ssl_key = <$tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login
passdb {
  driver = passwd-file
  args = scheme=PLAIN $work/dovecot/users
}
userdb {
  driver = static
  args = uid=$mail_uid gid=$mail_gid home=$work/mail/%u
}
mail_location = maildir:~/Maildir
first_valid_uid = 1
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = 110
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = 995
    ssl = yes
  }
}
service auth {
  unix_listener $work/postfix/queue/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
service imap-login {
  inet_listener imap {
    port = 0
  }
}
CONF
dovecot -F -c "$work/dovecot/dovecot.conf" >>"$work/logs/dovecot.log" 2>&1 &
dovecot_pid=$!
if ! await_greeting 110 "+OK"; then
    echo "with-mail-servers: Dovecot did not answer on port 110" >&2
    tail -30 "$work/logs/dovecot.log" >&2
    exit 1
fi

# --- Postfix: SMTP on 127.0.0.1:25, delivering *@example.test into the Maildirs, refusing everyone else and any
# message over the size limit; no DNS, no relaying, no local delivery.
mkdir -p "$postfix_cfg" "$work/postfix/queue" "$work/postfix/data"
chown postfix "$work/postfix/data"
cat >"$postfix_cfg/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $work/postfix/queue
data_directory = $work/postfix/data
mail_owner = postfix
setgid_group = postdrop
maillog_file = $work/logs/postfix.log
maillog_file_prefixes = $work/logs
myhostname = mail.example.test
mydomain = example.test
myorigin = example.test
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
relay_domains =
smtpd_relay_restrictions = reject_unauth_destination
smtpd_recipient_restrictions =
smtpd_peername_lookup = no
smtp_dns_support_level = disabled
smtp_host_lookup = native
smtputf8_enable = no
biff = no
message_size_limit = $size_limit
virtual_mailbox_limit = 0
virtual_mailbox_domains = example.test
virtual_mailbox_base = $work/mail
virtual_mailbox_maps = texthash:$postfix_cfg/mailboxes
alias_maps =
alias_database =
virtual_uid_maps = static:$mail_uid
virtual_gid_maps = static:$mail_gid
virtual_minimum_uid = 1
smtpd_tls_cert_file = $tls/server.crt
smtpd_tls_key_file = $tls/server.key
smtpd_tls_mandatory_protocols = >=TLSv1.2
smtpd_sasl_type = dovecot
smtpd_sasl_path = private/auth
local_transport = error:no local delivery
default_transport = error:no relaying
relay_transport = error:no relaying
CONF
# Each mailbox user has a Maildir; any other recipient is unknown and refused at RCPT TO.
for user in $mail_users; do echo "$user@example.test $user/Maildir/"; done >"$postfix_cfg/mailboxes"
cat >"$postfix_cfg/master.cf" <<'CONF'
127.0.0.1:25 inet n - n - - smtpd
127.0.0.1:587 inet n - n - - smtpd -o smtpd_tls_security_level=encrypt -o smtpd_sasl_auth_enable=yes -o smtpd_tls_auth_only=yes -o smtpd_client_restrictions=permit_sasl_authenticated,reject
127.0.0.1:465 inet n - n - - smtpd -o smtpd_tls_wrappermode=yes -o smtpd_sasl_auth_enable=yes -o smtpd_client_restrictions=permit_sasl_authenticated,reject
pickup     unix  n - n 60   1 pickup
cleanup    unix  n - n -    0 cleanup
qmgr       unix  n - n 300  1 qmgr
rewrite    unix  - - n -    - trivial-rewrite
bounce     unix  - - n -    0 bounce
defer      unix  - - n -    0 bounce
trace      unix  - - n -    0 bounce
verify     unix  - - n -    1 verify
flush      unix  n - n 1000? 0 flush
proxymap   unix  - - n -    - proxymap
showq      unix  n - n -    - showq
error      unix  - - n -    - error
retry      unix  - - n -    - error
discard    unix  - - n -    - discard
virtual    unix  - n n -    - virtual
anvil      unix  - - n -    1 anvil
scache     unix  - - n -    1 scache
tlsmgr     unix  - - n 1000? 1 tlsmgr
postlog    unix-dgram n - n - 1 postlogd
CONF
if ! postfix -c "$postfix_cfg" start >>"$work/logs/postfix-start.log" 2>&1 || ! await_greeting 25 "220"; then
    echo "with-mail-servers: Postfix did not answer on port 25" >&2
    for log in "$work/logs/postfix-start.log" "$work/logs/postfix.log"; do [ -f "$log" ] && tail -n 30 "$log" >&2; done
    exit 1
fi

export MAIL_HOST=127.0.0.1 POP3_PORT=110 SMTP_PORT=25
export MAIL_USER=alice MAIL_PASSWORD=secret MAIL_USER2=bob MAIL_PASSWORD2=secret MAIL_USER3=carol
export MAIL_DOMAIN=example.test
export MAILDIR_ROOT=$work/mail MAILDIR=$work/mail/alice/Maildir SMTP_SIZE_LIMIT=$size_limit MAIL_LOGS=$work/logs
export TELVARA_MAIL_LIB=$here/mail-lib.sh
export POP3S_PORT=995 SUBMISSION_PORT=587 SUBMISSIONS_PORT=465
export MAIL_CA=$tls/ca.crt MAIL_OTHER_CA=$tls/other-ca.crt MAIL_TLS_NAME=mail.example.test
"$@"
status=$?
if [ $status -ne 0 ]; then
    echo "--- with-mail-servers: the command failed ($status); the servers' logs:" >&2
    for log in "$work/logs/dovecot.log" "$work/logs/postfix.log"; do [ -f "$log" ] && tail -n 20 "$log" >&2; done
fi
exit $status
