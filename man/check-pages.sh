#!/usr/bin/env bash
# Renders each built manual page as man(1) would and fails on any formatter
# warning or a missing NAME, SYNOPSIS or DESCRIPTION section.
# Usage: check-pages.sh PAGE...
set -uo pipefail
status=0
for page in "$@"; do
    name=$(basename "$page")
    name=${name%.*}
    warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
    # Not on a terminal, man writes plain text.
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page: the formatter warns:"$'\n'"$warnings" >&2
        status=1
    fi
    for section in NAME SYNOPSIS DESCRIPTION; do
        grep -qx "$section" <<<"$text" || { echo "$page: no $section section" >&2; status=1; }
    done
    grep -q "^ *$name - " <<<"$text" || { echo "$page: the NAME line does not name $name" >&2; status=1; }
done
[ $status = 0 ] && echo "check-pages: $# pages render cleanly"
exit $status
