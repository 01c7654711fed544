#!/usr/bin/env bash
# The session bus dies under the running host program with the mirror active:
# the host lives on, the plug-in says so once and asks for a restart, and the
# host still stops cleanly afterwards. Runs inside scripts/sandbox --gconf.
# Usage: bus_loss.sh ZEBD PLUGIN
set -euo pipefail
zebd=$1
plugin=$2
[ "${SANDBOX:-}" = 1 ] || { echo "run through scripts/sandbox --gconf" >&2; exit 2; }
work=$(mktemp -d)
out=$work/zebd.out
lost="log error: GConf: session bus lost, requesting a restart."

cat >"$work/zebd.conf" <<CONF
[gconf]
path=$plugin
keys=/apps/busloss/count
CONF
gconftool-2 --set /apps/busloss/count --type int 1

# In a sanitizer build: full allocation stacks, so that the leak GConf has
# after a lost bus can be told by its function (tests/lsan.supp).
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0" \
    "$zebd" "$work/zebd.conf" >"$out" 2>"$work/zebd.err" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

. "$(dirname "$0")/zebd-session.sh"


expect_line "zebd: ready"
dbus-send --session --type=signal /com/harvo/policy com.harvo.policy.NewSession \
    "string:$DBUS_SESSION_BUS_ADDRESS"
expect_line 'fact changed: com.harvo.policy.gconf key="/apps/busloss/count" value=1'

# This sandbox's own bus: the only one in its process namespace.
bus_pid=$(pgrep -x dbus-daemon) || fail "no session bus found"
kill -KILL "$bus_pid"
expect_line "$lost"
expect_line "restart requested (0)"

# Still alive a while later, having said it once.
sleep 1
kill -0 "$pid" 2>/dev/null || fail "zebd died with the bus"
[ "$(grep -cF -- "$lost" "$out")" = 1 ] || fail "the loss was not reported exactly once"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
trap - EXIT
[ "$status" = 0 ] || fail "zebd exited with $status"
grep -qF "zebd: stopped" "$out" || fail "zebd did not stop cleanly"
echo "bus_loss: ok"
