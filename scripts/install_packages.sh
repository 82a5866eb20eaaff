#!/usr/bin/env bash
# Installs the Debian packages a job needs; does nothing when all are there.
#   install_packages.sh demo   what building and running the main job needs
#   install_packages.sh        that and what the tests, benchmarks and fuzz targets need (the default)
set -euo pipefail
demo=(
  cmake make g++ pkg-config
  libsqlite3-dev libpugixml-dev libshp-dev libproj-dev libpq-dev
)
tests=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3 shapelib gdal-bin libxml2-utils
  clang-14 libclang-rt-14-dev
  postgresql postgresql-15-postgis-3
)
case "${1:-tests}" in
  demo) packages=("${demo[@]}") ;;
  tests) packages=("${demo[@]}" "${tests[@]}") ;;
  *) echo "install_packages.sh: takes demo or tests, not $1" >&2; exit 2 ;;
esac
# One query for all: the installed ones among them, by name.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" { print $1 }') || true
missing=()
for p in "${packages[@]}"; do
  grep -qxF -- "$p" <<< "$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
