#!/usr/bin/env bash
# Installs what is missing, builds the program and its bundled demo project, and starts the
# program on a fresh copy of the demo project (press "Run all"). Without a display it runs
# under Xvfb and leaves a picture of the main window in build/release/demo-run/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target qelso qelso_demo_project tembra towyx mawyx liwyx
run="$build/demo-run"
rm -rf "$run"
cp -r "$build/demo" "$run"
start() {
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then "$@"; else dbus-run-session -- "$@"; fi
}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  start "$build/bin/qelso" "$run/Demo.qel"
else
  # No screen: a virtual one, and a picture of the program after a few seconds.
  start xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$1" "$2" & pid=$!
    sleep 8
    xwd -root -silent > "$3/screenshot.xwd"
    kill $pid; wait $pid 2>/dev/null || true' _ "$build/bin/qelso" "$run/Demo.qel" "$run" \
    && echo "picture of the program: $(ls "$run"/screenshot.* 2>/dev/null)"
fi
