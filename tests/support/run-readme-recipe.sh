#!/usr/bin/env bash
# Runs one recipe of README.md ("Use each component by hand") as a reader
# would, and checks the lines it must print (tests/readme-recipes.cases).
#
# A recipe is the code block after a line "<!-- recipe: NAME -->": its first
# line (with any continuation lines) opens a shell in scripts/sandbox,
# "scripts/sandbox OPTION... -- bash"; the lines after it are typed in that
# shell. Here they run as one script (stopping at the first failing command)
# in that sandbox, from a copy of the repository root whose build/ is the
# build tree under test, so that the recipe's own paths are used as written.
#
# Usage: run-readme-recipe.sh SOURCE_DIR BUILD_DIR NAME [SECONDS]
#   SECONDS: how long the recipe may take (default 240)
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
name=$3
seconds=${4:-240}

fail() {
    echo "readme recipe $name: $*" >&2
    exit 1
}

recipe=$(awk -v marker="<!-- recipe: $name -->" '
    $0 == marker { armed = 1; next }
    armed && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$source_dir/README.md")
[ -n "$recipe" ] || fail "no block after \"<!-- recipe: $name -->\" in README.md"

# The sandbox command: the first line and the lines it continues onto.
opening=$(printf '%s\n' "$recipe" | awk '{ if (sub(/\\$/, "")) { printf "%s", $0; next } print; exit }')
body=$(printf '%s\n' "$recipe" | awk 'started { print; next } !/\\$/ { started = 1 }')
read -ra words <<<"$opening"
last=$((${#words[@]} - 1))
if [ "${words[0]}" != scripts/sandbox ] || [ "${words[last]}" != bash ] || [ "${words[last - 1]}" != -- ]; then
    fail "the block does not open with \"scripts/sandbox ... -- bash\": $opening"
fi
[ -n "$body" ] || fail "nothing to run in the sandbox"

# The repository root as the recipe sees it, build/ being the tree under test.
root=$build_dir/readme-recipes/$name
rm -rf "$root"
mkdir -p "$root"
for entry in "$source_dir"/*; do
    [ "${entry##*/}" = build ] || ln -s "$entry" "$root/${entry##*/}"
done
ln -s "$build_dir" "$root/build"

out=$build_dir/readme-recipes/$name.out
status=0
# KILL: the sandbox's first process only takes the signals it handles.
(cd "$root" && timeout -s KILL "$seconds" "${words[@]:0:last}" bash -ec "$body") >"$out" 2>&1 || status=$?

# Each case line: NAME = TEXT (a whole line of the output) or NAME ~ REGEX
# (an extended regular expression that some line matches).
missing=0
cases=0
while read -r case_name kind text; do
    [ "$case_name" = "$name" ] || continue
    cases=$((cases + 1))
    case $kind in
    =) grep -qxF -- "$text" "$out" ;;
    '~') grep -qE -- "$text" "$out" ;;
    *) fail "bad case line: $case_name $kind $text" ;;
    esac || { echo "readme recipe $name: no line ${kind} $text" >&2; missing=$((missing + 1)); }
done < <(grep -v -e '^#' -e '^[[:space:]]*$' "$source_dir/tests/readme-recipes.cases")
[ "$cases" -gt 0 ] || fail "no expected lines in tests/readme-recipes.cases"

if [ "$status" != 0 ] || [ "$missing" != 0 ]; then
    echo "readme recipe $name: exit status $status, $missing expected lines missing; its output:" >&2
    sed 's/^/  | /' "$out" >&2
    exit 1
fi
echo "readme recipe $name: ran as written; all $cases expected lines seen"
