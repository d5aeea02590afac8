#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from .clang-format, and names the files.
#   scripts/check-format.sh         check
#   scripts/check-format.sh --fix   rewrite the files that differ
# The version is pinned: another clang-format major version lays some constructs out differently.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$FORMAT" >/dev/null; then
  echo "check-format: $FORMAT not found (Debian package clang-format-14)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
  "$FORMAT" -i "${files[@]}"
  exit 0
fi
bad=()
for file in "${files[@]}"; do
  "$FORMAT" --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done
if [[ ${#bad[@]} -gt 0 ]]; then
  echo "check-format: these files differ from .clang-format (scripts/check-format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
