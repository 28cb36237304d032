# What the benches' run.sh scripts share (sourced, with root and build set): the Wine session
# on a display of the bench's size. SNARV_BENCH_SCREEN sets the screen (default 1920x1080x24).

export SNARV_SCREEN=${SNARV_BENCH_SCREEN:-1920x1080x24}
# shellcheck source=../tools/wine-session.sh
. "$root/tools/wine-session.sh"
wine_session_start "$build"
echo "display $DISPLAY: $(xdotool getdisplaygeometry)"
