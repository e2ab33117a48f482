#pragma once
// Test helper: how far the kernel lets a TCP connection's send buffer grow,
// for tests that must send more than the kernel's buffers can take before
// anything waits in the program.

#include <cstdint>
#include <fstream>

namespace orlix::test {

// The largest a TCP send buffer grows here (tcp_wmem's third figure), or
// `unknown` where /proc does not tell.
inline uint64_t largestSendBufferBytes(uint64_t unknown) {
  std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
  uint64_t least = 0, initial = 0, most = 0;
  if (wmem >> least >> initial >> most) return most;
  return unknown;
}

}  // namespace orlix::test
