#pragma once
// Shared by the bridge-server tests: frames that go from the simulated bus to
// the WebSocket clients, and clients that are mirrored to.
#include <chrono>
#include <cstdint>
#include <initializer_list>

#include "FrameInjection.h"
#include "MirrorMessage.h"
#include "StartedLibrary.h"
#include "WsClient.h"

namespace orlix::test {

using namespace std::chrono_literals;

// Ids of manufacturer 14, the only frames the library reads.
constexpr uint32_t kFrameId = 0x020E0401;
constexpr uint32_t kProbeId = 0x020E0402;
constexpr uint32_t kMarkerId = 0x020E0403;

inline bool receives(WsClient& client, uint32_t id, std::chrono::milliseconds timeout = 10s) {
  return client.waitForMessage(
      [id](const WsClient::Bytes& m) { return decodeMirror(m).id == id; }, timeout);
}

// A client is mirrored to once the command worker has added it, which may be
// a little after its handshake finished: probe frames go out until every
// client has one. The clients' kept messages are cleared afterwards.
inline bool awaitMirroring(std::initializer_list<WsClient*> clients, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (WsClient* client : clients) {
    while (!receives(*client, kProbeId, 20ms)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      inject(kProbeId);
    }
  }
  for (WsClient* client : clients) client->takeMessages();
  return true;
}

}  // namespace orlix::test
