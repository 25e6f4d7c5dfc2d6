#!/usr/bin/env bash
# Fails when a C or C++ source of the tree differs from what .clang-format makes of it.
# Usage: check_format.sh [SOURCE_DIR]   (apply the style with: check_format.sh --fix)
set -euo pipefail
fix=0
if [[ ${1:-} == --fix ]]; then fix=1; shift; fi
cd "${1:-$(dirname "$0")/..}"
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "check_format: $format not found (Debian: clang-format; scripts/bootstrap.sh systest installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- 'src/*.c' 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 2>/dev/null ||
  find src tools tests bench -name '*.cpp' -o -name '*.h' -o -name '*.c')
if [[ $fix -eq 1 ]]; then
  "$format" -i "${files[@]}"
  exit 0
fi
"$format" --dry-run -Werror "${files[@]}"
echo "check_format: ${#files[@]} files follow .clang-format"
