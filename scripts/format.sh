#!/usr/bin/env bash
# The project's one C++ format (.clang-format at the top of the tree) over
# every tracked C and C++ source and header, and its one JS format (prettier,
# pinned in scripts/js-format; .prettierrc.json at the top of the tree) over
# the scripts of the folders JS_FORMAT_FOLDERS names.
# Usage: scripts/format.sh           rewrites the files that differ
#        scripts/format.sh --check   changes nothing; lists each difference
#                                    and fails when there is one (the test
#                                    script runs this)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-apply}
case "$mode" in
  apply | --check) ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# Tracked files when this is a git checkout; otherwise the same folders walked
# (a source archive), leaving out build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.h' '*.c' '*.cpp')
else
  mapfile -t files < <(find engine src host assistant tests bench tools -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) \
    -not -path '*/build*' | sort)
fi
if [ "${#files[@]}" -eq 0 ]; then
  echo "format: no C or C++ files found" >&2
  exit 1
fi

if [ "$mode" = --check ]; then
  clang-format --style=file --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files follow .clang-format"
else
  clang-format --style=file -i "${files[@]}"
fi

# The folders whose scripts follow the JS format; widen the list as other
# folders take it.
JS_FORMAT_FOLDERS=(assistant/web)

prettier=scripts/js-format/node_modules/.bin/prettier
if [ ! -x "$prettier" ]; then
  echo "format: prettier is not installed in scripts/js-format: run scripts/setup.sh" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t scripts < <(git ls-files -- "${JS_FORMAT_FOLDERS[@]/%//*.js}" "${JS_FORMAT_FOLDERS[@]/%//*.mjs}")
else
  mapfile -t scripts < <(find "${JS_FORMAT_FOLDERS[@]}" -type f \( -name '*.js' -o -name '*.mjs' \) -not -path '*/node_modules/*' | sort)
fi
if [ "${#scripts[@]}" -eq 0 ]; then
  echo "format: no scripts found in ${JS_FORMAT_FOLDERS[*]}" >&2
  exit 1
fi

if [ "$mode" = --check ]; then
  "$prettier" --check --log-level warn "${scripts[@]}"
  echo "format: ${#scripts[@]} scripts follow .prettierrc.json"
else
  "$prettier" --write --log-level warn "${scripts[@]}"
fi
