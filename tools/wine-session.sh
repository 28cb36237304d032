# Sourced by the scripts that run Windows programs: a private Xvfb display, a Wine prefix
# in the build folder and one persistent wineserver. Everything it starts is stopped by
# wine_session_stop (registered on EXIT).

wine_session_start() {
  local build
  build=$(cd "$1" && pwd)
  WINE=/usr/lib/wine/wine64
  WINESERVER=/usr/lib/wine/wineserver
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64

  # One session per prefix: a session beside another (a second shell, a second test run)
  # takes the next free prefix instead of sharing the first one's wineserver and display.
  local base=${SNARV_WINEPREFIX:-$build/wineprefix} slot=1 prefix
  mkdir -p "$(dirname "$base")"
  while :; do
    prefix=$base
    [ "$slot" -gt 1 ] && prefix=$base-$slot
    exec {SNARV_PREFIX_LOCK}>"$prefix.lock"
    flock -n "$SNARV_PREFIX_LOCK" && break
    exec {SNARV_PREFIX_LOCK}>&-
    slot=$((slot + 1))
  done
  export WINEPREFIX=$prefix
  # A server left over from a session that was killed still talks to that session's
  # display: programs started now would wait on it for ever.
  [ -d "$WINEPREFIX" ] && "$WINESERVER" -k >/dev/null 2>&1 || true

  # Xvfb picks a free display itself and writes its number once it listens: choosing by looking
  # for a free number is a race, and two sessions started together took the same display.
  local screens=(-screen 0 "${SNARV_SCREEN:-1024x768x24}")
  # Opt-in (SNARV_SECOND_SCREEN=WxHxD): a second X screen joined by Xinerama, which Wine shows
  # as a second monitor when it reads the monitors through Xinerama (Xvfb's RandR has one
  # output). Xvfb puts both screens at (0, 0).
  if [ -n "${SNARV_SECOND_SCREEN:-}" ]; then screens+=(-screen 1 "$SNARV_SECOND_SCREEN" +xinerama); fi
  local displayfile
  displayfile=$(mktemp)
  Xvfb -displayfd 3 "${screens[@]}" -nolisten tcp 3>"$displayfile" {SNARV_PREFIX_LOCK}>&- </dev/null >/dev/null 2>&1 &
  SNARV_XVFB_PID=$!
  trap wine_session_stop EXIT
  local i n=""
  for i in $(seq 1 100); do
    n=$(tr -dc '0-9' <"$displayfile")
    [ -n "$n" ] && break
    sleep 0.1
  done
  rm -f "$displayfile"
  [ -n "$n" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$n"

  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot -i {SNARV_PREFIX_LOCK}>&- </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1
  fi
  wine_session_install_fonts || return 1
  if [ -n "${SNARV_SECOND_SCREEN:-}" ]; then
    # The desktop process reads the monitors once, when it starts: the value must be in the
    # prefix before that, so the server this write started (and whatever it ran) ends first.
    "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f {SNARV_PREFIX_LOCK}>&- </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  fi
  # The lock stays with this shell only, so it ends with the session even if the server lives on.
  "$WINESERVER" -p {SNARV_PREFIX_LOCK}>&- </dev/null >/dev/null 2>&1 || true
  # This first program also starts the prefix's services now, detached from our output:
  # started by a test program they would inherit its output pipe and keep the test runner
  # waiting. It points the crash debugger at nothing, so a crashing program ends at once
  # with a failure instead of waiting in winedbg until its time-out.
  "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
    /d no-debugger.exe /f {SNARV_PREFIX_LOCK}>&- </dev/null >/dev/null 2>&1 || true
  # There is no window manager on the private display: with managed windows Wine waits up to
  # two seconds for one each time a top-level window is hidden.
  "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f {SNARV_PREFIX_LOCK}>&- </dev/null >/dev/null 2>&1 || true
}

# Debian's prefix has neither Marlett nor Tahoma: caption buttons draw as letters and
# "MS Shell Dlg" falls back to another face, so every dialog would be laid out and drawn in
# the wrong font. Wine's own copies go into the prefix (also into one made before this step
# existed); Wine notices new font files when its next program starts.
wine_session_install_fonts() {
  local source=${SNARV_WINE_FONTS:-/usr/share/wine/fonts} fonts="$WINEPREFIX/drive_c/windows/Fonts" font
  mkdir -p "$fonts"
  for font in marlett.ttf tahoma.ttf tahomabd.ttf; do
    if [ ! -f "$source/$font" ]; then
      echo "$source/$font is missing (Debian package fonts-wine: tools/install-deps.sh)" >&2
      return 1
    fi
    cmp -s "$source/$font" "$fonts/$font" || cp "$source/$font" "$fonts/$font" || return 1
  done
}

wine_session_stop() {
  [ -n "${WINESERVER:-}" ] && "$WINESERVER" -k >/dev/null 2>&1 || true
  [ -n "${SNARV_XVFB_PID:-}" ] && kill "$SNARV_XVFB_PID" >/dev/null 2>&1 || true
  SNARV_XVFB_PID=""
  [ -n "${SNARV_PREFIX_LOCK:-}" ] && exec {SNARV_PREFIX_LOCK}>&- || true
  SNARV_PREFIX_LOCK=""
}
