#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test on a private D-Bus
# session bus. Ends with CTest's summary; exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
# The file readers see untrusted bytes: they also run under AddressSanitizer, and so does one
# small campaign through the whole pipeline, in both modes. UBSan stops at its first report, as ASan does.
asan="$root/build/asan"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQELSO_ASAN=ON -DQELSO_BENCHMARKS=OFF
cmake --build "$asan" -j "$jobs" --target qelso_asan_tests
status=0
export QT_QPA_PLATFORM=offscreen
dbus-run-session -- bash -c '
  set -u
  rc=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$1" -L asan -j "$3" --output-on-failure --timeout 600 || rc=1
  ctest --test-dir "$2" -j "$3" --output-on-failure --timeout 900 || rc=1
  exit $rc' _ "$asan" "$build" "$jobs" || status=$?
exit $status
