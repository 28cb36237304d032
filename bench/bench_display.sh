# What the benches' run.sh scripts share (sourced, with root and build set): the Wine session
# on a display of the bench's size. SNARV_BENCH_SCREEN sets the screen (default 1920x1080x24).

screen=${SNARV_BENCH_SCREEN:-1920x1080x24}
# The session starts its display at the tests' size; this one starts it at the bench's size
# (the session calls Xvfb with the display, "-screen 0 <size>" and then its own options).
Xvfb() {
  local display=$1
  shift 4
  exec Xvfb "$display" -screen 0 "$screen" "$@"
}
# shellcheck source=../tools/wine-session.sh
. "$root/tools/wine-session.sh"
wine_session_start "$build"
echo "display $DISPLAY: $(xdotool getdisplaygeometry)"
