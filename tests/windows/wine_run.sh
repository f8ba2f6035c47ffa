#!/usr/bin/env bash
# Runs a Windows program of the build under wine, headless, in the build
# tree's own wine prefix (made on first use):
#   wine_run.sh PREFIX PROGRAM [ARGUMENTS...]   runs it, exit status passed on
#   wine_run.sh PREFIX --start                  makes the prefix, starts wineserver
#   wine_run.sh PREFIX --stop                   ends wineserver and what it runs
set -euo pipefail
export WINEPREFIX="$1"
shift
export WINEARCH=win32 WINEDEBUG=-all
# No .NET or HTML engine installer dialogs: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
) 9>"$WINEPREFIX.lock"
case "${1:-}" in
--start)
    # Persistent until --stop, so that each test does not pay its start.
    wineserver -p
    ;;
--stop)
    wineserver -k || true
    wineserver -w || true
    ;;
*)
    exec wine "$@"
    ;;
esac
