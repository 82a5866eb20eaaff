#!/bin/sh
# Builds the script-engine fuzz target with clang-14 (libFuzzer and AddressSanitizer) and runs it
# for a bounded time; exits non-zero when the fuzzer finds a crash, a leak or a hang.
# Usage: fuzz/script/run.sh [seconds]   (default 30)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-30}
out=${FUZZ_OUT:-"$root/build-fuzz/script"}
mkdir -p "$out/corpus"
cp "$here"/corpus/* "$out/corpus/" 2>/dev/null || true

clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$here/fuzz_add_code.cpp" \
  "$root"/platform/com/*.cpp \
  "$root"/platform/core/files.cpp \
  "$root"/platform/script/*.cpp \
  -ldl -o "$out/fuzz_add_code"

cd "$out"
./fuzz_add_code -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$here/script.dict" -print_final_stats=1 corpus
