#!/bin/sh
# Runs inside the test machine of scripts/test-socketcan, from the top of the
# tree (read-only), with vcan0 up and /tmp writable: the backend's tests on the
# kernel's CAN stack, then the programs end to end as a user runs them, for
# each WPILib line given (2024: the programs of build/, 2027: of build-2027/),
# one line after the other.
#   run-in-vm.sh LINE...
# Exit status: the number of failed checks (0: all passed).
work=/tmp/socketcan
passed=0
failed=0
line=""

check() {  # check NAME COMMAND...: runs the command, counts and reports its outcome
  name="[$line] $1"
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
    echo "=== PASS $name"
  else
    failed=$((failed + 1))
    echo "=== FAIL $name"
  fi
}

# Waits up to 60 s for a line matching a pattern in a file.
wait_for_line() {
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -gt 600 ] && { echo "no line matching '$2' in $1:"; cat "$1"; return 1; }
    sleep 0.1
  done
}

# A virtual interface that exists but is down, for the tests of an unusable one.
ip link add dev vcan1 type vcan 2>/dev/null

run_line() {  # run_line LINE: every check on the programs built for that line
line="$1"
case "$line" in
  2024) build="$(pwd)/build"
        first_bus="ORLIX_CAN_INTERFACE=vcan0" ;;
  2027) build="$(pwd)/build-2027"
        first_bus="ORLIX_CAN_INTERFACE_0=vcan0 ORLIX_CAN_INTERFACE_1=vcan1" ;;
  *) echo "run-in-vm.sh: no WPILib line '$line'"; failed=$((failed + 1)); return ;;
esac
rm -rf "$work"
mkdir -p "$work/images"
echo "--- WPILib $line line: $build"

# A test program that hangs fails after 5 minutes instead of using up the machine's time.
check "backend on the kernel's CAN stack" timeout 300 "$build/hal_socketcan_kernel_test"
# shellcheck disable=SC2086 # first_bus is a list of assignments
check "HAL calls on vcan0 with cansend" env $first_bus timeout 300 "$build/hal_socketcan_hal_test"
# shellcheck disable=SC2086
check "library on vcan0 with cansend and candump" \
  env $first_bus timeout 300 "$build/hal_socketcan_library_test"

bridge_refuses() {  # bridge_refuses INTERFACE EXPECTED-TEXT
  timeout 60 "$build/orlix-bridge" "$1" > "$work/refused.out" 2>&1
  status=$?
  cat "$work/refused.out"
  [ "$status" -eq 1 ] && grep -q "$2" "$work/refused.out" && ! grep -q serving "$work/refused.out"
}
check "orlix-bridge on a missing interface exits 1 naming it" \
  bridge_refuses nosuch0 "orlix-bridge: CAN interface 'nosuch0' cannot be used"
check "orlix-bridge on an interface that is down exits 1" \
  bridge_refuses vcan1 "CAN interface 'vcan1' is down"

# The bench session: simulated devices of both protocols in their own process,
# the bridge, and orlix-flash updating each device through it.
head -c 2048 /dev/urandom > "$work/v1-image.bin"
head -c 8192 /dev/urandom > "$work/v2-image.bin"
"$build/orlix-simdev" -d 2:1 -d 1:2 -s "$work/images" vcan0 > "$work/simdev.log" 2>&1 &
simdev=$!
"$build/orlix-bridge" vcan0 > "$work/bridge.log" 2>&1 &
bridge=$!
check "orlix-bridge serves on vcan0" wait_for_line "$work/bridge.log" "serving on port 7244"
check "a second orlix-bridge finds the port taken and exits 1" \
  bridge_refuses vcan0 "orlix-bridge: port 7244 is in use"

update() {  # update DEVICE IMAGE SAVED
  timeout 300 "$build/orlix-flash" "$1" "$2" > "$work/flash.out" 2>&1
  status=$?
  tail -n 3 "$work/flash.out"
  [ "$status" -eq 0 ] &&
    wait_for_line "$work/simdev.log" "$(basename "$3" .bin) protocol" &&
    cmp "$2" "$3" && echo "the device holds the exact image ($(wc -c < "$3") bytes)"
}
check "orlix-flash updates a protocol-2 device through orlix-bridge" \
  update 0x020E0001 "$work/v2-image.bin" "$work/images/020E0001.bin"
check "orlix-flash updates a protocol-1 device through orlix-bridge" \
  update 0x020E0002 "$work/v1-image.bin" "$work/images/020E0002.bin"
check "the bridge's status line counts the frames it took" \
  wait_for_line "$work/bridge.log" "vcan0: [1-9][0-9]* frames/s taken"

stops_with_zero() {  # stops_with_zero SIGNAL PID
  kill "-$1" "$2"
  wait "$2"
}
check "orlix-bridge stops with status 0 on Ctrl-C" stops_with_zero INT "$bridge"
check "orlix-simdev stops with status 0 on SIGTERM" stops_with_zero TERM "$simdev"
echo "--- orlix-simdev output"
cat "$work/simdev.log"
echo "--- orlix-bridge output (first and last lines)"
head -n 8 "$work/bridge.log"
echo "..."
tail -n 6 "$work/bridge.log"

}

for wpilib_line in "$@"; do run_line "$wpilib_line"; done
echo "SocketCAN tests in the machine (WPILib $*): $passed passed, $failed failed"
exit "$failed"
