// Stopping the library stops listening and closes every WebSocket client with
// status 1001 "Server Shutdown.".
#include <future>
#include <string>
#include <thread>

#include "HttpClient.h"
#include "MedianDuration.h"
#include "Mirroring.h"
#include "RawConnection.h"

namespace orlix::test {
namespace {

class Shutdown : public StartedLibrary {};

TEST_F(Shutdown, EveryClientIsClosedAsGoingAway) {
  WsClient first, second, leaving;
  for (WsClient* client : {&first, &second, &leaving}) ASSERT_TRUE(client->connect());
  ASSERT_TRUE(awaitMirroring({&first, &second, &leaving}));
  // Already closing when the stop comes, or gone: either way it is skipped.
  leaving.close();

  EXPECT_EQ(stopLibrary(), 0);

  for (WsClient* client : {&first, &second}) {
    ASSERT_TRUE(client->waitForEnd());
    EXPECT_EQ(client->closeCode(), 1001);
    EXPECT_EQ(client->closeReason(), "Server Shutdown.");
  }
  EXPECT_TRUE(leaving.waitForEnd());
}

TEST_F(Shutdown, WithoutClientsStopIsPromptAndThePortCloses) {
  // Nothing is left to wait for: a stop that waited for a close time-out
  // (5 s) would take that long every time.
  int runs = 0;
  const auto usual = medianDuration(
      5,
      [&] {
        // The fixture has started the library for the first run.
        if (runs++ > 0) {
          ASSERT_EQ(OrlixCore_InitServer(), 0);
        }
      },
      [] { EXPECT_EQ(stopLibrary(), 0); });
  EXPECT_LT(usual, 4s);
  EXPECT_EQ(http("GET", "/").status, 0);
}

// The worker closes the clients it knows; a handshake that completes after
// that must not keep the stop waiting for the client to leave.
TEST_F(Shutdown, ClientCompletingItsHandshakeDuringTheStopIsClosed) {
  std::future<int32_t> stopped;  // declared first: the connection closes before this is waited for
  RawConnection pending;
  ASSERT_TRUE(pending.connected());
  // Connections are accepted in order: once a later one is answered, the
  // pending one has been accepted as well.
  ASSERT_EQ(http("GET", "/").status, 200);

  stopped = std::async(std::launch::async, [] { return stopLibrary(); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (RawConnection().connected()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server never stopped listening";
    std::this_thread::sleep_for(10ms);
  }

  ASSERT_TRUE(pending.sendAll(
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  EXPECT_EQ(pending.receiveHead().rfind("HTTP/1.1 101", 0), 0u);
  const std::string frameHead = pending.receive(2);
  ASSERT_EQ(frameHead.size(), 2u) << "no close frame";
  EXPECT_EQ(static_cast<uint8_t>(frameHead[0]), 0x88);
  const std::string body = pending.receive(static_cast<uint8_t>(frameHead[1]) & 0x7F);
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(body[0]) << 8 | static_cast<uint8_t>(body[1]), 1001);
  EXPECT_EQ(body.substr(2), "Server Shutdown.");
}

}  // namespace
}  // namespace orlix::test
