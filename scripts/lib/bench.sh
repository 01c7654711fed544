# Sourced by scripts/bench-*: their command line and the result lines that
# ./dev bench gathers into one table.
#
# Besides its report, a benchmark prints one line per ratio it judges:
#   RESULT FIGURE BASELINE UNIT RATIO DIRECTION GOAL NAME...
# FIGURE and BASELINE in UNIT, RATIO = FIGURE / BASELINE, DIRECTION "higher"
# or "lower" (the better way for the ratio), GOAL the bound the ratio has to
# reach (at least GOAL for higher, at most for lower), NAME the rest of the
# line. A picture the benchmark drew is announced with:
#   PICTURE PATH WHAT...
#
# The caller sets bench_name (the script's name for messages) before sourcing.

# The script's header from its "# Usage:" line to the end of the comment.
bench_help() {
    sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p;}' "$0"
    exit 0
}

# A usage error: one line on standard error, status 2.
bench_usage_error() {
    echo "$bench_name: $*" >&2
    exit 2
}

# Help anywhere on the command line wins over everything else.
bench_help_if_asked() {
    local arg
    for arg; do
        case $arg in -h|--help) bench_help ;; esac
    done
}

# Refuses an option where the script takes none; "-1" and the like are left
# to bench_count, which names them as bad numbers.
bench_refuse_option() {
    case $1 in
    -[0-9]*) ;;
    -?*) bench_usage_error "unknown option '$1'" ;;
    esac
}

# bench_operands MAX ARG...: for a script that takes up to MAX operands and
# no option but help.
bench_operands() {
    local max=$1 arg
    shift
    bench_help_if_asked "$@"
    for arg; do bench_refuse_option "$arg"; done
    [ $# -le "$max" ] || bench_usage_error "unexpected argument '${*:max+1:1}'"
}

# bench_count WHAT TEXT: TEXT as a whole number of at least 1 (and at most
# nine digits), or the usage error "invalid number for WHAT: 'TEXT'".
bench_count() {
    [[ $2 =~ ^[0-9]{1,9}$ ]] && [ $((10#$2)) -ge 1 ] ||
        bench_usage_error "invalid number for $1: '$2'"
}

# bench_build_dir TEXT: the absolute path of the build tree TEXT.
bench_build_dir() {
    [ -d "$1" ] || bench_usage_error "no build tree at '$1'"
    (cd "$1" && pwd)
}

# bench_result FIGURE BASELINE UNIT RATIO DIRECTION GOAL NAME...: the RESULT
# line, with the ratio worked out from the figures when RATIO is "-".
bench_result() {
    local figure=$1 baseline=$2 unit=$3 ratio=$4 direction=$5 goal=$6
    shift 6
    awk -v f="$figure" -v b="$baseline" -v u="$unit" -v r="$ratio" -v d="$direction" -v g="$goal" -v n="$*" 'BEGIN {
        positive = "^[0-9]+(\\.[0-9]*)?([eE][-+]?[0-9]+)?$"
        if (r == "-") r = b > 0 ? f / b : 0
        if (f !~ positive || b !~ positive || !(f + 0 > 0 && b + 0 > 0 && r + 0 > 0)) {
            print "no ratio for " n ": figure \"" f "\", baseline \"" b "\"" > "/dev/stderr"; exit 1 }
        printf "RESULT %s %s %s %.3f %s %s %s\n", f, b, u, r, d, g, n }'
}
