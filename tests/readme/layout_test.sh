#!/usr/bin/env bash
# The README's folder table: every row names a folder that exists, every library has its row, and the
# app-core row names each of that library's source folders.
set -euo pipefail
root=$1
cd "$root"
table=$(awk '/^## Layout/ {on = 1; next} /^## / {on = 0} on && /^\| `/' README.md)
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

[ -n "$table" ] || fail "no folder table under ## Layout"
while read -r folder; do
  [ -d "$folder" ] || fail "row names $folder, which does not exist"
done < <(sed -n 's/^| `\([^`]*\)`.*/\1/p' <<<"$table")

for lib in libs/*/; do
  grep -q "^| \`${lib%/}\` |" <<<"$table" || fail "no row for ${lib%/}"
done

app_core_row=$(grep '^| `libs/app-core` |' <<<"$table" || true)
for sub in libs/app-core/src/*/; do
  name=$(basename "$sub")
  grep -qw -- "$name" <<<"$app_core_row" || fail "the libs/app-core row misses its folder $name"
done

[ "$failures" = 0 ] && echo "ok: the folder table matches the tree"
exit "$failures"
