// The endpoint on port 7244: its identity, its message size limit, and a
// library that goes on without it when the port is taken.
#include <algorithm>
#include <string>

#include "CapturedOutput.h"
#include "HttpClient.h"
#include "Mirroring.h"
#include "Sockets.h"
#include "WireProtocol.h"

namespace orlix::test {
namespace {

class Endpoint : public StartedLibrary {};

TEST_F(Endpoint, HttpAndHandshakeResponsesNameTheServer) {
  EXPECT_EQ(http("GET", "/").header("server"), "WebSocket++/0.8.2");
  WsClient client;
  ASSERT_TRUE(client.connect());
  EXPECT_EQ(client.handshakeHeader("Server"), "WebSocket++/0.8.2");
}

TEST_F(Endpoint, TooBigMessageClosesOnlyItsSender) {
  WsClient sender, bystander;
  ASSERT_TRUE(sender.connect());
  ASSERT_TRUE(bystander.connect());
  ASSERT_TRUE(awaitMirroring({&sender, &bystander}));

  ASSERT_TRUE(sender.sendBinary(WsClient::Bytes(1025, 0x01)));
  ASSERT_TRUE(sender.waitForEnd());
  EXPECT_EQ(sender.closeCode(), 1009);

  inject(kMarkerId);
  EXPECT_TRUE(receives(bystander, kMarkerId));
}

// Holds port 7244 open for listening on every address, as another program would.
class PortHolder {
 public:
  PortHolder() : fd_(openTcpSocket(AF_INET6)) {
    allowBindOverLingeringConnections(fd_);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(wire::kPort);
    addr.sin6_addr = in6addr_any;
    held_ = fd_ != kNoSocket && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(fd_, 1) == 0;
  }
  ~PortHolder() { closeSocket(fd_); }
  bool held() const { return held_; }

 private:
  SocketHandle fd_;
  bool held_ = false;
};

TEST(EndpointWithoutPort, LibraryServesTheHostWhenThePortIsTaken) {
  SimCAN_Reset();
  PortHolder holder;
  ASSERT_TRUE(holder.held());

  CapturedOutput output;
  const int32_t started = OrlixCore_InitServer();
  inject(kMarkerId);
  const bool hostGotFrame = hostReceives(kMarkerId);
  const int32_t stopped = stopLibrary();
  const Printed printedAll = output.take();
  const std::string& printed = printedAll.out;

  ASSERT_EQ(started, 0);
  EXPECT_TRUE(hostGotFrame);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_GT(printed.size(), 1u) << "the line names the error";
  EXPECT_EQ(printed.back(), '\n');
  // Standard error says first, in one line, that the library runs without the
  // port and why; it never claims to have started on it.
  const std::string& err = printedAll.err;
  const std::string startLine =
      "[orlix-kestrix] Orlix Kestrix v2024.3.0 has started without its network bridge: "
      "port 7244: ";
  EXPECT_EQ(err.rfind(startLine, 0), 0u) << err;
  EXPECT_GT(err.find('\n'), startLine.size()) << "the line names the error";
  EXPECT_EQ(err.find("has started on port"), std::string::npos) << err;
}

}  // namespace
}  // namespace orlix::test
