#!/usr/bin/env bash
# Times a headless profile-file capture of a busy 1920x1080 screen to PNG (process start to a
# complete file) in a fresh Wine server session, beside scrot's whole run on the same screen
# and a trivial Windows program's start under the same server (the floor), and prints the
# ratios; then one traced run says where the capture's start-up time goes. Run by hand after a
# build: bench/headless/run.sh [runs]. SNARV_BENCH_SCREEN sets the screen (default
# 1920x1080x24), SNARV_BENCH_PICTURE=busy shows a busy desktop instead of a plasma.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${SNARV_BUILD_DIR:-$root/build}
runs=${1:-9}
bench="$build/bin/snarv_headless_bench.exe"
[ -f "$bench" ] || { echo "build snarv_headless_bench first (cmake --build $build --target snarv_headless_bench)" >&2; exit 2; }
command -v scrot >/dev/null || { echo "scrot is missing: apt-get install scrot" >&2; exit 2; }

# shellcheck source=../bench_display.sh
. "$root/bench/bench_display.sh"

out=$(mktemp -d /tmp/snarv-headless-bench.XXXXXX)
winout=$("$WINE" winepath -w "$out" 2>/dev/null | tr -d '\r')
log="$out/bench.log"
"$WINE" "$bench" "-runs=$runs" "-out=$winout" "-picture=${SNARV_BENCH_PICTURE:-plasma}" -handshake -hold \
  >"$log" 2>"$out/bench.err" &
bench_pid=$!

# scrot runs between the program's runs, on the same picture, as a whole program per shot.
: >"$out/scrot.ms"
run=1
while kill -0 "$bench_pid" 2>/dev/null; do
  if grep -q "^SCROT $run" "$log" 2>/dev/null; then
    start=$(date +%s%N)
    scrot -o "$out/scrot.png"
    end=$(date +%s%N)
    awk -v s="$start" -v e="$end" 'BEGIN {printf "%.1f\n", (e - s) / 1e6}' >>"$out/scrot.ms"
    touch "$out/scrot-$run.done"
    run=$((run + 1))
  elif grep -q '^READY' "$log" 2>/dev/null; then
    break
  else
    sleep 0.05
  fi
done
echo "== headless capture (process start to a complete PNG)"
grep -v '^SCROT\|^READY' "$log" | tr -d '\r' || true
[ -s "$out/bench.err" ] && { echo "-- bench messages:"; tr -d '\r' <"$out/bench.err"; }
median() { sort -n | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]; else print 0}'; }
scrot_ms=$(median <"$out/scrot.ms")
printf '%-34s min %8.1f ms  median %8.1f ms  (%s)  %d bytes\n' "scrot (whole run per shot)" \
  "$(sort -n "$out/scrot.ms" | head -1)" "$scrot_ms" "$(tr '\n' ' ' <"$out/scrot.ms" | sed 's/ $//')" \
  "$(stat -c %s "$out/scrot.png")"
snarv_ms=$(tr -d '\r' <"$log" | sed -n 's/^Snarv profile capture.*median *\([0-9.]*\) ms.*/\1/p')
floor_ms=$(tr -d '\r' <"$log" | sed -n 's/^trivial program.*median *\([0-9.]*\) ms.*/\1/p')
if [ -n "$snarv_ms" ] && [ -n "$floor_ms" ]; then
  awk -v s="$snarv_ms" -v c="$scrot_ms" -v f="$floor_ms" 'BEGIN {
    printf "ratio Snarv / scrot                 %.2f\n", s / c
    printf "ratio Snarv / trivial program       %.1f (Snarv above the floor: %.1f ms)\n", s / f, s - f }'
fi
# One run traced, on the same picture: DLL loads and the program's own start-up marks, with
# Wine's time stamps.
echo "== one traced run (WINEDEBUG=+timestamp,+loaddll,warn+seh, SNARV_STARTUP_TRACE=1)"
profile="$out/headless.ini"
rm -f "$out/screen.png"
mkdir -p "$out/appdata"
(
  export APPDATA="$winout\\appdata" SNARV_STARTUP_TRACE=1 WINEDEBUG=+timestamp,+loaddll,warn+seh
  "$WINE" "$build/bin/Snarv.exe" "$winout\\headless.ini" </dev/null >/dev/null 2>"$out/trace.log" &
  traced=$!
  for _ in $(seq 1 3000); do [ -s "$out/screen.png" ] && break; sleep 0.01; done
  sleep 1
  "$WINE" taskkill /im Snarv.exe >/dev/null 2>&1 || true
  wait "$traced" 2>/dev/null || true
)
tr -d '\r' <"$out/trace.log" | awk '
  /loaddll:build_module Loaded/ { n = split($0, q, "\""); path = q[2]; sub(/.*\\/, "", path); what = "load " path }
  /dispatch_exception "Snarv: / { what = $0; sub(/.*"Snarv: /, "", what); sub(/\\n".*/, "", what) }
  /loaddll:build_module Loaded|dispatch_exception "Snarv: / {
    split($0, f, ":"); t = f[1] + 0
    if (!start) start = t
    printf "%9.1f ms  +%6.1f  %s\n", (t - start) * 1000, (t - (last ? last : t)) * 1000, what
    last = t }'
touch "$out/stop"
wait "$bench_pid" || echo "the bench ended with $?"
echo "files in $out"
