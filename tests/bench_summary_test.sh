#!/usr/bin/env bash
# What ./dev bench makes of the benchmarks' machine lines, without running a
# benchmark: the RESULT line of scripts/lib/bench.sh, the table's verdicts and
# exit status (scripts/lib/bench-table.awk), and the mirror's picture
# (scripts/lib/cost-per-key.awk).
# Usage: bench_summary_test.sh SOURCE_DIR
set -uo pipefail
lib=$1/scripts/lib
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# --- RESULT lines: the ratio worked out; no ratio from a missing figure.
bench_name=bench-test
. "$lib/bench.sh"
[ "$(bench_result 10.5 5 us - lower 1.05 some: name, with commas)" = \
  "RESULT 10.5 5 us 2.100 lower 1.05 some: name, with commas" ] || fail "bench_result's line"
[ "$(bench_result 10.5 5 fps 0.98765 higher 0.95 paired)" = "RESULT 10.5 5 fps 0.988 higher 0.95 paired" ] ||
    fail "bench_result's line with a ratio of its own"
for pair in "0 5" "5 0" " 5" "x 5"; do
    set -- $pair
    bench_result "${1:-}" "${2:-}" fps - higher 0.95 n >"$work/out" 2>/dev/null &&
        fail "bench_result gave a ratio for '$pair'"
    [ -s "$work/out" ] && fail "bench_result printed for '$pair'"
done

# --- The table: table STATUS REPORT_ONLY VERDICTS LINE...: VERDICTS are the
# words wanted at the ends of the table's rows, in order.
table() {
    local want_status=$1 report_only=$2 want_verdicts=$3 got
    shift 3
    printf '%s\n' "$@" >"$work/results"
    awk -v report_only="$report_only" -f "$lib/bench-table.awk" "$work/results" >"$work/table"
    got=$?
    [ "$got" = "$want_status" ] || fail "table of '$*' (report only: $report_only): status $got"
    got=$(awk '$NF == "meets" || $NF == "MISSES" { printf "%s ", $NF }' "$work/table")
    [ "$got" = "$want_verdicts" ] || fail "table of '$*': verdicts '$got', not '$want_verdicts'"
}
meets_low="RESULT 100 99 us 1.010 lower 1.05 low"
edge_low="RESULT 105 100 us 1.050 lower 1.05 at the bound"
misses_low="RESULT 12.1 10 us 1.210 lower 1.20 low"
meets_high="RESULT 57 60 fps 0.950 higher 0.95 high"
misses_high="RESULT 56 60 fps 0.933 higher 0.95 high"
table 0 0 "meets meets meets " "$meets_low" "$edge_low" "$meets_high"
table 1 0 "meets MISSES " "$meets_low" "$misses_low"
table 1 0 "MISSES meets " "$misses_high" "$meets_low"
table 0 1 "MISSES MISSES " "$misses_high" "$misses_low"
table 1 1 "meets " "$meets_low" "FAILED scripts/bench-x 1"
table 1 1 "meets " "$meets_low" "RESULT 1 x us 1.0 lower 1.05 bad baseline"
table 1 1 "meets " "$meets_low" "RESULT 1 1 us 1.0 sideways 1.05 bad direction"
table 1 1 "" "a benchmark's own line" "PICTURE /x.svg a picture"
table 0 0 "meets " "$meets_low" "COST 100 1 1 observe" "PICTURE /x.svg a picture"
grep -q "^  a picture: /x.svg$" "$work/table" || fail "the picture's line"
grep -q "^1 goals: 1 met, 0 missed$" "$work/table" || fail "the count line"
table 0 0 "meets " "RESULT 2 1 us 2.000 lower 3 a name of several words"
grep -q "^a name of several words .* 2 us .* 1 us .* 2.000 .* lower is better .*<= 3 .*meets$" "$work/table" ||
    fail "a row's columns: $(cat "$work/table")"

# --- The picture: one panel per phase, one line per side through every size.
printf '%s\n' "mirror's own line" "COST 100 3.1 2.9 observe" "COST 100 4.2 3 unobserve, reverse order" \
    "COST 1000 3.5 3 observe" "COST 1000 4.9 3.6 unobserve, reverse order" \
    "COST 10000 7.1 3.2 observe" "COST 10000 21.3 4 unobserve, reverse order" >"$work/cost"
if awk -f "$lib/cost-per-key.awk" "$work/cost" >"$work/svg"; then
    [ "$(grep -c '<g ' "$work/svg")" = 2 ] || fail "picture: not two panels"
    [ "$(grep -c '<polyline points="[0-9.]*,[0-9.]* [0-9.]*,[0-9.]* [0-9.]*,[0-9.]* "' "$work/svg")" = 4 ] ||
        fail "picture: not four lines of three points"
    grep -q '>unobserve, reverse order</text>' "$work/svg" || fail "picture: a panel's title"
    grep -q '<title>10,000 keys, plug-in: 21.3 µs</title>' "$work/svg" || fail "picture: a point's value"
    [ "$(tail -n 1 "$work/svg")" = "</svg>" ] || fail "picture: not closed"
else
    fail "picture: status $?"
fi
echo "no cost line" | awk -f "$lib/cost-per-key.awk" >/dev/null 2>&1 && fail "picture without COST lines"

[ "$failures" = 0 ] && echo "bench summary: all checks passed"
[ "$failures" = 0 ]
