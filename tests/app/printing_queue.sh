#!/usr/bin/env bash
# Starts (start) or stops (stop) the CUPS PDF queue the printing test prints to, and writes
# what the test needs into a state file: "ready", the PDF folder, and whether cupsd was ours;
# or "skip" and the reason when there is no CUPS here.
set -u
action=$1 state=$2
queue=PDF

if [ "$action" = stop ]; then
  [ -f "$state" ] || exit 0
  ours_pid=$(sed -n 3p "$state") added=$(sed -n 4p "$state")
  [ "$added" = 1 ] && lpadmin -x "$queue" >/dev/null 2>&1
  if [ -n "$ours_pid" ] && [ "$ours_pid" != 0 ]; then
    kill "$ours_pid" >/dev/null 2>&1
    for _ in $(seq 1 50); do kill -0 "$ours_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$state"
  exit 0
fi

skip() { printf 'skip\n%s\n' "$1" >"$state"; exit 0; }
for tool in cupsd lpadmin lpstat pdftoppm; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian cups, cups-bsd, printer-driver-cups-pdf, poppler-utils)"
done
[ -x /usr/lib/cups/backend/cups-pdf ] || skip "the cups-pdf backend is not installed (Debian printer-driver-cups-pdf)"

ours=0
if ! lpstat -r >/dev/null 2>&1 || ! lpstat -r 2>/dev/null | grep -q 'is running'; then
  # Detached and with its output closed, so the test runner does not wait on it.
  setsid cupsd -f </dev/null >/dev/null 2>&1 &
  ours=$!
  for _ in $(seq 1 50); do lpstat -r 2>/dev/null | grep -q 'is running' && break; sleep 0.1; done
  if ! lpstat -r 2>/dev/null | grep -q 'is running'; then
    kill "$ours" >/dev/null 2>&1
    skip "cupsd could not be started here (it needs root rights or a running CUPS)"
  fi
fi
added=0
if ! lpstat -p "$queue" >/dev/null 2>&1; then
  lpadmin -p "$queue" -v cups-pdf:/ -E -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd >/dev/null 2>&1 || {
    [ "$ours" != 0 ] && kill "$ours"; skip "the PDF queue could not be added with lpadmin"; }
  added=1
fi
lpadmin -d "$queue" >/dev/null 2>&1
printf 'ready\n%s\n%s\n%s\n' "$HOME/PDF" "$ours" "$added" >"$state"
