# Scene: Swirl demo: OpenGL ES 2.0 on the X server, dragged by the pointer
# swirldemo draws with Mesa's software renderer in an ordinary window, which
# the session's window manager frames and places; the pointer and the key are
# played through the XTest extension, in the window's own coordinates.
set -euo pipefail
demo=$BUILD_DIR/swirl/swirldemo
poke=$BUILD_DIR/swirl/swirl-poke
fps=$DEMO_OUT/swirl-fps.txt
shot=$DEMO_OUT/swirl.png

# A window manager that has only just started may drop a first map request.
"$poke" wm-ready 20
echo "Starting swirldemo on $DISPLAY; frame rates go to $fps."
"$demo" >"$fps" 2>"$DEMO_OUT/swirl-errors.txt" &
pid=$!
# Should the key press go astray, the scene still ends.
(sleep 60; kill "$pid" 2>/dev/null) &
watchdog=$!

where=$("$poke" wait 20)  # "window ID at X,Y, WxH"
size=${where##*, }
echo "Its window \"GL test\" is up: ${where#window }."
if [ "$size" != 800x480 ]; then
    echo "The demo sets no hints and asks for no full screen, so the window manager framed it"
    echo "and fitted it into the screen ($size instead of 800x480). The viewport takes the"
    echo "window's size at the first frame while the pointer mapping keeps assuming 800x480,"
    echo "so the swirl lands a little off the pointer."
fi
sleep 1
echo "The pointer drags the swirl: from the centre to the upper right, then to the lower left."
"$poke" drag 400 240 600 140 30
"$poke" drag 600 140 260 330 30
sleep 0.5
"$BUILD_DIR/tests/x11-screenshot" "$shot"
echo "Screenshot of the screen, swirl at the lower left: $shot"
echo "Back to the centre."
"$poke" drag 260 330 400 240 20
sleep 1
echo "A key press (Escape) in the window ends it."
"$poke" key
status=0
wait "$pid" || status=$?
kill "$watchdog" 2>/dev/null || true
wait "$watchdog" 2>/dev/null || true

echo "swirldemo ended with status $status. It wrote $(wc -l <"$fps") frame-rate lines (one per 100 frames):"
sed 's/^/    /' "$fps"
if [ -s "$DEMO_OUT/swirl-errors.txt" ]; then
    echo "and on its error stream:"
    sed 's/^/    /' "$DEMO_OUT/swirl-errors.txt"
fi
