// Frames to WebSocket clients: the library against a Node.js broadcast server
// on the `ws` package (plain and corked; bench/node), all sending the same
// stamped 16-byte messages at the same rate to the same client program
// (ws_load_clients, a process of its own reading with epoll). For each server
// and client count it prints the frames lost, the latency from the bus (or the
// Node timer) to the clients, and the server's CPU time per million messages
// delivered: the whole process's, and for the library also that of its own
// threads (without the injector, which stands in for the bus, and the host
// thread). The library's row also shows what its host thread received.
//
//   ws_path_bench [SECONDS [RATE [CLIENTS...]]]   (default: 10 s, 7600 frames/s, 1 and 10 clients)
//
// The Node rows need scripts/setup-bench-node. Every server listens on port
// 7244: run it in a private network namespace when others use the port:
//   unshare -n sh -c 'ip link set lo up && build/ws_path_bench'
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "WireProtocol.h"

namespace {

using orlix::bench::ChildProcess;

struct Server {
  const char* name;
  std::vector<std::string> command;  // followed by RATE FRAMES
};

// The directory of this program, where the other benchmark programs are built.
std::string programDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/'));
}

bool nodePeerInstalled() {
  return access(ORLIX_BENCH_NODE_DIR "/node_modules/ws/package.json", R_OK) == 0 &&
         std::system("node --version >/dev/null 2>&1") == 0;
}

// One row: the server serves `clients` clients while `frames` frames go out at `rate`.
void runRow(const Server& server, int clients, double rate, uint64_t frames, const std::string& bin) {
  std::vector<std::string> command = server.command;
  command.push_back(std::to_string(rate));
  command.push_back(std::to_string(frames));
  ChildProcess serving(command);
  if (!serving.started() || serving.readLine() != "ready") {
    std::printf("%-12s %3d  the server did not start\n", server.name, clients);
    return;
  }
  ChildProcess receiving({bin + "/ws_load_clients", std::to_string(orlix::wire::kPort), std::to_string(clients), std::to_string(frames)});
  if (receiving.readLine() != "ready") {
    std::printf("%-12s %3d  the clients could not connect\n", server.name, clients);
    return;
  }
  // The library mirrors to a client once its command worker has added it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpuBefore = serving.cpuSeconds();
  serving.writeLine("go");
  std::istringstream figures(receiving.readLine());
  const double cpu = serving.cpuSeconds() - cpuBefore;
  // Only the library has a host, and it reports what the host received.
  const bool library = server.command.front().find("orlix") != std::string::npos;
  const std::string hostLine = library ? serving.readLine() : "";

  unsigned long long delivered = 0, lostTotal = 0, lostWorst = 0, order = 0;
  double p50 = 0, p99 = 0, p999 = 0, max = 0, worstP99 = 0;
  figures >> delivered >> lostTotal >> lostWorst >> order >> p50 >> p99 >> p999 >> max >> worstP99;
  unsigned long long hostLost = 0, hostOrder = 0;
  double hostP50 = 0, hostP99 = 0, hostP999 = 0, hostMax = 0, libraryCpu = 0;
  std::istringstream(hostLine) >> hostLost >> hostOrder >> hostP50 >> hostP99 >> hostP999 >> hostMax >> libraryCpu;
  const std::string host = hostLine.empty() ? "-" : std::to_string(hostLost) + " / " + std::to_string(static_cast<long>(hostP99));
  const auto perMillion = [delivered](double seconds) {
    return delivered ? seconds * 1e6 / static_cast<double>(delivered) : 0.0;
  };
  char libraryColumn[16] = "        -";
  if (library) std::snprintf(libraryColumn, sizeof libraryColumn, "%9.1f", perMillion(libraryCpu));
  std::printf("%-12s %3d %9llu %10llu %6llu %6llu %5llu %7.0f %7.0f %8.0f %8.0f %8.0f %7.2f %9.1f %s  %s\n",
              server.name, clients, static_cast<unsigned long long>(frames), delivered, lostTotal, lostWorst,
              order, p50, p99, worstP99, p999, max, cpu, perMillion(cpu), libraryColumn, host.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const double rate = argc > 2 ? std::atof(argv[2]) : 7600.0;
  std::vector<int> clientCounts;
  for (int i = 3; i < argc; ++i) clientCounts.push_back(std::atoi(argv[i]));
  if (clientCounts.empty()) clientCounts = {1, 10};
  if (seconds <= 0 || rate <= 0) {
    std::fprintf(stderr, "usage: ws_path_bench [SECONDS [RATE [CLIENTS...]]]\n");
    return 1;
  }
  const auto frames = static_cast<uint64_t>(seconds * rate);
  const std::string bin = programDirectory();
  const std::string script = ORLIX_BENCH_NODE_DIR "/broadcast-server.js";

  std::vector<Server> servers{{"orlix", {bin + "/orlix_mirror_server"}}};
  if (nodePeerInstalled()) {
    servers.push_back({"node plain", {"node", script, "plain"}});
    servers.push_back({"node corked", {"node", script, "corked"}});
  } else {
    std::printf("(the Node.js rows need scripts/setup-bench-node)\n");
  }

  std::printf("%.0f frames/s for %.0f s; latencies in microseconds; host: frames lost / p99\n", rate, seconds);
  std::printf("%-12s %3s %9s %10s %6s %6s %5s %7s %7s %8s %8s %8s %7s %9s %9s  %s\n", "server", "cl", "frames",
              "delivered", "lost", "worst", "order", "p50", "p99", "p99 cl", "p99.9", "max", "cpu s",
              "cpu s/M", "lib s/M", "host");
  for (int clients : clientCounts) {
    for (const Server& server : servers) runRow(server, clients, rate, frames, bin);
  }
  return 0;
}
