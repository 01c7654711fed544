#!/bin/sh
# fails_with.sh STATUS LINE COMMAND...
# Runs COMMAND and checks that it ends with STATUS and that the last line it
# wrote to standard error is LINE (system libraries may warn before it).
expected_status=$1
expected_line=$2
shift 2
errors=$("$@" 2>&1 >/dev/null)
status=$?
last=$(printf '%s\n' "$errors" | tail -n 1)
if [ "$status" != "$expected_status" ] || [ "$last" != "$expected_line" ]; then
    echo "expected status $expected_status and \"$expected_line\"," >&2
    echo "got status $status and:" >&2
    printf '%s\n' "$errors" >&2
    exit 1
fi
echo "status $status, \"$last\""
