#!/usr/bin/env bash
# Builds the project and runs every test program under Wine on a private Xvfb display.
# Extra arguments go to ctest (for example -R hooklib).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SNARV_BUILD_DIR:-$root/build}

"$root/tools/build.sh"
# shellcheck source=wine-session.sh
. "$root/tools/wine-session.sh"
wine_session_start "$build"

cd "$build"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
