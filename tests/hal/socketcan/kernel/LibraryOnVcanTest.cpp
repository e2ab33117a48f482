// The library on vcan0 through the SocketCAN HAL, with can-utils as the
// independent peers: frames cansend puts on the bus reach the host queue and
// a WebSocket client; frames the library sends (for the host and for a
// client) are seen by candump. One test: the library starts once per process.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "MirrorMessage.h"
#include "OrlixCore.h"
#include "WsClient.h"
#include "hal/socketcan/SocketCAN.h"

namespace {

using namespace std::chrono_literals;

// Runs candump until it printed one frame of id (29-bit) and returns its line;
// send() is repeated until then, since candump may bind after the first send.
std::string candumpSees(const char* id, const std::function<void()>& send) {
  const std::string command =
      std::string("candump -L -n 1 -T 20000 vcan0,") + id + ":1FFFFFFF 2>&1";
  auto line = std::async(std::launch::async, [command] {
    std::string output;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
      std::array<char, 256> buffer{};
      while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
      ::pclose(pipe);
    }
    return output;
  });
  while (line.wait_for(200ms) != std::future_status::ready) send();
  return line.get();
}

TEST(LibraryOnVcan, FramesCrossTheKernelBothWays) {
  ASSERT_EQ(OrlixCore_InitServer(), 0);
  orlix::test::WsClient client;
  ASSERT_TRUE(client.connect());

  auto hostFrame = std::async(std::launch::async, [] {
    OrlixCore_CANMessage message{};
    const int32_t status = OrlixCore_WaitForCANMessage(&message);
    return std::make_pair(status, message);
  });
  // A failed check leaves the test early: the stop wakes the host's wait
  // before the future waits for it.
  struct StopAtEnd {
    ~StopAtEnd() { OrlixCore_StopServer(); }
  } stopAtEnd;
  ASSERT_EQ(std::system("cansend vcan0 020E0045#0102030405"), 0);
  // A frame of another manufacturer is filtered out by the library's session.
  ASSERT_EQ(std::system("cansend vcan0 02050045#FF"), 0);
  ASSERT_EQ(std::system("cansend vcan0 020E0046#"), 0);

  ASSERT_EQ(hostFrame.wait_for(20s), std::future_status::ready);
  const auto [status, message] = hostFrame.get();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(message.messageID, 0x020E0045u);
  EXPECT_EQ(message.bus, 0);
  ASSERT_EQ(message.dataSize, 5);
  EXPECT_EQ(message.data[0], 1);
  EXPECT_EQ(message.data[4], 5);
  OrlixCore_CANMessage second{};
  ASSERT_EQ(OrlixCore_WaitForCANMessage(&second), 0);
  EXPECT_EQ(second.messageID, 0x020E0046u);
  EXPECT_EQ(second.dataSize, 0);

  ASSERT_TRUE(client.waitForMessages(2, 20s));
  const auto mirrored = client.messages();
  ASSERT_EQ(mirrored.size(), 2u);
  const auto first = orlix::test::decodeMirror(mirrored[0]);
  EXPECT_EQ(first.id, 0x020E0045u);
  EXPECT_EQ(first.data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(first.timestamp, static_cast<uint32_t>(message.timestamp));
  EXPECT_EQ(orlix::test::decodeMirror(mirrored[1]).id, 0x020E0046u);

  // The host's frame.
  const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  const std::string fromHost = candumpSees("020E0281", [&] {
    EXPECT_EQ(OrlixCore_EnqueueCANMessage(0, 0x020E0281, data, 4), 0);
  });
  EXPECT_NE(fromHost.find("vcan0 020E0281#DEADBEEF"), std::string::npos) << fromHost;

  // A WebSocket client's send request: the id little-endian, then the data.
  const std::string fromClient = candumpSees("020E0282", [&] {
    EXPECT_TRUE(client.sendBinary({0x82, 0x02, 0x0E, 0x02, 0x11, 0x22}));
  });
  EXPECT_NE(fromClient.find("vcan0 020E0282#1122"), std::string::npos) << fromClient;

  // The frames went through this backend: the three cansend put on the bus
  // (one filtered out by the library's session, not by the kernel), and at
  // least the two the library sent.
  SocketCAN_Status bus{};
  int32_t busStatus = 0;
  SocketCAN_GetStatus(&bus, &busStatus);
  EXPECT_EQ(busStatus, 0);
  EXPECT_EQ(bus.framesReceived, 3u);
  EXPECT_GE(bus.framesSent, 2u);

  EXPECT_EQ(OrlixCore_StopServer(), 0);
}

}  // namespace
