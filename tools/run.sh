#!/usr/bin/env bash
# Builds the program and starts it under Wine: on $DISPLAY when there is one, else on a
# private Xvfb display, where it saves a screenshot of the main window and prints its path.
# Arguments go to the program (for example a profile file).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SNARV_BUILD_DIR:-$root/build}

"$root/tools/build.sh"
WINE=/usr/lib/wine/wine64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  # The user's own display and Wine prefix.
  exec "$WINE" "$build/bin/Snarv.exe" "$@"
fi

# shellcheck source=wine-session.sh
. "$root/tools/wine-session.sh"
wine_session_start "$build"
shots="$build/screenshots"
mkdir -p "$shots"
"$WINE" "$build/bin/Snarv.exe" "$@" </dev/null >/dev/null 2>&1 &
program=$!
# The main window's title is the product's full title.
for _ in $(seq 1 100); do
  if xdotool search --name "^Tobek CAPTURE 17$" >/dev/null 2>&1; then break; fi
  sleep 0.2
done
sleep 1
shot="$shots/main-window.png"
import -display "$DISPLAY" -window root "$shot"
echo "Snarv is running on the private display $DISPLAY; a screenshot of it is in $shot"
if [ -t 0 ]; then
  echo "Press Enter to close it."
  read -r _ || true
fi
kill "$program" >/dev/null 2>&1 || true
