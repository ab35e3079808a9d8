#!/usr/bin/env bash
# Installs what is missing, builds the program and its bundled demo project, and runs the
# program on a fresh copy of the demo project in build/release/demo-run/.
# With a display it starts the program there (confirm the project settings with OK, press
# "Run all" and confirm). Without one it runs run-all to its end under Xvfb, its questions
# answered as a user answers them, and leaves a picture of the main window with the run done,
# the result workbook, and one line on where they are and the levels against the measured ones.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target qelso qelso_demo_project tembra towyx mawyx liwyx
run="$build/demo-run"
rm -rf "$run"
cp -r "$build/demo" "$run"
start() {
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then "$@"; else dbus-run-session -- "$@"; fi
}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  start "$build/bin/qelso" "$run/Demo.qel"
else
  # No screen: a virtual one. The program's buttons are pressed through the accessibility
  # bus, and its settings start fresh in the run's folder, so the run is the same everywhere.
  XDG_CONFIG_HOME="$run/config" start xvfb-run -a -s "-screen 0 1280x1024x24" \
    /usr/bin/python3 "$root/scripts/demo_drive.py" "$build/bin/qelso" "$run/Demo.qel" \
    "$run/run-all-done.png"
fi
