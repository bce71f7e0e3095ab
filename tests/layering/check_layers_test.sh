#!/usr/bin/env bash
# The layering check: the tree passes, and a scratch copy of it fails once an upward include is
# planted, naming the file and the edge; so does a folder that has no row in the table.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check-layers"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" "$root/src" || fail "the tree itself breaks the layering"

cp -r "$root/src" "$scratch/src"
"$check" "$scratch/src" || fail "the unchanged copy breaks the layering"

# core including the alarm subsystem above it
printf '#include "alarm/alarm_engine.h"\n' >> "$scratch/src/core/xml_helper.cpp"
if "$check" "$scratch/src" 2> "$scratch/out"; then fail "an upward include passed"; fi
grep -q 'src/core/xml_helper.cpp:[0-9]*: core includes alarm' "$scratch/out" ||
  fail "the report does not name the file and the edge: $(cat "$scratch/out")"

# sideways, and nested folders told apart: the styles may not reach into the page
rm -rf "$scratch/src" && cp -r "$root/src" "$scratch/src"
printf '#include "admin/page/admin_entry.h"\n' >> "$scratch/src/admin/styles/named_styles.cpp"
if "$check" "$scratch/src" 2> /dev/null; then fail "a sideways include passed"; fi

# a new folder must be given its place in the table
rm -rf "$scratch/src" && cp -r "$root/src" "$scratch/src"
mkdir "$scratch/src/newpart" && printf '#include "core/hex.h"\n' > "$scratch/src/newpart/a.cpp"
if "$check" "$scratch/src" 2> "$scratch/out"; then fail "a folder without a row passed"; fi
grep -q 'src/newpart: a folder with sources but no row' "$scratch/out" || fail "no row report"

echo "layering check: ok"
