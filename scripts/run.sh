#!/usr/bin/env bash
# Sets up, builds the manager alone (not the tests, benchmarks or fuzz
# targets) and starts it on the demo enclosure.
#
# The manager runs in build/demo/ on a copy of examples/demo.json made there
# when missing (edit that copy while it runs to plug or pull a controller),
# so the disk images it writes and its controller dump (test.log) stay out of
# the source tree. HVRAID_SIMULATION names another enclosure file.
#
# Without a display it runs on a virtual screen (Xvfb), saves a picture of
# the window as build/screens/run-window.png, prints its path and closes the
# manager again; HVRAID_KEEP_RUNNING=1 leaves it running until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The manager and what it needs; the test command builds everything else.
cmake --build build -j "$(nproc)" --target hvraidmgr

mkdir -p build/demo build/screens
[[ -f build/demo/demo.json ]] || cp examples/demo.json build/demo/demo.json
export HVRAID_SIMULATION="${HVRAID_SIMULATION:-$root/build/demo/demo.json}"
program=$root/build/app/hvraidmgr
cd build/demo

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$program" "$@"
fi

echo "No display is available: running the manager on a virtual screen (Xvfb)."
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi

# Xvfb picks a free display number itself and writes it to the pipe.
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r -u 3 xvfb_line
read -r -u 3 display_number
xvfb_pid=${xvfb_line#pid }
export DISPLAY=":$display_number"
export QT_QPA_PLATFORM=xcb

"$program" "$@" &
manager_pid=$!
cleanup() {
  kill "$manager_pid" 2>/dev/null || true
  wait "$manager_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

title="HVB71X RAID MANAGER"
window=""
for _ in $(seq 100); do
  info=$(xwininfo -name "$title" 2>/dev/null || true)
  if grep -q "IsViewable" <<<"$info"; then
    window=$(awk '/Window id:/ {print $4}' <<<"$info")
    break
  fi
  kill -0 "$manager_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$window" ]]; then
  echo "The manager's window did not appear (started with \"min\"?)."
  exit 1
fi

sleep 1  # let the pages paint
picture=$root/build/screens/run-window.png
import -window "$window" "$picture"
echo "A picture of the window: $picture"

if [[ "${HVRAID_KEEP_RUNNING:-0}" == 1 ]]; then
  echo "The manager runs on display $DISPLAY; Ctrl-C ends it."
  wait "$manager_pid"
else
  # The close button, as a user would press it.
  xdotool mousemove --window "$window" 696 18 click 1 >/dev/null 2>&1 || true
  for _ in $(seq 50); do kill -0 "$manager_pid" 2>/dev/null || break; sleep 0.1; done
fi
