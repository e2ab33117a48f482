#!/bin/sh
# orlix-bridge and orlix-simdev as a user meets them without a usable CAN
# interface: help, usage errors (exit 2) and an interface that cannot be used
# (exit 1), each message naming the program, and no "serving" from a bridge
# that does not serve.
#   SocketCanCommandLines.sh BRIDGE SIMDEV
bridge="$1"
simdev="$2"
failures=0

# expect STATUS PATTERN PROGRAM [ARGUMENT]...
expect() {
  want_status="$1"
  pattern="$2"
  shift 2
  output="$("$@" 2>&1)"
  status=$?
  if [ "$status" -ne "$want_status" ] || ! printf '%s\n' "$output" | grep -q -- "$pattern" ||
     printf '%s\n' "$output" | grep -q "serving"; then
    echo "FAIL: $* -> status $status (expected $want_status), output:"
    printf '%s\n' "$output"
    echo "(expected a line matching '$pattern' and none with 'serving')"
    failures=$((failures + 1))
  fi
}

expect 0 "^Usage: orlix-bridge \[OPTION\]... INTERFACE" "$bridge" --help
expect 2 "^orlix-bridge: give one INTERFACE" "$bridge"
expect 2 "^orlix-bridge: .*--bogus" "$bridge" --bogus can0
expect 2 "^orlix-bridge: .*can1" "$bridge" can0 can1
expect 1 "^orlix-bridge: CAN interface 'nosuch0' cannot be used" "$bridge" nosuch0
expect 1 "^\[orlix-socketcan\] CAN interface 'nosuch0'" "$bridge" nosuch0
expect 0 "^Usage: orlix-simdev \[OPTION\]... INTERFACE" "$simdev" --help
expect 2 "^orlix-simdev: invalid device '3:1': protocol must be 1 or 2" "$simdev" -d 3:1 vcan0
expect 2 "^orlix-simdev: give one INTERFACE" "$simdev" -d 1:1
expect 1 "^orlix-simdev: CAN interface 'nosuch0'" "$simdev" -d 1:1 nosuch0
exit "$failures"
