#!/usr/bin/env bash
# Fails on an #include that points up the README's floor table: a folder may include its own floor
# and the floors below it; tools/ the platform and the framework's faces only. Tests, benchmarks and
# fuzz targets stand above every floor.
set -euo pipefail
cd "$(dirname "$0")/.."
floor() {
  case "$1" in
    platform/*) echo 0 ;;          framework/*) echo 1 ;;   definition/*) echo 2 ;;
    evaluators/*) echo 3 ;;        storage/catalog/*) echo 4 ;;  builder/*) echo 5 ;;
    dataset/*) echo 6 ;;           storage/*) echo 7 ;;     module/*) echo 8 ;;
    tools/*) echo 9 ;;             tests/* | benchmarks/* | fuzz/*) echo 10 ;;
    *) echo - ;;
  esac
}
# Every source of the system and the platform that git knows, new files included; no list, no check.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
                       platform framework definition evaluators storage builder dataset module tools |
                     grep -E '\.(h|hpp|c|cc|cpp)$')
(( ${#files[@]} > 0 )) || { echo "check_floors: no sources found (not a git checkout?)" >&2; exit 1; }
bad=0
while IFS=: read -r file _ include; do
  include=${include#*\"}; include=${include%%\"*}
  from=$(floor "$file"); to=$(floor "$include")
  [[ $from == - || $to == - ]] && continue
  if [[ $from == 9 ]]; then
    case "$include" in platform/* | tools/* | framework/*_interfaces.h | framework/guids.h) continue ;; esac
  elif (( to <= from )); then
    continue
  fi
  echo "$file includes $include, which is above it in the floor table" >&2
  bad=1
done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/' "${files[@]}" || true)
exit $bad
