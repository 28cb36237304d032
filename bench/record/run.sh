#!/usr/bin/env bash
# Records two 1280x720 windows for 10 s at 30 frames a second with each animation filter and
# prints the recorder's figures: "whole" changes every pixel with every frame, "part" is a text
# window being typed into beside a page that scrolls. ffmpeg then encodes the same frames (the
# uncompressed AVI of each scene) with its GIF, Microsoft Video 1 and raw video encoders, and a
# table gives the medians over the runs side by side. Last, ffmpeg's x11grab records the display
# at the same rate for as long and its frame count is printed.
# Run by hand after a build: bench/record/run.sh [runs] [seconds]. SNARV_BENCH_SCREEN sets the
# screen (1920x1080x24), SNARV_BENCH_SCENES the scenes ("whole part"); SNARV_BENCH_KEEP=1 keeps
# the movies (about 3 GB); SNARV_BENCH_EXE times another build's bench (one that prints no
# "plain" or "threads" figures works too).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${SNARV_BUILD_DIR:-$root/build}
runs=${1:-1}
seconds=${2:-10}
scenes=${SNARV_BENCH_SCENES:-whole part}
fps=30
bench=${SNARV_BENCH_EXE:-$build/bin/snarv_record_bench.exe}
[ -f "$bench" ] || { echo "build snarv_record_bench first (cmake --build $build --target snarv_record_bench)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing: apt-get install ffmpeg" >&2; exit 2; }

# shellcheck source=../bench_display.sh
. "$root/bench/bench_display.sh"

out=$(mktemp -d /tmp/snarv-record-bench.XXXXXX)
results="$out/results.txt"
: >"$results"
for run in $(seq 1 "$runs"); do
  for scene in $scenes; do
    echo "== run $run: Snarv animation recorder, scene $scene"
    "$WINE" "$bench" "-scene=$scene" "-seconds=$seconds" "-fps=$fps" "-out=Z:${out//\//\\}" 2>"$out/bench.err" \
      | tr -d '\r' | tee "$out/bench.log" | grep -v '^RESULT' || echo "the bench ended with $?"
    grep '^RESULT' "$out/bench.log" | sed "s/^RESULT/RESULT run=$run/" >>"$results" || true
    [ -s "$out/bench.err" ] && { echo "-- bench messages:"; tr -d '\r' <"$out/bench.err"; }

    raw="$out/record-$scene-1536.avi"
    [ -f "$raw" ] || { echo "no uncompressed movie of scene $scene for ffmpeg"; continue; }
    echo "== run $run: ffmpeg on the same frames ($(stat -c %s "$raw") bytes of raw video)"
    for codec in gif msvideo1 rawvideo; do
      movie="$out/ffmpeg-$scene-$codec.$([ "$codec" = gif ] && echo gif || echo avi)"
      start=$(date +%s%N)
      ffmpeg -hide_banner -v error -y -i "$raw" -c:v "$codec" "$movie" || echo "ffmpeg $codec ended with $?"
      end=$(date +%s%N)
      ms=$(((end - start) / 1000000))
      size=$(stat -c %s "$movie" 2>/dev/null || echo 0)
      echo "ffmpeg $codec: $ms ms, movie $size bytes"
      echo "FFMPEG run=$run scene=$scene codec=$codec export_ms=$ms movie=$size input=$(stat -c %s "$raw")" >>"$results"
    done
  done
done

echo "== medians over $runs run(s)"
python3 - "$results" <<'EOF'
import statistics, sys
ours, theirs = {}, {}
for line in open(sys.argv[1]):
    kind, *fields = line.split()
    f = dict(x.split("=", 1) for x in fields)
    if kind == "RESULT":
        ours.setdefault((f["scene"], f["filter"]), []).append(f)
    else:
        theirs.setdefault((f["scene"], f["codec"]), []).append(f)
peer = {"1552": "gif", "1551": "msvideo1", "1536": "rawvideo"}
med = lambda rows, key: statistics.median(float(r[key]) for r in rows)
print("%-6s %-7s %12s %13s %10s %9s %11s %10s %7s" % ("scene", "filter", "temp/frame", "of raw frame", "peak disk",
      "export", "ffmpeg", "ffm. disk", "ratio"))
for (scene, filt), rows in sorted(ours.items()):
    temp, frame = med(rows, "temp_per_frame"), med(rows, "frame_bytes")
    export, disk = med(rows, "export_ms"), med(rows, "peak_disk")
    other = theirs.get((scene, peer.get(filt, "")), [])
    fexport = med(other, "export_ms") if other else float("nan")
    fdisk = (med(other, "input") + med(other, "movie")) if other else float("nan")
    print("%-6s %-7s %10.0f B %13.3f %8.1f MB %7.2f s %9.2f s %7.1f MB %7.2f" % (
        scene, filt, temp, temp / frame if frame else 0, disk / 1e6, export / 1000, fexport / 1000, fdisk / 1e6,
        export / fexport if other else float("nan")))
    if any(int(r["repeats"]) for r in rows):
        print("       (repeats in the recordings: %s)" % ", ".join(r["repeats"] for r in rows))
EOF

echo "== ffmpeg x11grab, 1280x720 at $fps frames a second for $seconds s"
ffmpeg -hide_banner -nostats -loglevel info -f x11grab -framerate "$fps" -video_size 1280x720 -i "$DISPLAY+0,0" \
  -t "$seconds" -c:v rawvideo -f null - 2>"$out/ffmpeg.log" || true
frames=$(grep -o 'frame= *[0-9]*' "$out/ffmpeg.log" | tail -1 | grep -o '[0-9]*' || true)
echo "ffmpeg frames: ${frames:-unknown} (log: $out/ffmpeg.log)"
if [ -n "${SNARV_BENCH_KEEP:-}" ]; then
  echo "files in $out"
else
  rm -f "$out"/*.avi "$out"/*.gif
  echo "figures in $out (SNARV_BENCH_KEEP=1 keeps the movies too)"
fi
