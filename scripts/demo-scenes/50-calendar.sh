# Scene: Calendar launcher: orbita starts a sample calendar full screen, directly and through the launch server
# orbita takes its application and view from the launcher cache (the stand-in
# library), registers the organizer meta types and loads the calendar's entry
# file from /opt. The sample calendar, a QML file of the demo's own, keeps a
# week's agenda in Qt Organizer's in-memory store and closes itself after a
# few seconds; orbita ends with the event loop's result. Then the launch
# server (kvlaunchd) keeps a process prepared, and kvlaunch starts the same
# calendar in it.
set -euo pipefail
orbita=$BUILD_DIR/launcher/orbita
cache=$BUILD_DIR/platform/kvdeclarativecache
entry=/opt/orbita/qml/orbita/main.qml
log=$DEMO_OUT/calendar.log
served_log=$DEMO_OUT/calendar-kvlaunch.log
server_log=$DEMO_OUT/kvlaunchd.log
shot=$DEMO_OUT/calendar.png

now_ms() { date +%s%3N; }

# start_calendar LOG COMMAND...: starts it in the background, with a watchdog
# should the calendar never close; sets pid, watchdog and started (ms).
start_calendar() {
    local out=$1
    shift
    started=$(now_ms)
    "$@" >"$out" 2>&1 &
    pid=$!
    (sleep 60; kill "$pid" 2>/dev/null) &
    watchdog=$!
}

# finish_calendar LOG: waits for the end; sets status and first_frame (ms
# from the start command to the first frame on the screen).
finish_calendar() {
    status=0
    wait "$pid" || status=$?
    kill "$watchdog" 2>/dev/null || true
    wait "$watchdog" 2>/dev/null || true
    local framed
    framed=$(sed -n 's/^qml: calendar: first frame at //p' "$1")
    first_frame=$((${framed:-$started} - started))
}

cp "$SOURCE_DIR/launcher/demo/main.qml" "$entry"
echo "Sample calendar laid at $entry."
echo "Starting orbita on $DISPLAY; its output goes to $log."
start_calendar "$log" "$orbita"

for _ in $(seq 200); do
    grep -q 'items shown' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
echo "The calendar lists its entries:"
sed -n '/first frame at/d; s/^qml: calendar: /    /p' "$log"

# orbita's window: the managed client that carries its process id.
window=
for id in $(xprop -root _NET_CLIENT_LIST | sed 's/.*#//; s/,/ /g'); do
    xprop -id "$id" _NET_WM_PID | grep -q "= $pid\$" && window=$id
done
if [ -n "$window" ]; then
    geometry=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    state=$(xprop -id "$window" _NET_WM_STATE | sed 's/.*= //')
    echo "Its window $window is ${geometry} on a $(xdpyinfo | awk '/dimensions:/{print $2}') screen, state: ${state}."
fi
sleep 0.5
"$BUILD_DIR/tests/x11-screenshot" "$shot"
echo "Screenshot of the screen: $shot"

finish_calendar "$log"
cold_ms=$first_frame
sed -n 's/^qml: calendar: closing/The calendar closes itself after four seconds./p' "$log"
echo "orbita ended with status $status, the event loop's result."

echo
echo "Starting the launch server; its messages go to $server_log."
"$cache/kvlaunchd" >"$server_log" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q 'listening on' "$server_log" && break
    sleep 0.1
done
# Time for it to prepare its first process (well under a second here).
sleep 3
echo "kvlaunch starts the calendar in the prepared process; output in $served_log."
start_calendar "$served_log" "$cache/kvlaunch" --verbose "$orbita"
finish_calendar "$served_log"
served_ms=$first_frame
sed -n 's/^kvlaunch: \(.*\)/    kvlaunch: \1/p' "$served_log"
echo "orbita through the server ended with status $status."
kill "$server"
wait "$server" 2>/dev/null || true

# The first start above also filled the QML, shader and font caches: a
# direct start with them filled is the fair comparison.
echo "orbita starts directly once more, its caches now filled."
start_calendar "$log" "$orbita"
finish_calendar "$log"
direct_ms=$first_frame
echo "Time from the start command to the first frame on the screen:"
echo "    orbita started directly:     $direct_ms ms ($cold_ms ms the first time, caches empty)"
echo "    orbita through the server:   $served_ms ms"
rm -f "$entry"
