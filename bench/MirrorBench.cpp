// The bus reader's mirror path: what one mirror call costs the reader with N
// WebSocket clients connected, and how many frames per second go from the
// simulated bus through the library to N clients.
//
// Starts the library on port 7244 and a second server object on port 7245;
// run it inside a private network namespace when others use those ports:
//   unshare -n bash -c 'ip link set lo up && ./mirror_bench'
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "KestrixServer.h"
#include "OrlixCore.h"
#include "WireProtocol.h"
#include "WsClient.h"
#include "hal/simulation/SimCAN.h"

namespace {

using orlix::driver::KestrixServer;
using orlix::test::WsClient;
using namespace std::chrono_literals;

// One HAL read's worth: the bus reader takes at most this many frames per read.
constexpr int kFramesPerRead = 24;
constexpr uint32_t kFrameId = 0x020E0401;
constexpr uint8_t kFrameData[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint16_t kPrivateServerPort = 7245;

using Clients = std::vector<std::unique_ptr<WsClient>>;

Clients connectClients(int count, uint16_t port) {
  Clients clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<WsClient>(port));
    if (!clients.back()->connect()) return {};
  }
  return clients;
}

// Sends probes until every client has one, then clears what they kept: a
// client is mirrored to only once the command worker has added it.
template <typename SendProbe>
bool awaitMirroring(const Clients& clients, SendProbe sendProbe) {
  for (const auto& client : clients) {
    int attempts = 0;
    while (!client->waitForMessages(1, 20ms)) {
      if (++attempts > 500) return false;
      sendProbe();
    }
  }
  for (const auto& client : clients) client->takeMessages();
  return true;
}

// Waits until every client has received count messages, and clears them.
bool drain(const Clients& clients, size_t count) {
  for (const auto& client : clients) {
    if (!client->waitForMessages(count, 10s)) return false;
    client->takeMessages();
  }
  return true;
}

// A server object of its own, with its command worker and event loop but no
// bus reader, so that the benchmark calls mirror itself.
class MirrorRig {
 public:
  explicit MirrorRig(int clientCount) {
    worker_ = std::thread([this] { server_.process_messages(); });
    loop_ = std::thread([this] { server_.run(kPrivateServerPort); });
    // The clients connect once, so the port must serve before they do.
    server_.waitForListener();
    clients_ = connectClients(clientCount, kPrivateServerPort);
    ready_ = static_cast<int>(clients_.size()) == clientCount &&
             awaitMirroring(clients_, [this] { mirrorFrame(); });
  }
  ~MirrorRig() {
    server_.stop();
    worker_.join();
    loop_.join();
  }

  bool ready() const { return ready_; }
  const Clients& clients() const { return clients_; }
  void mirrorFrame() {
    orlix::driver::MirrorFrames frames;
    frames.add(message_, sizeof message_);
    server_.room().mirror(frames.prepared());
  }

 private:
  KestrixServer server_;
  std::thread worker_;
  std::thread loop_;
  Clients clients_;
  bool ready_ = false;
  // The longest mirror message: timestamp, id, 8 data bytes.
  uint8_t message_[16] = {0x04, 0x03, 0x02, 0x01, 0x01, 0x04, 0x0E, 0x02, 1, 2, 3, 4, 5, 6, 7, 8};
};

std::unique_ptr<MirrorRig> mirrorRig;

void BM_MirrorCall(benchmark::State& state) {
  const int clientCount = static_cast<int>(state.range(0));
  if (!mirrorRig || static_cast<int>(mirrorRig->clients().size()) != clientCount) {
    mirrorRig.reset();
    mirrorRig = std::make_unique<MirrorRig>(clientCount);
  }
  if (!mirrorRig->ready()) return state.SkipWithError("clients could not connect");

  for (auto _ : state) {
    for (int i = 0; i < kFramesPerRead; ++i) mirrorRig->mirrorFrame();
    // The clients read everything before the next round, so no call is
    // skipped for a backlog.
    state.PauseTiming();
    const bool delivered = drain(mirrorRig->clients(), kFramesPerRead);
    state.ResumeTiming();
    if (!delivered) return state.SkipWithError("a client stopped receiving");
  }
  state.counters["mirror_call"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kFramesPerRead),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MirrorCall)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

void injectFrame() { SimCAN_Inject(kFrameId, kFrameData, sizeof kFrameData, 0); }

void BM_BusToClients(benchmark::State& state) {
  mirrorRig.reset();
  const int clientCount = static_cast<int>(state.range(0));
  const Clients clients = connectClients(clientCount, orlix::wire::kPort);
  if (static_cast<int>(clients.size()) != clientCount || !awaitMirroring(clients, injectFrame)) {
    return state.SkipWithError("clients could not connect");
  }

  for (auto _ : state) {
    for (int i = 0; i < kFramesPerRead; ++i) injectFrame();
    if (!drain(clients, kFramesPerRead)) return state.SkipWithError("a client stopped receiving");
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerRead);
  state.counters["deliveries"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kFramesPerRead * clientCount),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusToClients)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (OrlixCore_InitServer() != 0) return 1;
  benchmark::RunSpecifiedBenchmarks();
  mirrorRig.reset();
  OrlixCore_StopServer();
  benchmark::Shutdown();
  return 0;
}
