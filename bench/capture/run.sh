#!/usr/bin/env bash
# Times what a user waits for on a busy 1920x1080 screen, Snarv's capture from the hot key's
# tick to a closed PNG or JPEG file or to the clipboard, beside scrot's whole run on the same
# picture, with the ratio of the two; then the engine's stages and the floor of a screen read
# (through Wine and, when a C compiler and the X11 headers are there, on X itself).
# Run by hand after a build: bench/capture/run.sh [runs] [--load]
#   --load  keeps every core busy with a shell loop meanwhile (a machine doing other work).
# SNARV_BENCH_SCREEN sets the screen size (default 1920x1080x24).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${SNARV_BUILD_DIR:-$root/build}
runs=9
load=0
for arg in "$@"; do
  case $arg in
    --load) load=1 ;;
    *) runs=$arg ;;
  esac
done
bench="$build/bin/snarv_capture_bench.exe"
[ -f "$bench" ] || { echo "build snarv_capture_bench first (cmake --build $build --target snarv_capture_bench)" >&2; exit 2; }
command -v scrot >/dev/null || { echo "scrot is missing: apt-get install scrot" >&2; exit 2; }

# shellcheck source=../bench_display.sh
. "$root/bench/bench_display.sh"

out=$(mktemp -d /tmp/snarv-capture-bench.XXXXXX)
busy=()
stop_load() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  busy=()
}
trap 'stop_load; wine_session_stop' EXIT
if [ "$load" = 1 ]; then
  for _ in $(seq 1 "$(nproc)"); do
    sh -c 'while :; do :; done' &
    busy+=("$!")
  done
  echo "load: ${#busy[@]} busy loops, one per core"
fi

# The bench's stdout is polled for the line that says its picture is up for scrot.
log="$out/bench.log"
"$WINE" "$bench" "-runs=$runs" "-out=Z:${out//\//\\}" -hold >"$log" 2>"$out/bench.err" &
bench_pid=$!
for _ in $(seq 1 1200); do
  grep -q '^READY' "$log" 2>/dev/null && break
  kill -0 "$bench_pid" 2>/dev/null || break
  sleep 0.25
done
echo "== Snarv (in-process, $runs runs per figure)"
grep -v '^READY' "$log" | tr -d '\r' || true
[ -s "$out/bench.err" ] && { echo "-- bench messages:"; tr -d '\r' <"$out/bench.err"; }

# The native floor, on the same display while the picture is up.
if command -v cc >/dev/null && [ -f /usr/include/X11/extensions/XShm.h ] &&
  cc -O2 -o "$out/x11_floor" "$root/bench/capture/x11_floor.c" -lX11 -lXext 2>"$out/x11_floor.err"; then
  "$out/x11_floor" "$runs" || true
else
  echo "x11       (no native floor: needs cc, libx11-dev and libxext-dev)"
fi

# scrot on the same picture: the whole program run per shot (start, grab, encode, write).
stats() {  # milliseconds, one per line -> "MIN MEDIAN"
  sort -n | awk '{v[NR]=$1} END {printf "%.2f %.2f\n", v[1], v[int(NR/2)+1]}'
}
declare -A scrot_min scrot_median scrot_bytes
echo "== scrot (whole run per shot)"
for kind in png jpg jpg-q90; do
  file="$out/scrot.${kind%%-*}"
  options=()
  [ "$kind" = jpg-q90 ] && options=(-q 90)
  times=()
  for _ in $(seq 1 "$runs"); do
    start=$(date +%s%N)
    scrot -o "${options[@]}" "$file"
    end=$(date +%s%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.2f", (e - s) / 1e6}')")
  done
  read -r low middle < <(printf '%s\n' "${times[@]}" | stats)
  scrot_min[$kind]=$low
  scrot_median[$kind]=$middle
  scrot_bytes[$kind]=$(stat -c %s "$file")
  printf "scrot     %-24s min %9.2f ms  median %9.2f ms  %10d bytes\n" "$kind" "$low" "$middle" "${scrot_bytes[$kind]}"
done

# The ratio of Snarv's road to scrot's run (PNG to PNG, JPEG to JPEG, the clipboard to PNG).
echo "== the road beside scrot (ratio = Snarv / scrot; min and median of each)"
road_line() { tr -d '\r' <"$log" | grep "^road *$1 " || true; }
for pair in "PNG file:png" "JPEG file:jpg" "clipboard:png"; do
  name=${pair%%:*}
  kind=${pair##*:}
  line=$(road_line "$name")
  [ -n "$line" ] || { echo "$name: no figure"; continue; }
  read -r snarv_min snarv_median snarv_bytes < <(awk '{for (i = 1; i <= NF; ++i) {if ($i == "min") a = $(i + 1); if ($i == "median") b = $(i + 1); if ($i == "bytes") c = $(i - 1)}} END {print a, b, c}' <<<"$line")
  awk -v n="$name" -v k="$kind" -v a="$snarv_min" -v b="$snarv_median" -v c="$snarv_bytes" \
      -v sa="${scrot_min[$kind]}" -v sb="${scrot_median[$kind]}" -v sc="${scrot_bytes[$kind]}" \
      'BEGIN {printf "%-10s Snarv %7.2f / %7.2f ms %9d bytes | scrot %-3s %7.2f / %7.2f ms %9d bytes | ratio %.3f / %.3f\n", n, a, b, c, k, sa, sb, sc, a / sa, b / sb}'
done
echo "(JPEG: Snarv writes quality 90, scrot 75 unless -q 90: jpg-q90 above is scrot at Snarv's quality)"

touch "$out/stop"
wait "$bench_pid" || echo "the bench ended with $?"
stop_load
echo "files in $out"
