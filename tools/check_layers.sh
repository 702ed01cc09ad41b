#!/usr/bin/env bash
# Checks two things and prints each offending line:
#
# - Floors: every file of runtime/ includes only headers of its own folder
#   or of lower floors (tools/layers.txt), whichever way the include is
#   written (a quoted name beside the file or on the include path, a "../"
#   that climbs out of the folder, an angle include).
# - The environment: in the C and C++ sources of runtime/, launcher/ and
#   tools/, getenv and secure_getenv are called, and environ is named,
#   only in the two tables' files: runtime/config/env_switches.cpp (the
#   runtime's switches and host variables) and
#   launcher/platform/launcher_env.cpp (the launcher's variables). Two
#   files that start programs hand the environment on whole and read no
#   variable of it may name environ: runtime/platform/process.cpp and
#   tools/codegen/main.cpp. (The Python tools are not checked.)
#
# Exits 1 when a line offends, 0 otherwise.
#
#   tools/check_layers.sh [ROOT]    ROOT: the source tree (default: this one)
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
layers=$root/tools/layers.txt
[ -f "$layers" ] || layers=$(cd "$(dirname "$0")" && pwd)/layers.txt

declare -A rank=() header_owner=()
while read -r kind a rest; do
  case $kind in
    floor) for f in $rest; do rank[$f]=$a; done ;;
    header) header_owner[$a]=$rest ;;
  esac
done < <(grep -v '^[[:space:]]*\(#\|$\)' "$layers")

# The folder a runtime file belongs to, in $owner: runtime/<folder>/... or
# runtime/include/<folder>/...; a flat header by its owner; empty for a
# file outside them.
owner_of() {
  owner=""
  case $1 in "$root"/runtime/*) ;; *) return ;; esac
  local rel=${1#"$root"/runtime/}
  case $rel in
    include/*/*) rel=${rel#include/}; owner=${rel%%/*} ;;
    include/*) owner=${header_owner[${rel#include/}]:-core} ;;
    */*) owner=${rel%%/*} ;;
  esac
}

# Collapses "." and ".." in an absolute path, into $norm.
normalize() {
  local IFS=/ part
  local -a parts out=()
  read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case $part in
      '' | .) ;;
      ..) ((${#out[@]} == 0)) || unset 'out[-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  norm="/${out[*]}"
}

status=0
while IFS= read -r -d '' file; do
  owner_of "$file"
  from=$owner
  [ -n "$from" ] || continue
  if [ -z "${rank[$from]+x}" ]; then
    echo "${file#"$root"/}: folder '$from' is on no floor (tools/layers.txt)"
    status=1
    continue
  fi
  dir=${file%/*}
  while IFS=: read -r line inc; do
    if [[ $inc =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]]; then
      name=${BASH_REMATCH[1]} shown="\"${BASH_REMATCH[1]}\"" quoted=1
    elif [[ $inc =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]*)\> ]]; then
      name=${BASH_REMATCH[1]} shown="<${BASH_REMATCH[1]}>" quoted=0
    else
      continue
    fi
    # The include is judged by the folder of the file it reaches: beside the
    # including file (quoted form only), else on the runtime's include path.
    # One that reaches out of runtime/ is no floor's business.
    to=""
    if ((quoted)) && [ -e "$dir/$name" ]; then
      normalize "$dir/$name"
      owner_of "$norm"
      to=$owner
    elif [ -e "$root/runtime/include/$name" ]; then
      normalize "$root/runtime/include/$name"
      owner_of "$norm"
      to=$owner
    elif ((quoted)); then
      # A header the build makes is judged by the folder its name gives.
      case $name in
        ../* | ./*) ;;
        */*) to=${name%%/*} ;;
      esac
    fi
    [ -n "$to" ] || continue
    [ "$to" = "$from" ] && continue
    [ -n "${rank[$to]+x}" ] || continue
    if [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
      echo "${file#"$root"/}:$line: $from (floor ${rank[$from]}) includes $shown of $to (floor ${rank[$to]})"
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" || true)
done < <(find "$root/runtime" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)

# The environment: runtime/config/env_switches.cpp holds the runtime's one
# table of switches and host variables, launcher/platform/launcher_env.cpp
# the launcher's; every other file of runtime/, launcher/ and tools/ reads
# through one of them (the host tools, which link neither, read none).
getenv_re='\b(secure_)?getenv[[:space:]]*\('
environ_re='\benviron\b'
while IFS= read -r -d '' file; do
  rel=${file#"$root"/}
  case $rel in runtime/config/env_switches.cpp | launcher/platform/launcher_env.cpp) continue ;; esac
  case $rel in
    runtime/*) where="outside the runtime's table (config/env_switches.h)" ;;
    *) where="outside the launcher's table (launcher/platform/launcher_env.h)" ;;
  esac
  while IFS=: read -r line text; do
    echo "$rel:$line: reads the environment $where"
    status=1
  done < <(grep -nE "$getenv_re" "$file" || true)
  case $rel in runtime/platform/process.cpp | tools/codegen/main.cpp) continue ;; esac
  while IFS=: read -r line text; do
    echo "$rel:$line: names environ $where"
    status=1
  done < <(grep -nE "$environ_re" "$file" || true)
done < <(find "$root/runtime" "$root/launcher" "$root/tools" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 2>/dev/null)
exit $status
