#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need; does nothing when all are there.
set -euo pipefail
packages=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libpugixml-dev libshp-dev shapelib libproj-dev gdal-bin libxml2-utils
  clang-14 libclang-rt-14-dev
  postgresql postgresql-15-postgis-3 libpq-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
