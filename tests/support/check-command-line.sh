#!/usr/bin/env bash
# Runs a program's command-line cases, a table of lines in a case file:
#   check STATUS out|err TEXT [ARGUMENT...]
# runs PROGRAM with the arguments (standard input empty) and wants the exit
# status STATUS and, for "out", TEXT as the first line of standard output and
# nothing on standard error; for "err", TEXT as the one and only line of
# standard error and nothing on standard output. "without VAR check ..." runs
# a case with VAR removed from the environment. $bad_numbers lists texts that
# no integer option may take.
# Usage: check-command-line.sh CASES PROGRAM [NAME=VALUE...]
#   (each NAME=VALUE is a variable the case file can use, e.g. a path)
set -uo pipefail
cases=$1
program=$2
shift 2
for definition; do
    declare "$definition"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
count=0
# Not a plain decimal number, negative, out of range or with something around it.
bad_numbers=(x -1 99999999999999999999 5x ' 5' '5 ' '' +5 0x10 1e3 1.5)

check() {
    local status=$1 stream=$2 text=$3 got
    shift 3
    count=$((count + 1))
    timeout 60 "$program" "$@" </dev/null >"$work/out" 2>"$work/err"
    got=$?
    local problem=
    if [ "$got" != "$status" ]; then
        problem="exit status $got, not $status"
    elif [ "$stream" = out ]; then
        [ -s "$work/err" ] && problem="standard error is not empty"
        [ "$(head -n 1 "$work/out")" = "$text" ] || problem="first line of standard output"
    else
        [ -s "$work/out" ] && problem="standard output is not empty"
        [ "$(wc -l <"$work/err")" = 1 ] || problem="not exactly one line on standard error"
        [ "$(cat "$work/err")" = "$text" ] || problem="standard error"
    fi
    if [ -n "$problem" ]; then
        failures=$((failures + 1))
        printf 'FAIL: %s' "${program##*/}" >&2
        printf " '%s'" "$@" >&2
        printf ': %s\n  wanted (%s): %s\n' "$problem" "$stream" "$text" >&2
        sed 's/^/  out| /' "$work/out" >&2
        sed 's/^/  err| /' "$work/err" >&2
    fi
}

without() {
    local saved_name=$1 saved_value=${!1-} was_set=${!1+set}
    shift
    unset "$saved_name"
    "$@"
    [ -n "$was_set" ] && export "$saved_name=$saved_value"
    return 0
}

. "$cases"
echo "${program##*/}: $count command-line cases, $failures failed"
[ "$failures" = 0 ]
