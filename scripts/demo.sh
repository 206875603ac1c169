#!/usr/bin/env bash
# Tries Tervon against the local demo gateway: installs what is missing, builds
# both, starts the gateway on a free loopback port, and starts Tervon from a
# scratch program folder whose tervon.ini points at it and connects at once.
# The gateway is stopped when Tervon exits.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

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
printf '[Setup]\r\nUsername=demo\r\nServer=127.0.0.1:%s\r\nPassword=demo\r\nAuto Connect=-1\r\n' "$port" >"$folder/tervon.ini"
echo "Demo gateway on 127.0.0.1:$port; Tervon connects to it at once."
# Kept away from the user's keyring, so that a Tervon password stored there
# does not take the place of the demo's.
DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus" "$folder/tervon" "$@"
