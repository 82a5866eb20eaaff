#!/usr/bin/env bash
# Installs what is needed, builds the library and runs its main job on the built-in example (the
# street network in tests/data/streets).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_packages.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKX_BENCHMARKS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target kalvex kalvex_demo >/dev/null
./build-demo/tools/kalvex_demo
