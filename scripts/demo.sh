#!/usr/bin/env bash
# Tries Tervon against the local demo gateway: builds both, starts the gateway
# on a free loopback port, and starts Tervon from a scratch program folder
# whose tervon.ini points at it. Choose File > Connect to log in. The gateway
# is stopped when Tervon exits. Assumes the packages of scripts/deps.sh are in.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TERVON_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tervon tervon-demo-gateway

folder=$(mktemp -d)
gateway_pid=
cleanup() {
    if [[ -n $gateway_pid ]]; then
        kill "$gateway_pid" 2>/dev/null || true
        wait "$gateway_pid" 2>/dev/null || true
    fi
    rm -rf "$folder"
}
trap cleanup EXIT

# With --port 0 the gateway picks a free port and prints "listening on PORT".
coproc gateway { exec "$build/tools/tervon-demo-gateway" --port 0 --password demo; }
gateway_pid=$gateway_PID
if ! read -r -t 10 -u "${gateway[0]}" line || [[ $line != "listening on "* ]]; then
    echo "The demo gateway did not start." >&2
    exit 1
fi
port=${line#listening on }

# The program reads tervon.ini from its own folder, so it runs from a copy.
cp "$build/tervon" "$folder/tervon"
printf '[Setup]\r\nUsername=demo\r\nServer=127.0.0.1:%s\r\nPassword=demo\r\n' "$port" >"$folder/tervon.ini"
echo "Demo gateway on 127.0.0.1:$port. In Tervon choose File > Connect."
"$folder/tervon" "$@"
