#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded time
# (FUZZ_SECONDS, default 30). Exits non-zero when a target finds a crash, leak or sanitizer report.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${FUZZ_BUILD_DIR:-$here/../build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
cxx="${FUZZ_CXX:-clang++-14}"
cc="${FUZZ_CC:-clang-14}"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

run_target() {
  local target="$1" seeds="$2"
  local corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target (${seconds}s)"
  # -rss_limit_mb and -max_len keep a run bounded; artifacts (crash inputs) go to the build folder.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$build/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -timeout=20 \
    -artifact_prefix="$build/" -print_final_stats=1 "$corpus" "$seeds"
}

run_target fuzz_load_object "$here/seeds/load_object"
run_target fuzz_xml_reader "$here/seeds/xml"
run_target fuzz_stored_definition "$here/seeds/stored_definition"
run_target fuzz_shapefile_reader "$here/seeds/shapefile"
run_target fuzz_geometry_blob "$here/seeds/geometry_blob"
echo "fuzz targets ran without a finding"
