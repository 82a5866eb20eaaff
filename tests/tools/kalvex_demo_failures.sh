#!/bin/bash
# Runs the demo where it cannot do its job and checks that it says why, naming the culprit, and
# exits 1 rather than aborting.
# Usage: kalvex_demo_failures.sh CASE DEMO MODULE STREETS_FOLDER
#   CASE: cut-short-shp (a copy of the streets whose .shp is cut short)
#         missing-tmpdir (TMPDIR names a folder that does not exist)
set -u
kind=$1 demo=$2 module=$3 streets=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $kind in
  cut-short-shp)
    cp -r "$streets" "$scratch/streets"
    truncate -s 12000 "$scratch/streets/streets.shp"
    expected="$scratch/streets/streets.shp"
    "$demo" "$module" "$scratch/streets" > "$scratch/output" 2>&1
    ;;
  missing-tmpdir)
    expected="$scratch/missing"
    TMPDIR="$scratch/missing" "$demo" "$module" "$streets" > "$scratch/output" 2>&1
    ;;
  *)
    echo "unknown case $kind"
    exit 2
    ;;
esac
status=$?

if [ "$status" -ne 1 ] || ! grep -qF "$expected" "$scratch/output"; then
  echo "expected exit 1 and a message naming $expected; got exit $status and:"
  cat "$scratch/output"
  exit 1
fi
grep -F "FAILED" "$scratch/output"
