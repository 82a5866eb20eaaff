#!/usr/bin/env bash
# Fails on an #include that points up the README's floor table: a folder may include its own floor
# and the floors below it; tools/ the platform, the module and the framework's faces only.
set -euo pipefail
cd "$(dirname "$0")/.."
floor() {
  case "$1" in
    platform/*) echo 0 ;;          framework/*) echo 1 ;;   definition/*) echo 2 ;;
    evaluators/*) echo 3 ;;        storage/catalog/*) echo 4 ;;  builder/*) echo 5 ;;
    dataset/*) echo 6 ;;           storage/*) echo 7 ;;     module/*) echo 8 ;;
    tools/*) echo 9 ;;             *) echo - ;;
  esac
}
bad=0
while IFS=: read -r file _ include; do
  include=${include#*\"}; include=${include%%\"*}
  from=$(floor "$file"); to=$(floor "$include")
  [[ $from == - || $to == - ]] && continue
  if [[ $from == 9 ]]; then
    case "$include" in platform/* | module/* | tools/* | framework/*_interfaces.h | framework/guids.h) continue ;; esac
  elif (( to <= from )); then
    continue
  fi
  echo "$file includes $include, which is above it in the floor table" >&2
  bad=1
done < <(git ls-files -- platform framework definition evaluators storage builder dataset module tools |
         grep -E '\.(h|c|cpp)$' | xargs grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+/' || true)
exit $bad
