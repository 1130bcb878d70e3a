#!/usr/bin/env bash
# Checks every tracked C++ source and header against .clang-format and lists the files that differ.
# Fix them with: clang-format -i <file>...
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
    echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

differing=()
while IFS= read -r -d '' file; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        differing+=("$file")
    fi
done < <(git ls-files -z -- '*.cpp' '*.h')

if [ ${#differing[@]} -ne 0 ]; then
    echo "check-format: these files differ from .clang-format:" >&2
    printf '  %s\n' "${differing[@]}" >&2
    exit 1
fi
echo "check-format: every tracked source is formatted"
