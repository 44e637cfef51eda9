#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when a C++ source of the repository differs from what the
# repository's .clang-format makes of it, so diffs stay about content.
set -eu
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.cpp' '*.h' '*.hpp')
else
    files=$(find . -path ./build -prune -o -path './build-*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files
