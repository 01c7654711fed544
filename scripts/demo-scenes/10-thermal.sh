# Scene: Thermal sensors: the device state daemon with heatgauge.so
# The daemon stand-in loads heatgauge.so against simulated sysfs sensor files and
# is asked to poll after every change, while the temperatures walk through all
# four levels of both objects; then it unloads the plug-in.
set -euo pipefail
zone=/sys/devices/virtual/thermal/thermal_zone9
battery=/sys/class/power_supply/battery
kydo=$BUILD_DIR/platform/kydo/kydo
plugin=$BUILD_DIR/thermal/heatgauge.so

echo "Sensors: $zone/temp (unscaled) and $battery/temp (tenths of a degree)."
# core value, battery tenths of a degree
steps=("45 251" "104 617" "115 662" "150 705")
echo 45 > $zone/temp
echo 251 > $battery/temp

# The daemon polls on command; each poll is awaited before the sensors change.
coproc daemon { "$kydo" --commands "$plugin"; }
# bash closes a coproc's descriptors when it ends: read and write through copies.
pid=$daemon_PID
exec {to}>&"${daemon[1]}" {from}<&"${daemon[0]}"
exec {log}>"$DEMO_OUT/thermal.log"
for step in "${steps[@]}"; do
    set -- $step
    echo "$1" > $zone/temp
    echo "$2" > $battery/temp
    echo poll >&"$to"
    while read -r line <&"$from"; do
        echo "$line" >&$log
        case $line in *poll*) break ;; esac
    done
done
echo quit >&"$to"
cat <&"$from" >&$log
wait "$pid"
exec {log}>&- {to}>&- {from}<&-

grep -v 'poll' "$DEMO_OUT/thermal.log" | sed -n '1,3p'
echo "mode file after load: $(cat $zone/mode)"
echo
printf '%-6s %-14s %-10s %-18s %-14s %-10s\n' poll "core (sysfs)" "core lvl" "battery (sysfs)" "battery (C)" "bat lvl"
i=0
grep 'poll' "$DEMO_OUT/thermal.log" | while read -r _ _ _ _ core_t _ core_l _ bat_t _ bat_l; do
    set -- ${steps[$i]}
    printf '%-6s %-14s %-10s %-18s %-14s %-10s\n' $((i + 1)) "$1" "${core_l%;}" "$2" "$bat_t" "${bat_l%;}"
    i=$((i + 1))
done
echo
grep -v 'poll' "$DEMO_OUT/thermal.log" | sed -n '4,$p'
