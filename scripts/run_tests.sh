#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole test suite twice: a normal build and one
# under AddressSanitizer and UndefinedBehaviorSanitizer; then the fuzz targets for a bounded time.
# Both suites run the server tests against one private PostgreSQL server, started here and stopped
# at exit; the run fails when it does not start.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== include floors"
bash scripts/check_floors.sh
bash scripts/install_packages.sh
source scripts/pg_server.sh
kx_pg_start
jobs="$(nproc)"

run_suite() {
  local dir="$1"; shift
  echo "== $dir"
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600
}

run_suite build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BENCHMARKS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_BENCHMARKS=OFF

for fuzz in fuzz/run.sh fuzz/*/run.sh; do
  [ -f "$fuzz" ] || continue
  echo "== $fuzz"
  bash "$fuzz"
done
