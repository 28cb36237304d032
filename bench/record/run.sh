#!/usr/bin/env bash
# Records a 1280x720 window that changes every frame for 10 s at 30 frames a second with each
# animation filter and prints the recorder's figures, then records the same display with
# ffmpeg's x11grab at the same rate for as long and prints its frame count. Run by hand after
# a build: bench/record/run.sh [seconds]. SNARV_BENCH_SCREEN sets the screen (1920x1080x24).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${SNARV_BUILD_DIR:-$root/build}
seconds=${1:-10}
fps=30
bench="$build/bin/snarv_record_bench.exe"
[ -f "$bench" ] || { echo "build snarv_record_bench first (cmake --build $build --target snarv_record_bench)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing: apt-get install ffmpeg" >&2; exit 2; }

# shellcheck source=../bench_display.sh
. "$root/bench/bench_display.sh"

out=$(mktemp -d /tmp/snarv-record-bench.XXXXXX)
echo "== Snarv animation recorder"
"$WINE" "$bench" "-seconds=$seconds" "-fps=$fps" "-out=Z:${out//\//\\}" 2>"$out/bench.err" | tr -d '\r' || echo "the bench ended with $?"
[ -s "$out/bench.err" ] && { echo "-- bench messages:"; tr -d '\r' <"$out/bench.err"; }

echo "== ffmpeg x11grab, 1280x720 at $fps frames a second for $seconds s"
ffmpeg -hide_banner -nostats -loglevel info -f x11grab -framerate "$fps" -video_size 1280x720 -i "$DISPLAY+0,0" \
  -t "$seconds" -c:v rawvideo -f null - 2>"$out/ffmpeg.log" || true
frames=$(grep -o 'frame= *[0-9]*' "$out/ffmpeg.log" | tail -1 | grep -o '[0-9]*' || true)
echo "ffmpeg frames: ${frames:-unknown} (log: $out/ffmpeg.log)"
echo "files in $out"
