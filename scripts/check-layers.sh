#!/usr/bin/env bash
# Refuses an include of a higher layer. Layers, lowest first: util; platform;
# net; updater; gui (beside net and updater: util and platform only); then
# launcher and publish at the top. Prints each offending line; status 1 if any.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
check() {  # folder, then the folders it must not include
  local dir=$1
  shift
  [ -d "$dir" ] || return 0
  for upper in "$@"; do
    if grep -rn --include='*.h' --include='*.cpp' "^#include \"$upper/" "$dir"; then status=1; fi
  done
}
check util platform net updater gui launcher publish
check platform net updater gui launcher publish
check net updater gui launcher publish
check updater gui launcher publish
check gui net updater launcher publish
check publish gui launcher
[ $status = 0 ] || echo "check-layers: includes of a higher layer above" >&2
exit $status
