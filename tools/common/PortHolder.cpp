#include "PortHolder.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <set>
#include <string>

#ifdef __linux__
#include <dirent.h>
#include <unistd.h>
#endif

namespace orlix::tools {

namespace {

constexpr char kUnknown[] = "another program";

#ifdef __linux__
// The kernel's number for a listening socket in /proc/net/tcp.
constexpr char kListen[] = "0A";

// The inodes of the sockets listening on port, from /proc/net/tcp and tcp6:
// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode".
std::set<std::string> listeningInodes(uint16_t port) {
  std::set<std::string> inodes;
  const std::string portHex = fmt::format(":{:04X}", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == kListen && local.size() > portHex.size() &&
          local.compare(local.size() - portHex.size(), portHex.size(), portHex) == 0) {
        inodes.insert(inode);
      }
    }
  }
  return inodes;
}

// The process with an open file descriptor on one of the sockets.
std::string processHolding(const std::set<std::string>& inodes) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return kUnknown;
  std::string holder = kUnknown;
  while (const dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;  // another user's process
    bool found = false;
    while (const dirent* fd = readdir(fds)) {
      char target[128];
      const std::string link = fdDir + "/" + fd->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      const std::string text = target;
      if (text.rfind("socket:[", 0) == 0 && inodes.count(text.substr(8, text.size() - 9)) != 0) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (found) {
      std::string name;
      std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
      holder = fmt::format("{} (pid {})", name.empty() ? "a program" : name, pid);
      break;
    }
  }
  closedir(proc);
  return holder;
}
#endif

}  // namespace

std::string portHolder(uint16_t port) {
#ifdef __linux__
  const std::set<std::string> inodes = listeningInodes(port);
  if (!inodes.empty()) return processHolding(inodes);
#else
  (void)port;
#endif
  return kUnknown;
}

std::string portInUse(const std::string& program, uint16_t port, const std::string& otherwise) {
  return fmt::format("{}: port {} is in use by {}; stop it, or {}", program, port, portHolder(port),
                     otherwise);
}

}  // namespace orlix::sim
