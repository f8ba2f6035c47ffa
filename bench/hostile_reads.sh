#!/usr/bin/env bash
# Reads from hostile sources with `zor cat`, printing for each the exit
# status, the time to fail, the peak memory and the log's reason:
#   trickle   an HTTP server that sends one byte every 2 s (Timeout 3)
#   endless   an HTTP body that never ends (the default download limit)
#   announce  an HTTP answer that announces 6 GiB
#   zip5g     a zip entry of 5 GiB of zeros (the archive is made first; it
#             needs about 5 GiB free in the temporary folder while it runs)
# Usage: bench/hostile_reads.sh [ZOR_BINARY] [CASE...]   (default: all cases)
# CAP=SECONDS stops a read that has not ended by then (default 300): exit 124.
# Needs python3 and /usr/bin/time (Debian package "time").
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
zor="${1:-$root/build/tools/zor/zor}"
shift || true
cases="${*:-trickle endless announce zip5g}"
cap="${CAP:-300}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/server.py" <<'PY'
import socket, sys, threading, time
mode = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
open(sys.argv[2], "w").write(str(listener.getsockname()[1]))
def serve(connection):
    try:
        connection.recv(65536)
        if mode == "announce":
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6442450944\r\n\r\n")
        else:
            connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        zeros = b"\0" * (1 << 20)
        while True:
            if mode == "trickle":
                time.sleep(2)
                connection.sendall(b"x")
            else:
                connection.sendall(zeros)
    except OSError:
        pass
    finally:
        connection.close()
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
PY

config() {  # RULE TIMEOUT
    cat > "$work/ZOR.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ZORConfiguration><ZOR><Log Enabled="Yes"><MaxSize>1 M</MaxSize></Log>
<Network><Timeout>$2</Timeout></Network></ZOR>
<VirtualRepositories><VirtualRepository name="DEFAULT"><LocationRules>$1
</LocationRules></VirtualRepository></VirtualRepositories></ZORConfiguration>
XML
    rm -f "$work/ZOR0.log"
}

measure() {  # LABEL CAP_SECONDS NAME
    local start end status
    start=$(date +%s.%N)
    timeout "$2" /usr/bin/time -f "%M" -o "$work/rss" "$zor" -C "$work" cat "" "$3" \
        > /dev/null 2> "$work/err"
    status=$?
    end=$(date +%s.%N)
    printf '%-9s exit %-3s %7.2f s  peak RSS %8s KiB  %s\n' "$1" "$status" \
        "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
        "$(tail -n 1 "$work/rss" 2>/dev/null)" \
        "$(grep -E 'Download|bytes, more than|too large' "$work/ZOR0.log" 2>/dev/null | tail -n 1)"
}

for case in $cases; do
    case "$case" in
        trickle | endless | announce)
            rm -f "$work/port"
            python3 "$work/server.py" "$case" "$work/port" &
            server=$!
            while [ ! -s "$work/port" ]; do sleep 0.05; done
            config "<LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:$(cat "$work/port")</Authority><URIPath>/</URIPath></Address></LocationRule>" 3
            measure "$case" "$cap" a.bin
            kill "$server"
            wait "$server" 2> /dev/null
            ;;
        zip5g)
            mkdir -p "$work/zipped"
            python3 - "$work/zipped/big.txt.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    with archive.open("big.txt", "w", force_zip64=True) as entry:
        block = b"\0" * (1 << 24)
        for _ in range(320):
            entry.write(block)
PY
            config "<LocationRule><Address><Path>zipped/</Path></Address><ExtraOperations><ExtraOperation name=\"Compression\">zip</ExtraOperation></ExtraOperations></LocationRule>" 3
            measure "$case" "$cap" big.txt
            ;;
        *) echo "unknown case $case" >&2 ;;
    esac
done
