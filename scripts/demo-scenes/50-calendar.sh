# Scene: Calendar launcher: orbita starts a sample calendar full screen
# orbita takes its application and view from the launcher cache (the stand-in
# library), registers the organizer meta types and loads the calendar's entry
# file from /opt. The sample calendar, a QML file of the demo's own, keeps a
# week's agenda in Qt Organizer's in-memory store and closes itself after a
# few seconds; orbita ends with the event loop's result.
set -euo pipefail
orbita=$BUILD_DIR/launcher/orbita
entry=/opt/orbita/qml/orbita/main.qml
log=$DEMO_OUT/calendar.log
shot=$DEMO_OUT/calendar.png

cp "$SOURCE_DIR/launcher/demo/main.qml" "$entry"
echo "Sample calendar laid at $entry."
echo "Starting orbita on $DISPLAY; its output goes to $log."
"$orbita" >"$log" 2>&1 &
pid=$!
# Should the calendar never close, the scene still ends.
(sleep 60; kill "$pid" 2>/dev/null) &
watchdog=$!

for _ in $(seq 200); do
    grep -q 'items shown' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
echo "The calendar lists its entries:"
sed -n 's/^qml: calendar: /    /p' "$log"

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

status=0
wait "$pid" || status=$?
kill "$watchdog" 2>/dev/null || true
wait "$watchdog" 2>/dev/null || true
sed -n 's/^qml: calendar: closing/The calendar closes itself after four seconds./p' "$log"
echo "orbita ended with status $status, the event loop's result."
rm -f "$entry"
