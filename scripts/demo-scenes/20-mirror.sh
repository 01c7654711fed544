# Scene: Configuration-key mirror: the policy daemon with libzeb_gconf on GConf
# The policy daemon stand-in (zebd) loads libzeb_gconf with a "keys" parameter.
# A "NewSession" announcement sent with dbus-send builds the mirror; keys are
# then set, changed and unset with gconftool-2 by another process, a key is
# added and removed through the plug-in's methods, and a second announcement
# rebuilds everything; then the GConf daemon is killed and shut down under the
# running mirror, which resynchronizes each time. After each step the mirrored
# facts are listed.
set -euo pipefail
zebd=$BUILD_DIR/platform/zebd/zebd
plugin=$BUILD_DIR/mirror/libzeb_gconf.so
if [ ! -x "$zebd" ] || [ ! -f "$plugin" ]; then
    echo "(the mirror is not built in $BUILD_DIR; scene skipped)"
    exit 0
fi
dir=/apps/demo/phone
out=$DEMO_OUT/mirror-zebd.log
config=$DEMO_OUT/mirror-zebd.conf
cat >"$config" <<CONF
[gconf]
path=$plugin
keys=$dir/volume;$dir/silent;$dir/brightness;$dir/profile;$dir/ringtones
CONF

gconftool-2 --set $dir/volume --type int 5
gconftool-2 --set $dir/silent --type bool false
gconftool-2 --set $dir/brightness --type float 0.75
gconftool-2 --set $dir/ringtones --type list --list-type string '[bells,chimes]'
echo "GConf before the daemon starts:"
gconftool-2 -R $dir | sed 's/^/    /'

# Traces of the plug-in go to their own file; the daemon prints fact changes.
TALLYLOG_FLAGS=gconf "$zebd" "$config" >"$out" 2>"$DEMO_OUT/mirror-traces.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
shown=0

# Waits (bounded) for a new line of the daemon, then prints what it said since.
await() {
    for _ in $(seq 1000); do
        tail -n +$((shown + 1)) "$out" | grep -F -- "$1" >/dev/null && break
        kill -0 $pid 2>/dev/null || { echo "zebd ended unexpectedly"; cat "$out"; exit 1; }
        sleep 0.01
    done
    tail -n +$((shown + 1)) "$out" | grep -F -- "$1" >/dev/null || echo "(no line \"$1\" from zebd)"
    local total
    total=$(wc -l <"$out")
    sed -n "$((shown + 1)),${total}p" "$out" | sed 's/^/    zebd| /'
    shown=$total
}
# Waits for the plug-in to have handled a change that leaves the facts alone.
# set_refused KEY TYPE VALUE [--list-type T]: a change the mirror does not take
# over; waits for its one more "Error setting" trace.
set_refused() {
    local key=$1 type=$2 value=$3 trace count
    shift 3
    trace="Error setting GConf value at '$key'"
    count=$(grep -cF -- "$trace" "$DEMO_OUT/mirror-traces.log" || true)
    gconftool-2 --set "$key" --type "$type" "$@" "$value"
    for _ in $(seq 1000); do
        [ "$(grep -cF -- "$trace" "$DEMO_OUT/mirror-traces.log")" -gt "$count" ] && return 0
        sleep 0.01
    done
    echo "(no trace \"$trace\")"
}
# Facts answers an array of strings, one per fact.
facts() {
    echo "  facts now:"
    dbus-send --session --print-reply --dest=com.harvo.zebd /com/harvo/zebd \
        com.harvo.zebd.Host.Facts string:com.harvo.policy.gconf | sed -n 's/^ *string "\(.*\)"$/    \1/p'
}
# Shows the plug-in's traces that hold the text, without file, line and function.
traced() {
    grep -F -- "$1" "$DEMO_OUT/mirror-traces.log" | sed 's/^[^:]*:[0-9]* [a-z_]*: /    trace| /'
}
call() {
    local result
    result=$(dbus-send --session --print-reply=literal --dest=com.harvo.zebd /com/harvo/zebd \
        com.harvo.zebd.Host.Call string:gconf "string:$1" "string:$2")
    echo "  $1(\"$2\") answered:${result}"
}
step() {
    echo
    echo "-- $*"
}

await "zebd: ready"
step "announcing the session bus: dbus-send ... com.harvo.policy.NewSession"
dbus-send --session --type=signal /com/harvo/policy com.harvo.policy.NewSession \
    "string:$DBUS_SESSION_BUS_ADDRESS"
await "GConf: initialized with session bus."
facts

step "gconftool-2: volume 5 -> 7 (int)"
gconftool-2 --set $dir/volume --type int 7
await "key=\"$dir/volume\" value=7"
step "gconftool-2: silent false -> true (bool)"
gconftool-2 --set $dir/silent --type bool true
await "key=\"$dir/silent\" value=\"on\""
step "gconftool-2: brightness 0.75 -> 0.5 (float)"
gconftool-2 --set $dir/brightness --type float 0.5
await "key=\"$dir/brightness\" value=0.500000"
step "gconftool-2: profile set to \"meeting\" (string; it had no value, so no fact)"
gconftool-2 --set $dir/profile --type string meeting
await "key=\"$dir/profile\" value=\"meeting\""
step "gconftool-2: ringtones changed (list: not mirrored, the fact keeps its key only)"
set_refused $dir/ringtones list '[bells]' --list-type string
facts

step "gconftool-2: volume changed to a string (refused: a fact keeps its first type)"
set_refused $dir/volume string loud
await "GConf: '$dir/volume' is now a string"   # the stale value is logged
facts
step "gconftool-2: volume unset (its fact goes)"
gconftool-2 --unset $dir/volume
await "fact removed: com.harvo.policy.gconf key=\"$dir/volume\""
facts

step "another plug-in observes $dir/network/wifi through set_gconf_observer"
gconftool-2 --set $dir/network/wifi --type bool true
call set_gconf_observer $dir/network/wifi
await "key=\"$dir/network/wifi\" value=\"on\""
call set_gconf_observer "wifi"   # not a GConf key: refused, and the host lives on
traced "Refused key 'wifi'"
gconftool-2 --set $dir/network/wifi --type bool false
await "key=\"$dir/network/wifi\" value=\"off\""
step "... and releases it through unset_gconf_observer"
call unset_gconf_observer $dir/network/wifi
await "fact removed: com.harvo.policy.gconf key=\"$dir/network/wifi\""
facts

step "gconftool-2: volume set again, to 3 (a new fact)"
gconftool-2 --set $dir/volume --type int 3
await "key=\"$dir/volume\" value=3"

step "a second NewSession: everything is torn down and built anew from \"keys\""
dbus-send --session --type=signal /com/harvo/policy com.harvo.policy.NewSession \
    "string:$DBUS_SESSION_BUS_ADDRESS"
await "GConf: reinitialized with new session bus."
facts

daemon_pid() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.gnome.GConf | awk '{print $2}'
}
step "the GConf daemon is killed (SIGKILL); volume is set to 4 while it is away"
kill -KILL "$(daemon_pid)"
gconftool-2 --set $dir/volume --type int 4   # brings a new daemon up
await "GConf: configuration daemon restarted"   # volume=4 comes with it
step "the GConf daemon is shut down cleanly (gconftool-2 --shutdown); silent is unset meanwhile"
gconftool-2 --shutdown
for _ in $(seq 500); do [ -z "$(daemon_pid 2>/dev/null)" ] && break; sleep 0.01; done
gconftool-2 --unset $dir/silent
await "GConf: configuration daemon restarted"
step "changes still arrive after the restarts: volume 4 -> 6"
gconftool-2 --set $dir/volume --type int 6
await "key=\"$dir/volume\" value=6"
facts

step "stopping the daemon"
kill -TERM $pid
wait $pid || true
trap - EXIT
await "zebd: stopped"
echo
echo "Directories the plug-in listened to (from its traces):"
grep -E "^gconf-internal:[0-9]+ recalculate_directories" "$DEMO_OUT/mirror-traces.log" | sed 's/^[^:]*:[0-9]* [a-z_]*: /    /'
