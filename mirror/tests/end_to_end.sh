#!/usr/bin/env bash
# The whole road through the host program: zebd loads the plug-in, a
# "NewSession" sent with dbus-send builds the mirror, keys changed with
# gconftool-2 show up as fact changes, and another plug-in's calls arrive over
# the host's D-Bus interface. Runs inside scripts/sandbox --gconf.
# Usage: end_to_end.sh ZEBD PLUGIN
set -euo pipefail
zebd=$1
plugin=$2
[ "${SANDBOX:-}" = 1 ] || { echo "run through scripts/sandbox --gconf" >&2; exit 2; }
work=$(mktemp -d)
out=$work/zebd.out

cat >"$work/zebd.conf" <<CONF
[gconf]
path=$plugin
keys=/apps/e2e/count;/apps/e2e/mode
CONF
gconftool-2 --set /apps/e2e/count --type int 1

"$zebd" "$work/zebd.conf" >"$out" 2>"$work/zebd.err" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

. "$(dirname "$0")/zebd-session.sh"

call() {
    dbus-send --session --print-reply --dest=com.harvo.zebd /com/harvo/zebd \
        com.harvo.zebd.Host.Call string:gconf "string:$1" "string:$2"
}

expect_line "zebd: ready"
dbus-send --session --type=signal /com/harvo/policy com.harvo.policy.NewSession \
    "string:$DBUS_SESSION_BUS_ADDRESS"
expect_line "log info: GConf: initialized with session bus."
expect_line 'fact changed: com.harvo.policy.gconf key="/apps/e2e/count" value=1'

gconftool-2 --set /apps/e2e/count --type int 2
expect_line 'fact changed: com.harvo.policy.gconf key="/apps/e2e/count" value=2'
gconftool-2 --set /apps/e2e/mode --type bool true
expect_line 'fact changed: com.harvo.policy.gconf key="/apps/e2e/mode" value="on"'

call set_gconf_observer /apps/e2e/other/level | grep -q "boolean true" || fail "set_gconf_observer failed"
gconftool-2 --set /apps/e2e/other/level --type float 0.5
expect_line 'fact changed: com.harvo.policy.gconf key="/apps/e2e/other/level" value=0.500000'

# A key GConf would choke on is refused, and the host lives on.
call set_gconf_observer abc | grep -q "boolean false" || fail "a bad key was accepted"

# Unknown methods and plug-ins get a D-Bus error that tells which, not a crash.
refusals=(
    "gconf|no_such_method|Error org.freedesktop.DBus.Error.UnknownMethod: no method no_such_method of signature gboolean(gchar *key) in plug-in gconf"
    "nosuch|set_gconf_observer|Error org.freedesktop.DBus.Error.UnknownObject: no such plug-in nosuch (loaded: gconf)"
    "nosuch|nosuch|Error org.freedesktop.DBus.Error.UnknownObject: no such plug-in nosuch (loaded: gconf)"
)
for refusal in "${refusals[@]}"; do
    IFS='|' read -r plugin_name method wanted <<<"$refusal"
    if answer=$(dbus-send --session --print-reply --dest=com.harvo.zebd /com/harvo/zebd \
        com.harvo.zebd.Host.Call "string:$plugin_name" "string:$method" string:/apps/e2e/count 2>&1); then
        fail "Call($plugin_name, $method) was answered: $answer"
    fi
    [ "$answer" = "$wanted" ] || fail "Call($plugin_name, $method): $answer"
done

gconftool-2 --unset /apps/e2e/count
expect_line 'fact removed: com.harvo.policy.gconf key="/apps/e2e/count" value=2'

# Facts answers an array with one string per fact, in the store's order.
facts=$(dbus-send --session --print-reply --dest=com.harvo.zebd /com/harvo/zebd \
    com.harvo.zebd.Host.Facts string:com.harvo.policy.gconf)
wanted='   array [
      string "com.harvo.policy.gconf key="/apps/e2e/mode" value="on""
      string "com.harvo.policy.gconf key="/apps/e2e/other/level" value=0.500000"
   ]'
[ "$(sed 1d <<<"$facts")" = "$wanted" ] || fail "fact list: $facts"
grep -qF '/apps/e2e/count' <<<"$facts" && fail "an unset key still has a fact: $facts"
empty=$(dbus-send --session --print-reply --dest=com.harvo.zebd /com/harvo/zebd \
    com.harvo.zebd.Host.Facts string:no.such.fact)
[ "$(sed 1d <<<"$empty")" = "   array [
   ]" ] || fail "facts of an unknown name: $empty"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
trap - EXIT
[ "$status" = 0 ] || fail "zebd exited with $status"
grep -qF "zebd: stopped" "$out" || fail "zebd did not stop cleanly"
grep -qF 'fact removed: com.harvo.policy.gconf key="/apps/e2e/mode"' "$out" || fail "exit left facts"
echo "end_to_end: ok"
