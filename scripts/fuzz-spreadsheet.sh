#!/usr/bin/env bash
# Runs the .xlsx package reader under libFuzzer with AddressSanitizer (needs clang) for a few
# minutes, from the seed workbooks in tests/platform/spreadsheet/fuzz_corpus.
#   scripts/fuzz-spreadsheet.sh [SECONDS]      (default 180; FUZZ_BUILD names the build folder)
# Inputs that crash are kept in the run's folder, which is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
build=${FUZZ_BUILD:-$root/build/fuzz}
command -v clang++ >/dev/null || { echo "clang++ is needed (Debian package clang)" >&2; exit 2; }
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQELSO_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target spreadsheet_xlsx_fuzz
work=$(mktemp -d "${TMPDIR:-/tmp}/qelso-fuzz.XXXXXX")
mkdir "$work/corpus"
cp "$root"/tests/platform/spreadsheet/fuzz_corpus/* "$work/corpus/"
status=0
"$build/bin/spreadsheet_xlsx_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
  -max_len=262144 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" || status=$?
echo "fuzz run folder: $work (corpus $(ls "$work/corpus" | wc -l) inputs)"
exit $status
