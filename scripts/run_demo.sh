#!/usr/bin/env bash
# Installs what is needed, builds the library and runs its main job: on the built-in example (the
# street network in tests/data/streets) with no arguments, or on the user's own data with the
# options of `bash scripts/run_demo.sh --help`. The output folder is made under the directory the
# script is run from, unless --out names one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install_packages.sh"
cmake -S "$root" -B "$root/build-demo" -DCMAKE_BUILD_TYPE=Release -DKX_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build-demo" -j"$(nproc)" --target kalvex kalvex_demo >/dev/null
exec "$root/build-demo/tools/kalvex_demo" "$@"
