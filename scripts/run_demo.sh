#!/usr/bin/env bash
# Installs what the main job needs, builds the library and runs its main job: on the built-in
# example (the street network in tests/data/streets) with no arguments, or on the user's own data
# with the options of `bash scripts/run_demo.sh --help`. The output folder is made under the
# directory the script is run from, unless --out names one. The install is skipped when nothing is
# missing and the build when no source changed since the last one, so a second run starts at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-demo"
stamp="$build/.built-sources"
demo="$build/tools/kalvex_demo"
bash "$root/scripts/install_packages.sh" demo
# Built when the checkout moved to another commit or a file of the source tree is newer than the
# last build: in a git checkout the files git tracks (so output folders made in the tree do not
# count), elsewhere every file but the build folders.
head=$(git -C "$root" rev-parse HEAD 2>/dev/null || echo none)
newer_sources() {
  if [ "$head" != none ]; then
    git -C "$root" ls-files -z |
      (cd "$root" && xargs -0 -r sh -c 'find "$@" -maxdepth 0 -newer "$0" -print 2>/dev/null' "$stamp") | head -n 1
  else
    find "$root" \( -path "$root/build-*" -o -path "$root/kalvex-demo-*" \) -prune -o -newer "$stamp" -print -quit
  fi
}
changed() {
  [ -x "$demo" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$head" ] || return 0
  [ -n "$(newer_sources)" ]
}
if changed; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BENCHMARKS=OFF -DKX_TESTS=OFF >/dev/null
  touch "$build/.started"
  cmake --build "$build" -j"$(nproc)" --target kalvex kalvex_demo >/dev/null
  # The stamp's time is the build's start: a file changed while it ran is newer and builds again.
  echo "$head" > "$stamp"
  touch -r "$build/.started" "$stamp"
fi
exec "$demo" "$@"
