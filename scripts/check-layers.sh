#!/usr/bin/env bash
# Refuses an include of a higher layer. Layers, lowest first: util; platform;
# net; updater; gui (beside net and updater: util and platform only); then
# launcher and publish at the top. Also refuses an include circle among the
# product's files, and a function over 60 lines in net/ and launcher/ (the
# Happy Eyeballs loop excepted). Prints each offence; status 1 if any.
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

# Include circles: every include between product files is an edge, and tsort
# names the files of any loop.
product="util platform net updater gui launcher publish"
if ! grep -rHo --include='*.h' --include='*.cpp' '^#include "\(util\|platform\|net\|updater\|gui\|launcher\|publish\)/[^"]*"' \
    $product | sed 's/:#include "/ /; s/"$//' | tsort > /dev/null; then
  echo "check-layers: include circle above" >&2
  status=1
fi

# Function length: a definition starts at column 0 and its body ends with a
# closing brace at column 0 (the layout clang-format gives).
if ! awk -v limit=60 '
  FNR == 1 { start = 0; body = 0 }
  !body && !start && /^[A-Za-z_].*\(/ && !/^(namespace|struct|class|enum|union|typedef|using)[ {]/ { start = FNR; name = $0 }
  !body && start && /[;}][ \t]*$/ { start = 0; next }
  !body && start && /\{[ \t]*$/ { body = 1; next }
  !body && start && (/^[ \t]*$/ || /^(#|\/\/)/) { start = 0 }
  body && /^}/ {
    if (FNR - start + 1 > limit && name !~ /^zarn_connect_result zarn_connect_first\(/) {
      print FILENAME ":" start ": " FNR - start + 1 " lines: " name; bad = 1
    }
    body = 0; start = 0
  }
  END { exit bad }' net/*.cpp launcher/*.cpp; then
  echo "check-layers: functions over 60 lines above; split them into named steps" >&2
  status=1
fi
exit $status
