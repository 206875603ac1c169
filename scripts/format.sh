#!/usr/bin/env bash
# Checks that every C++ source is formatted as .clang-format says; with
# --fix, formats them in place. Exits non-zero and names the files otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $format ]]; then
    echo "clang-format is not installed (bash scripts/deps.sh installs it)." >&2
    exit 1
fi
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' 2>/dev/null \
    || find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
if [[ ${1:-} == --fix ]]; then
    "$format" -i "${sources[@]}"
    exit 0
fi
unformatted=()
for f in "${sources[@]}"; do
    if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then
        unformatted+=("$f")
    fi
done
if (( ${#unformatted[@]} > 0 )); then
    echo "Not formatted (bash scripts/format.sh --fix formats them):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "format: ${#sources[@]} sources formatted as .clang-format says"
