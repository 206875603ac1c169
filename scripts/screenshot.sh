#!/usr/bin/env bash
# Takes docs/screenshot.png (or the path given): Tervon under Xvfb, connected
# to the local demo gateway, after its channel has filled for a few seconds.
# Needs the packages xvfb, xauth, xdotool and imagemagick, and a built
# build/tervon and build/tools/tervon-demo-gateway.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TERVON_BUILD_DIR:-build}
output=${1:-docs/screenshot.png}
settle=${SCREENSHOT_WAIT:-12}
screen=${SCREENSHOT_SCREEN:-1280x800}
for tool in Xvfb xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (packages xvfb xdotool imagemagick)" >&2; exit 1; }
done
for program in "$build/tervon" "$build/tools/tervon-demo-gateway"; do
    [[ -x $program ]] || { echo "$program is not built" >&2; exit 1; }
done

folder=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$folder"
}
trap cleanup EXIT

# A display of its own: Xvfb writes the number it chose to the fifo.
mkfifo "$folder/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$folder/display" 2>/dev/null &
pids+=($!)
read -r -t 10 display <"$folder/display"
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    mkdir -m 700 "$folder/runtime"
    export XDG_RUNTIME_DIR="$folder/runtime"
fi

coproc gateway { exec "$build/tools/tervon-demo-gateway" --port 0 --password demo; }
pids+=("$gateway_PID")
read -r -t 10 -u "${gateway[0]}" line
port=${line#listening on }

cp "$build/tervon" "$folder/tervon"
printf '[Setup]\r\nUsername=demo\r\nServer=127.0.0.1:%s\r\nPassword=demo\r\n' "$port" >"$folder/tervon.ini"
"$folder/tervon" &
tervon_pid=$!
pids=("$tervon_pid" "${pids[@]}")

window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$tervon_pid" | head -n 1)
# Without a window manager keys reach only a window that has the focus.
xdotool windowfocus --sync "$window"
xdotool key alt+f
sleep 0.5
xdotool key c
# A line of the user's own, which the cast answers.
sleep 2
xdotool type --delay 40 "hi all"
xdotool key Return
sleep "$settle"

eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root "$folder/root.png"
mkdir -p "$(dirname "$output")"
convert "$folder/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$output"
echo "$output: ${WIDTH}x${HEIGHT}"
