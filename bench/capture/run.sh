#!/usr/bin/env bash
# Times the capture engine (grab, conversion, export) on a busy 1920x1080 screen and scrot on
# the same display, and prints both. Run by hand after a build: bench/capture/run.sh [runs].
# SNARV_BENCH_SCREEN sets the screen size (default 1920x1080x24).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${SNARV_BUILD_DIR:-$root/build}
runs=${1:-9}
bench="$build/bin/snarv_capture_bench.exe"
[ -f "$bench" ] || { echo "build snarv_capture_bench first (cmake --build $build --target snarv_capture_bench)" >&2; exit 2; }
command -v scrot >/dev/null || { echo "scrot is missing: apt-get install scrot" >&2; exit 2; }

# shellcheck source=../bench_display.sh
. "$root/bench/bench_display.sh"

out=$(mktemp -d /tmp/snarv-capture-bench.XXXXXX)
# The bench's stdout is polled for the line that says its picture is up for scrot.
log="$out/bench.log"
"$WINE" "$bench" "-runs=$runs" "-out=Z:${out//\//\\}" -hold >"$log" 2>"$out/bench.err" &
bench_pid=$!
for _ in $(seq 1 1200); do
  grep -q '^READY' "$log" 2>/dev/null && break
  kill -0 "$bench_pid" 2>/dev/null || break
  sleep 0.25
done
echo "== Snarv capture engine"
grep -v '^READY' "$log" | tr -d '\r' || true
[ -s "$out/bench.err" ] && { echo "-- bench messages:"; tr -d '\r' <"$out/bench.err"; }

# scrot on the same picture: the whole program run per shot (start, grab, encode, write).
stats() {  # milliseconds, one per line -> "min X ms  median Y ms"
  sort -n | awk '{v[NR]=$1} END {printf "min %9.2f ms  median %9.2f ms", v[1], v[int(NR/2)+1]}'
}
echo "== scrot (whole run per shot)"
for ext in png jpg; do
  times=()
  for _ in $(seq 1 "$runs"); do
    start=$(date +%s%N)
    scrot -o "$out/scrot.$ext"
    end=$(date +%s%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.2f", (e - s) / 1e6}')")
  done
  printf "scrot    %-22s %s  %10d bytes\n" "$ext" "$(printf '%s\n' "${times[@]}" | stats)" "$(stat -c %s "$out/scrot.$ext")"
done

touch "$out/stop"
wait "$bench_pid" || echo "the bench ended with $?"
echo "files in $out"
