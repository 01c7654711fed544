# Shared by the scripts that run zebd with the mirror: where its output goes,
# failing with that output shown, and waiting for a line of it.
# Sourced after $work and $pid are set; $out is zebd's standard output.
out=${out:-$work/zebd.out}

fail() {
    echo "${0##*/}: $*" >&2
    echo "--- zebd output:" >&2
    cat "$out" "$work/zebd.err" >&2
    exit 1
}

# Waits (bounded) until zebd has printed a line holding the text.
expect_line() {
    for _ in $(seq 1000); do
        grep -qF -- "$1" "$out" && return 0
        kill -0 "$pid" 2>/dev/null || fail "zebd ended while waiting for: $1"
        sleep 0.01
    done
    fail "no line: $1"
}
