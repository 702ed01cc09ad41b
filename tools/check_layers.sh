#!/usr/bin/env bash
# Checks that every file of runtime/ includes only headers of its own folder
# or of lower floors (tools/layers.txt). Prints each offending include line
# and exits 1 when there is one, 0 otherwise.
#
#   tools/check_layers.sh [ROOT]    ROOT: the source tree (default: this one)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
layers=$root/tools/layers.txt
[ -f "$layers" ] || layers=$(cd "$(dirname "$0")" && pwd)/layers.txt

declare -A rank=() header_owner=()
while read -r kind a rest; do
  case $kind in
    floor) for f in $rest; do rank[$f]=$a; done ;;
    header) header_owner[$a]=$rest ;;
  esac
done < <(grep -v '^[[:space:]]*\(#\|$\)' "$layers")

# The folder a runtime file belongs to: runtime/<folder>/... or
# runtime/include/<folder>/...; a flat header by its owner.
owner_of_file() {
  local rel=${1#"$root"/runtime/}
  case $rel in
    include/*/*) rel=${rel#include/}; echo "${rel%%/*}" ;;
    include/*) echo "${header_owner[${rel#include/}]:-core}" ;;
    */*) echo "${rel%%/*}" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r -d '' file; do
  from=$(owner_of_file "$file")
  [ -n "$from" ] || continue
  if [ -z "${rank[$from]+x}" ]; then
    echo "${file#"$root"/}: folder '$from' is on no floor (tools/layers.txt)"
    status=1
    continue
  fi
  dir=${file%/*}
  while IFS=: read -r line inc; do
    [[ $inc =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]] || continue
    name=${BASH_REMATCH[1]}
    # A private header beside the file belongs to the file's own folder.
    [ -e "$dir/$name" ] && continue
    case $name in
      */*) to=${name%%/*} ;;
      *)
        [ -e "$root/runtime/include/$name" ] || continue
        to=${header_owner[$name]:-core}
        ;;
    esac
    [ "$to" = "$from" ] && continue
    [ -n "${rank[$to]+x}" ] || continue
    if [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
      echo "${file#"$root"/}:$line: $from (floor ${rank[$from]}) includes \"$name\" of $to (floor ${rank[$to]})"
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$root/runtime" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)
exit $status
