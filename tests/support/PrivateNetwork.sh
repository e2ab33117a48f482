#!/bin/sh
# Runs a test that starts the library in a network namespace of its own, with
# only a loopback interface: port 7244 there belongs to the test alone, so a
# simulator or anything else holding the port on this machine can neither make
# the test fail nor answer in the library's place. Where the machine allows no
# namespace (no user namespaces, no unshare), the test runs as it is, and only
# when the port is free: otherwise it stops with the program that holds it.
#
#   PrivateNetwork.sh COMMAND [ARGUMENT]...   run COMMAND so
#   PrivateNetwork.sh --check                 say how the tests will run; exit 1
#                                             when they cannot
#   PrivateNetwork.sh --has-namespace         exit 0 when each test gets a
#                                             namespace of its own, 1 when not
set -u
port=7244

# Unprivileged users get a namespace together with a user namespace (-r);
# root needs none, and some containers let root make only a network namespace.
namespace_flags() {
  for flags in -rn -n; do
    if unshare $flags sh -c 'ip link set lo up' 2>/dev/null; then
      echo "$flags"
      return 0
    fi
  done
  return 1
}

# "orlix-sim (pid 1234)", "another user's program", or nothing when the port is free.
port_holder() {
  listeners=$(ss -Hltnp "sport = :$port" 2>/dev/null) || listeners=""
  if [ -z "$listeners" ]; then
    # Without ss, a connection that succeeds tells that something listens.
    if command -v bash >/dev/null && bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null; then
      echo "a program this machine does not name"
    fi
    return 0
  fi
  holder=$(printf '%s\n' "$listeners" | sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1 (pid \2)/p' | head -n 1)
  echo "${holder:-another user's program}"
}

refuse_if_taken() {
  holder=$(port_holder)
  [ -z "$holder" ] && return 0
  echo "port $port is in use by $holder, and no network namespace can be made here" \
       "for the tests that start the library: stop it, or run the tests where" \
       "'unshare -rn' works" >&2
  exit 1
}

if [ "${1:-}" = "--has-namespace" ]; then
  namespace_flags >/dev/null
  exit
fi

if [ "${1:-}" = "--check" ]; then
  if flags=$(namespace_flags); then
    echo "tests that start the library run in network namespaces of their own (unshare $flags)"
    exit 0
  fi
  refuse_if_taken
  echo "tests that start the library use port $port of this machine (no network namespace can be made)"
  exit 0
fi

# Listing a test program's cases starts nothing: it runs as it is.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac

if flags=$(namespace_flags); then
  exec unshare $flags sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
refuse_if_taken
exec "$@"
