#!/bin/sh
# The private network of the tests, with port 7244 held by another simulator:
# a test run through PrivateNetwork.sh still has the port to itself; where no
# namespace can be made (unshare refused here by a stand-in), the test does
# not run, and the message names the program that holds the port.
# Runs inside a network namespace of its own, so the port it holds is its own.
#   PrivateNetworkTest.sh PRIVATE_NETWORK_SCRIPT SIMULATOR
set -u
launcher=$1 simulator=$2
work=$(mktemp -d)
holder=""
trap 'kill $holder 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$simulator" -q >"$work/holder.out" 2>&1 &
holder=$!
tries=0
until grep -q "has started on port 7244" "$work/holder.out"; do
  tries=$((tries + 1))
  [ $tries -gt 600 ] && fail "the simulator holding the port never started: $(cat "$work/holder.out")"
  sleep 0.1
done

# In a namespace: the port is free there; the simulator serves and stops.
sh "$launcher" "$simulator" -t 1 >"$work/inside.out" 2>&1 || fail "in a namespace: $(cat "$work/inside.out")"
grep -q "serving on port 7244" "$work/inside.out" || fail "did not serve: $(cat "$work/inside.out")"

# No namespace: the command is not run; the holder is named.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/unshare"
chmod +x "$work/bin/unshare"
if PATH="$work/bin:$PATH" sh "$launcher" "$simulator" -t 1 >"$work/refused.out" 2>&1; then
  fail "ran without a namespace while the port was taken: $(cat "$work/refused.out")"
fi
expected="port 7244 is in use by orlix-sim (pid $holder), and no network namespace can be made here"
grep -qF "$expected" "$work/refused.out" || fail "expected '$expected' in: $(cat "$work/refused.out")"
grep -q "serving" "$work/refused.out" && fail "the simulator ran: $(cat "$work/refused.out")"
PATH="$work/bin:$PATH" sh "$launcher" --check >"$work/check.out" 2>&1 && fail "--check passed: $(cat "$work/check.out")"
grep -qF "$expected" "$work/check.out" || fail "--check said: $(cat "$work/check.out")"
echo "PASS"
