# The table that ends ./dev bench: every RESULT line of the benchmarks (see
# scripts/lib/bench.sh) judged against its goal, the pictures they drew and
# the benchmarks that failed ("FAILED SCRIPT STATUS" lines written by ./dev).
# Exit status 1 when a benchmark failed or gave no result, or when a goal was
# missed and report_only is not 1; otherwise 0. Plain POSIX awk.
# Usage: awk [-v report_only=1] -f bench-table.awk RESULTS

function number(text) { return text ~ /^[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$/ }

$1 == "RESULT" {
    name = $8
    for (i = 9; i <= NF; i++) name = name " " $i
    rows++
    row_name[rows] = name
    if (NF < 8 || !number($2) || !number($3) || !number($5) || !number($7) ||
        ($6 != "higher" && $6 != "lower")) {
        row_text[rows] = "malformed: " $0
        malformed++
        next
    }
    meets = $6 == "higher" ? $5 + 0 >= $7 + 0 : $5 + 0 <= $7 + 0
    row_text[rows] = sprintf("%12s %12s %7s  %-16s  %2s %-5s  %s", $2 " " $4, $3 " " $4, $5,
                             $6 " is better", $6 == "higher" ? ">=" : "<=", $7, meets ? "meets" : "MISSES")
    if (meets) met++; else missed++
}
$1 == "PICTURE" {
    what = $3
    for (i = 4; i <= NF; i++) what = what " " $i
    pictures = pictures sprintf("  %s: %s\n", what, $2)
}
$1 == "FAILED" { failed = failed sprintf("  %s failed (status %s): no ratio from it\n", $2, $3); failures++ }

END {
    width = length("benchmark")
    for (r = 1; r <= rows; r++)
        if (length(row_name[r]) > width) width = length(row_name[r])
    printf "%-" width "s %12s %12s %7s  %-16s  %-8s  %s\n", "benchmark", "figure", "baseline", "ratio",
           "direction", "goal", "verdict"
    for (r = 1; r <= rows; r++)
        printf "%-" width "s %s\n", row_name[r], row_text[r]
    if (pictures != "") printf "pictures:\n%s", pictures
    if (failed != "") printf "%s", failed
    if (rows == 0) printf "no benchmark gave a result\n"
    printf "%d goals: %d met, %d missed", met + missed, met, missed
    if (malformed) printf ", %d malformed result lines", malformed
    if (missed && report_only == 1) printf " (report only: not a failure)"
    printf "\n"
    if (failures || malformed || rows == 0 || (missed && report_only != 1)) exit 1
}
