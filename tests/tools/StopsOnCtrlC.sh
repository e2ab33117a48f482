#!/bin/sh
# Runs the simulator through EMULATOR (wine64 for orlix-sim.exe), waits until it
# serves on 127.0.0.1:7244, presses Ctrl-C (SIGINT, which Wine turns into the
# console's Ctrl-C event) and passes when it stops the library and exits with 0.
#   StopsOnCtrlC.sh EMULATOR SIMULATOR
set -u
emulator=$1 simulator=$2
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
"$emulator" "$simulator" -q </dev/null >"$log/out" 2>"$log/err" &
pid=$!
tries=0
until bash -c 'exec 3<>/dev/tcp/127.0.0.1/7244' 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ] || ! kill -0 $pid 2>/dev/null; then
    echo "the simulator never served on 127.0.0.1:7244"; cat "$log/err"; kill $pid 2>/dev/null; exit 1
  fi
  sleep 0.1
done
kill -INT $pid
wait $pid
status=$?
cat "$log/err"
[ $status -eq 0 ] || { echo "exit status $status, expected 0"; exit 1; }
grep -q "Orlix Kestrix has stopped successfully" "$log/err" || { echo "the library did not stop"; exit 1; }
