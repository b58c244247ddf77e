#!/usr/bin/env bash
# The program printing to a real printer: a private CUPS scheduler on a Unix socket of its own, with one queue
# that writes each job to a PDF file through the standard PDF filter, and the window test that prints to that
# queue by name (as to any printer the desktop knows) and then to it while it refuses jobs.
# usage: cups-print.sh UI-TESTS PPD-FILE
# Exits 77 (skipped) where no scheduler can be started: not root, or CUPS not installed.
set -uo pipefail

ui_tests=$1
ppd=$2
for tool in cupsd lpadmin lpstat cupsaccept cupsreject; do
    command -v "$tool" >/dev/null || { echo "cups-print: $tool is missing (scripts/install-deps installs it)"; exit 77; }
done
[ -x /usr/lib/cups/filter/pdftopdf ] || { echo "cups-print: the pdftopdf filter is missing (cups-filters)"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "cups-print: the scheduler needs root"; exit 77; }

work=$(mktemp -d /tmp/telvara-cups.XXXXXX)
chmod 755 "$work"
mkdir -p "$work"/{spool,tmp,cache,state,out}
chmod 777 "$work/out"
cupsd_pid=""
cleanup() {
    if [ -n "$cupsd_pid" ]; then
        kill "$cupsd_pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$cupsd_pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$cupsd_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

socket=$work/cups.sock
cat >"$work/cupsd.conf" <<CONF
Listen $socket
LogLevel info
WebInterface No
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$work/cups-files.conf" <<CONF
ServerRoot $work
RequestRoot $work/spool
TempDir $work/tmp
CacheDir $work/cache
StateDir $work/state
ServerBin /usr/lib/cups
DataDir /usr/share/cups
ErrorLog $work/error_log
AccessLog $work/access_log
PageLog $work/page_log
FileDevice Yes
SystemGroup root
CONF

cupsd -f -c "$work/cupsd.conf" -s "$work/cups-files.conf" &
cupsd_pid=$!
export CUPS_SERVER=$socket
for _ in $(seq 100); do lpstat -r >/dev/null 2>&1 && break; sleep 0.1; done
lpstat -r >/dev/null 2>&1 || { echo "cups-print: the scheduler did not start"; cat "$work/error_log"; exit 1; }

queue=telvara-pdf
output=$work/out/job.pdf
for _ in 1 2 3; do
    lpadmin -p "$queue" -E -v "file://$output" -P "$ppd" 2>&1 | grep -v 'deprecated' >&2
    lpstat -p "$queue" >/dev/null 2>&1 && break
    sleep 0.5
done
lpstat -p "$queue" >/dev/null || { echo "cups-print: the queue was not made"; cat "$work/error_log"; exit 1; }

TELVARA_CUPS_QUEUE=$queue TELVARA_CUPS_OUTPUT=$output QT_QPA_PLATFORM=offscreen \
    "$ui_tests" PrintTest printsToACupsQueue
status=$?
[ $status -eq 0 ] || { echo "--- scheduler log"; tail -40 "$work/error_log"; }
exit $status
