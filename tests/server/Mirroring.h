#pragma once
// Shared by the bridge-server tests: frames that go from the simulated bus to
// the WebSocket clients, and clients that are mirrored to.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <vector>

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
// client has one. Probes still on their way may then reach some clients later,
// so a last probe, told apart by its data, follows: each client gets frames in
// bus order, so once it has the last probe no other probe can come after it.
// The clients' kept messages are cleared afterwards.
inline bool awaitMirroring(std::initializer_list<WsClient*> clients,
                           std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (WsClient* client : clients) {
    while (!receives(*client, kProbeId, 20ms)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      inject(kProbeId);
    }
  }
  const std::vector<uint8_t> lastProbe{0x1A, 0x57};
  inject(kProbeId, lastProbe);
  for (WsClient* client : clients) {
    const auto isLastProbe = [&](const WsClient::Bytes& m) {
      const MirroredFrame frame = decodeMirror(m);
      return frame.id == kProbeId && frame.data == lastProbe;
    };
    const auto left = deadline - std::chrono::steady_clock::now();
    if (!client->waitForMessage(isLastProbe,
                                std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
      return false;
    }
  }
  for (WsClient* client : clients) client->takeMessages();
  return true;
}

}  // namespace orlix::test
