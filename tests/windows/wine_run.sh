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
# A wineserver that a wine program starts keeps that program's output open
# and so holds up whoever reads it (ctest) until it exits: start it here
# without them. One already running makes this a no-op.
# The first program of a new wineserver also starts wine's own system
# processes, which live as long as the server and hold the same output: a
# program run here without them starts them first.
start_server() {
    if wineserver "$1" </dev/null >/dev/null 2>&1; then
        wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
    fi
}
case "${1:-}" in
--start)
    # Persistent until --stop, so that each test does not pay its start.
    start_server -p
    ;;
--stop)
    wineserver -k || true
    wineserver -w || true
    ;;
*)
    # Servers that the program starts on the Linux side (see
    # tests/support/ServerProcess.cpp) leave their process ids here; whatever
    # still runs when the program has ended is ended with it.
    ZOR_SERVER_STATE="$(mktemp -d "${TMPDIR:-/tmp}/zor-wine-servers-XXXXXX")"
    export ZOR_SERVER_STATE
    stop_servers() {
        for file in "$ZOR_SERVER_STATE"/*.pid; do
            [ -f "$file" ] && kill -KILL -- "-$(cat "$file")" 2>/dev/null || true
        done
        rm -rf "$ZOR_SERVER_STATE"
    }
    trap stop_servers EXIT
    start_server -p5
    status=0
    wine "$@" || status=$?
    exit $status
    ;;
esac
