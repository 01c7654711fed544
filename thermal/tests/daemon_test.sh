#!/usr/bin/env bash
# The daemon stand-in running heatgauge.so: registration report, polls with
# levels, and module_fini on SIGTERM.
# Usage: daemon_test.sh KYDO HEATGAUGE_SO   (inside the sandbox)
set -euo pipefail
[ "${SANDBOX:-}" = 1 ] || { echo "run through scripts/sandbox" >&2; exit 2; }
kydo=$1
plugin=$2
zone=/sys/devices/virtual/thermal/thermal_zone9
battery=/sys/class/power_supply/battery
fail() { echo "FAIL: $*" >&2; exit 1; }

echo 105 > $zone/temp
echo 662 > $battery/temp
out=$(printf 'poll\nquit\n' | "$kydo" --commands "$plugin")
expected='kydo [debug] heatgauge.so loaded
kydo: register hw_core thermal object, levels [-99..100 60/120] [99..110 30/60] [109..119 5/10] [119..200 5/10]
kydo: register hw_battery thermal object, levels [-99..60 60/120] [59..65 30/60] [64..68 5/10] [68..99 5/10]
kydo: poll 1: hw_core 105 level 1; hw_battery 66 level 2;
kydo: unregister hw_core thermal object
kydo: unregister hw_battery thermal object
kydo [debug] heatgauge.so unloaded'
[ "$out" = "$expected" ] || fail "unexpected session:"$'\n'"$out"

# Unload on SIGTERM while polling on a timer; a sensor that vanishes is reported.
rm $battery/temp
"$kydo" --interval 20 "$plugin" > /tmp/kydo.out &
pid=$!
for _ in $(seq 500); do
    grep -q 'poll 3:' /tmp/kydo.out && break
    sleep 0.01
done
grep -q 'poll 3: hw_core 105 level 1;$' /tmp/kydo.out || fail "no polls: $(cat /tmp/kydo.out)"
kill -TERM $pid
status=0
wait $pid || status=$?
[ $status = 0 ] || fail "exit status $status after SIGTERM"
[ "$(tail -n 1 /tmp/kydo.out)" = 'kydo [debug] heatgauge.so unloaded' ] || fail "not unloaded: $(cat /tmp/kydo.out)"
grep -q 'heatgauge_battery: No HW support' /tmp/kydo.out || fail "battery should be unsupported"
echo "daemon session ok"
