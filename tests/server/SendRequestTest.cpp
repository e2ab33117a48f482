// A client puts a frame on the bus with a binary message: 4-byte little-endian
// id, then 0 to 8 data bytes. Anything else is dropped without an answer.
#include <chrono>
#include <string>

#include "LineExpectations.h"
#include "Mirroring.h"
#include "SendRecorder.h"
#include "WireProtocol.h"

namespace orlix::test {
namespace {

using Bytes = WsClient::Bytes;

class SendRequest : public StartedLibrary {};

// Requests are applied in arrival order, so once this one is on the bus every
// request sent before it has been handled.
const Bytes kSentinelRequest{0x99, 0x00, 0x0E, 0x02, 0x5E};
constexpr uint32_t kSentinelId = 0x020E0099;

TEST_F(SendRequest, ValidRequestsReachTheBusAndOthersAreDropped) {
  struct Case {
    const char* name;
    bool text;
    Bytes payload;
    bool sends;
    uint32_t id;
    Bytes data;
  };
  const Case cases[] = {
      {"two data bytes", false, {0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB}, true, 0x12345678, {0xAA, 0xBB}},
      {"id only", false, {0x01, 0x04, 0x0E, 0x02}, true, 0x020E0401, {}},
      {"eight data bytes", false, {0x01, 0x04, 0x0E, 0x02, 1, 2, 3, 4, 5, 6, 7, 8}, true, 0x020E0401,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"high id bit not masked", false, {0x00, 0x00, 0x00, 0x80}, true, 0x80000000, {}},
      {"3 bytes", false, {0x01, 0x04, 0x0E}, false, 0, {}},
      {"13 bytes", false, Bytes(13, 0x01), false, 0, {}},
      {"1024 bytes", false, Bytes(1024, 0x01), false, 0, {}},
      {"text", true, {0x78, 0x56, 0x34, 0x12, 0x41, 0x42}, false, 0, {}},
  };
  WsClient client;
  ASSERT_TRUE(client.connect());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRecorder bus;
    if (c.text) {
      ASSERT_TRUE(client.sendText(std::string(c.payload.begin(), c.payload.end())));
    } else {
      ASSERT_TRUE(client.sendBinary(c.payload));
    }
    // A dropped request leaves the connection open for the next one.
    ASSERT_TRUE(client.sendBinary(kSentinelRequest));
    const size_t expected = c.sends ? 2 : 1;
    ASSERT_TRUE(bus.waitFor(expected));
    const auto frames = bus.frames();
    ASSERT_EQ(frames.size(), expected);
    if (c.sends) {
      EXPECT_EQ(frames[0].id, c.id);
      EXPECT_EQ(frames[0].data, c.data);
      EXPECT_EQ(frames[0].periodMs, 0);
    }
    EXPECT_EQ(frames.back().id, kSentinelId);
  }
}

// A frame the HAL keeps refusing is given up, after 100 tries while the
// transmit queue reports full and after one for any other refusal; the
// client's next frame is then sent, and nothing is answered.
TEST_F(SendRequest, RefusedSendLeavesTheClientAndTheWorkerRunning) {
  struct Case {
    const char* name;
    int32_t status;
    size_t tries;
  } const cases[] = {
      {"transmit queue full", orlix::test::line::kTxFull, 100},
      {"another refusal", -1, 1},
  };
  WsClient client;
  ASSERT_TRUE(client.connect());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRecorder bus(c.status);
    ASSERT_TRUE(client.sendBinary({0x01, 0x04, 0x0E, 0x02, 0x01}));
    ASSERT_TRUE(client.sendBinary(kSentinelRequest));
    ASSERT_TRUE(bus.waitFor(c.tries + 1));
    const auto frames = bus.frames();
    for (size_t i = 0; i < c.tries; ++i) EXPECT_EQ(frames[i].id, 0x020E0401u) << "try " << i;
    EXPECT_EQ(frames[c.tries].id, kSentinelId);
    // The sentinel is refused as often; let its tries end before the next case.
    ASSERT_TRUE(bus.waitFor(2 * c.tries));
  }
  EXPECT_TRUE(client.messages().empty()) << "nothing is answered";
}

// A burst far beyond the transmit queue (32 frames) on a 1 Mbit/s bus: the
// frames wait for room instead of being lost, and reach the bus in order.
TEST_F(SendRequest, ABurstReachesAPacedBusWholeAndInOrder) {
  constexpr uint32_t kBurst = 500;
  SimCAN_SetBitrate(1000000);
  SendRecorder bus;
  WsClient client;
  ASSERT_TRUE(client.connect());
  for (uint32_t n = 0; n < kBurst; ++n) {
    ASSERT_TRUE(client.sendBinary({0x01, 0x04, 0x0E, 0x02, static_cast<uint8_t>(n),
                                   static_cast<uint8_t>(n >> 8)}));
  }
  ASSERT_TRUE(client.sendBinary(kSentinelRequest));
  bus.waitFor(kBurst + 1, std::chrono::seconds(30));
  const auto frames = bus.frames();
  SimCAN_BusStats stats{};
  SimCAN_GetBusStats(&stats);
  ASSERT_EQ(frames.size(), kBurst + 1u) << stats.framesRefused << " sends refused for a full queue";
  for (uint32_t n = 0; n < kBurst; ++n) {
    ASSERT_EQ(frames[n].data, (Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}))
        << "frame " << n;
  }
  EXPECT_EQ(frames.back().id, kSentinelId);
}

// The WebSocket serves every request target: a client that asked for another
// path than "/" is mirrored to and puts frames on the bus all the same.
TEST_F(SendRequest, ClientOnAnyPathIsMirroredToAndSends) {
  for (const char* path : {"/", "/can?x=1", "/a/b/"}) {
    SCOPED_TRACE(path);
    WsClient client(wire::kPort, 0, path);
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(awaitMirroring({&client}));

    inject(kFrameId, {0xC0, 0xDE});
    ASSERT_TRUE(receives(client, kFrameId));
    EXPECT_EQ(decodeMirror(client.messages().front()).data, (Bytes{0xC0, 0xDE}));

    SendRecorder bus;
    ASSERT_TRUE(client.sendBinary(kSentinelRequest));
    ASSERT_TRUE(bus.waitFor(1));
    EXPECT_EQ(bus.frames().front().id, kSentinelId);
    EXPECT_EQ(bus.frames().front().data, (Bytes{0x5E}));
  }
}

}  // namespace
}  // namespace orlix::test
