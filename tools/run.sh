#!/usr/bin/env bash
# Builds the program and starts it under Wine: on $DISPLAY when there is one. Without a
# display it runs on a private Xvfb display: it starts the program and saves a screenshot of
# its window, then captures that screen through a profile file (the program runs hidden and
# writes a PNG) and prints both paths. Arguments go to the program (for example a profile
# file).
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
out="$build/run/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"

wait_for_window() {
  local i
  for i in $(seq 1 150); do
    xdotool search --name "^Tobek CAPTURE 17$" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

# 1. The program as a user sees it.
"$WINE" "$build/bin/Snarv.exe" "$@" </dev/null >/dev/null 2>&1 &
program=$!
if wait_for_window; then
  sleep 1
  import -display "$DISPLAY" -window root "$out/main-window.png"
  echo "screenshot of the main window: $out/main-window.png"
else
  echo "the main window did not appear" >&2
fi

# 2. A capture of the whole screen (the running program's window on it) through a profile
# file: a second instance runs hidden beside the first and writes the image straight away.
winout=$("$WINE" winepath -w "$out" 2>/dev/null | tr -d '\r')
profile="$out/fullscreen.ini"
{
  printf '[CaptureInfo]\r\nPresetList=TobekDefaultID_10980*TobekDefaultID_10981*\r\nCurrentPreset=TobekDefaultID_10981\r\n'
  printf '[TobekDefaultID_10981]\r\nSource=2\r\nDestination=8\r\nCaptureDir=%s\r\nCaptureFileName=screen\r\n' "$winout"
  printf 'File extension=png\r\nFilterID=1803\r\nAutomaticNaming=0\r\nDelayMode=0\r\nShowReadyToCapture=0\r\n'
  printf 'ShowFileAlreadyExist=0\r\nNotifyEndCapture=0\r\nCaptureCursor=0\r\nColorType=1\r\nScaleMethod=1\r\n'
  printf 'ScaleWidth=100\r\nScaleHeight=100\r\nBorderPixels=0\r\n'
} | iconv -f utf-8 -t utf-16 >"$profile"
winprofile=$("$WINE" winepath -w "$profile" 2>/dev/null | tr -d '\r')
"$WINE" "$build/bin/Snarv.exe" "$winprofile" </dev/null >/dev/null 2>&1 &
capture=$!
image="$out/screen.png"
for _ in $(seq 1 150); do
  [ -s "$image" ] && break
  kill -0 "$capture" 2>/dev/null || break
  sleep 0.2
done
sleep 0.5
if [ -t 0 ]; then
  echo "Snarv runs on the private display $DISPLAY. Press Enter to close it."
  read -r _ || true
fi
# After a full-screen capture a profile-file instance stays armed and hidden: both are
# closed with WM_CLOSE.
"$WINE" taskkill /im Snarv.exe >/dev/null 2>&1 || true
wait "$capture" "$program" 2>/dev/null || true
if [ -s "$image" ]; then
  echo "capture of the screen through a profile file: $image"
else
  echo "the profile-file capture wrote no image (see $out)" >&2
  exit 1
fi
