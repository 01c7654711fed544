# Scene: Video IPC: framebus-client hands PID lists to the video consumer
# The consumer stand-in watches the X server for the "_KOVAN_FRAMEBUS_UPDATE"
# message to the root window (through the X RECORD extension) and reads the
# "/framebus" segment each time; framebus-client is run a few times with
# different PID lists, and the slot it fills flips between 0 and 1.
set -euo pipefail
client=$BUILD_DIR/framebus/framebus-client
consumer=$BUILD_DIR/platform/framebus-consumer/framebus-consumer
segment=/dev/shm/framebus
runs=("xv 1201 1202" "xv 1301 1302 1303 -1" "xv 1401")

rm -f "$segment"
# A fifo rather than a coproc: its lines stay readable after the consumer exits.
fifo=$(mktemp -u /tmp/framebus-consumer.XXXXXX)
mkfifo "$fifo"
"$consumer" --count "${#runs[@]}" >"$fifo" &
pid=$!
exec {from}<"$fifo"
rm "$fifo"
read -r line <&"$from"
echo "consumer: ${line#framebus-consumer: }"

show_header() {
    # version (2 x u16), reserved, then current_slot at byte 8
    echo "  /framebus: $(stat -c '%s bytes, mode %a' "$segment"), header bytes: $(od -An -tx1 -N9 "$segment")"
}

for run in "${runs[@]}"; do
    echo
    echo "\$ framebus-client $run"
    status=0
    $client $run 2>"$DEMO_OUT/framebus-client.err" || status=$?
    sed 's/^/  stderr: /' "$DEMO_OUT/framebus-client.err"
    echo "  exit status $status"
    show_header
    for _ in 1 2; do
        read -r line <&"$from"
        echo "  consumer: ${line#framebus-consumer: }"
    done
done
wait "$pid"
exec {from}<&-

echo
echo "Bad input leaves the segment alone:"
before=$(od -An -tx1 "$segment" | md5sum)
for run in "xv 12a" "video 1" "-h"; do
    status=0
    $client $run 2>"$DEMO_OUT/framebus-client.err" || status=$?
    echo "\$ framebus-client $run   -> exit status $status"
    sed 's/^/  stderr: /' "$DEMO_OUT/framebus-client.err"
done
[ "$(od -An -tx1 "$segment" | md5sum)" = "$before" ] && echo "  segment unchanged"

echo
echo "A segment of a foreign major version is refused and removed:"
printf '\002\000\000\000' | dd of="$segment" conv=notrunc status=none
status=0
$client xv 1 2>"$DEMO_OUT/framebus-client.err" || status=$?
sed 's/^/  stderr: /' "$DEMO_OUT/framebus-client.err"
echo "  exit status $status; /framebus $([ -e "$segment" ] && echo still there || echo unlinked)"
