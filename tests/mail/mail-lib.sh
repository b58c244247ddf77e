# Helpers for commands run by with-mail-servers.sh: source "$TELVARA_MAIL_LIB".

# put_message USER N FILE-OR-TEXT: stores message number N (1, 2, ...) for USER's POP3 mailbox, with CR LF line ends.
# The text is taken as it is when it already has CR LF line ends, else every LF becomes CR LF.
put_message() {
    local user=$1 number=$2 text=$3 dir="$MAILDIR_ROOT/$1/Maildir/cur" name
    [ -f "$text" ] && text=$(cat "$text"; printf x) && text=${text%x}
    # Names sort in delivery order; ",S=" spares the server from measuring the file.
    name=$(printf '%010d.M%dP%d.telvara' "$number" "$number" "$$")
    [[ $text == *$'\n' ]] || text+=$'\n' # a message ends with a line break
    if [[ $text == *$'\r\n'* ]]; then
        printf '%s' "$text" >"$dir/$name.tmp"
    else
        printf '%s' "$text" | sed 's/$/\r/' >"$dir/$name.tmp"
    fi
    mv "$dir/$name.tmp" "$dir/$name:2,"
    chmod 666 "$dir/$name:2,"
}

# messages_of USER: the files delivered to USER's Maildir (new and cur), one a line, oldest first.
messages_of() {
    ls -1tr "$MAILDIR_ROOT/$1/Maildir/new/"* "$MAILDIR_ROOT/$1/Maildir/cur/"* 2>/dev/null
}

# wait_for_delivery USER COUNT [SECONDS]: waits until USER's Maildir/new holds COUNT messages (default 20 s).
wait_for_delivery() {
    local user=$1 count=$2 tries=$((${3:-20} * 10))
    for _ in $(seq "$tries"); do
        [ "$(ls -1 "$MAILDIR_ROOT/$user/Maildir/new" 2>/dev/null | wc -l)" -ge "$count" ] && return 0
        sleep 0.1
    done
    echo "wait_for_delivery: $user has $(ls -1 "$MAILDIR_ROOT/$user/Maildir/new" | wc -l) of $count messages" >&2
    return 1
}
