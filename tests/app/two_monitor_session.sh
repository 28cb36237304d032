#!/usr/bin/env bash
# Runs one test program on a display of two monitors of its own (a second X screen joined by
# Xinerama) with a Wine prefix of its own, so the display every other test uses keeps its
# one monitor. Usage: two_monitor_session.sh BUILD_DIR PROGRAM [ARGUMENTS...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$1
shift
export SNARV_SECOND_SCREEN=800x600x24
export SNARV_WINEPREFIX="$build/wineprefix-monitors"
# shellcheck source=../../tools/wine-session.sh
. "$root/tools/wine-session.sh"
wine_session_start "$build"
"$WINE" "$@"
