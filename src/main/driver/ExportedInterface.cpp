// The library's exported C interface and its globals: the one server object,
// the three thread handles, the start and the stop.
#include <new>
#include <string>
#include <thread>

#include "Diagnostics.h"
#include "HalLink.h"
#include "KestrixServer.h"
#include "OrlixCore.h"
#include "ProcessExit.h"
#include "WireProtocol.h"

namespace orlix::driver {
namespace {

// The project's version (CMakeLists.txt), handed in by the build.
constexpr int VERSION_YEAR = ORLIX_VERSION_YEAR;
constexpr int VERSION_MAJOR = ORLIX_VERSION_MAJOR;
constexpr int VERSION_MINOR = ORLIX_VERSION_MINOR;

}  // namespace
}  // namespace orlix::driver

namespace {

using orlix::driver::KestrixServer;
using orlix::driver::misc::print;

// Construction order matters: the server first, then the thread handles, then
// the guard, so that at unload the guard runs first and the handles it joins
// are still there.
// The server is built in storage of its own. When the system has ended its
// threads at a Windows process exit, work they left with the system (an accept
// on the listener) never completes, and the server's destructor would wait for
// it for ever; the server is then left as it is for the process to end.
class ServerStorage {
 public:
  ServerStorage() { new (bytes_) KestrixServer(); }
  ~ServerStorage() {
    if (!orlix::driver::threadsEndedByProcessExit()) server().~KestrixServer();
  }
  ServerStorage(const ServerStorage&) = delete;
  ServerStorage& operator=(const ServerStorage&) = delete;
  KestrixServer& server() { return *std::launder(reinterpret_cast<KestrixServer*>(bytes_)); }

 private:
  alignas(KestrixServer) unsigned char bytes_[sizeof(KestrixServer)];
};
ServerStorage server_storage;
KestrixServer& server_instance = server_storage.server();
bool inited = false;
std::thread proc_thread;
std::thread run_thread;
std::thread can_thread;

void abandonEndedThreads();

void reportStopped() {
  print(stderr, "[orlix-kestrix] Robot code shutting down, Orlix Kestrix has stopped successfully.\n");
}

// A host may exit (return from main, call exit, shut its JVM down) while the
// library runs. Destroying a handle that still holds a running thread would
// end the process, so the library stops itself first.
struct StopAtUnload {
  ~StopAtUnload() {
    if (orlix::driver::threadsEndedByProcessExit()) {
      abandonEndedThreads();
    } else {
      OrlixCore_StopServer();
    }
  }
} stop_at_unload;

// The system has ended the library's threads on the way out of the process:
// joining them would wait for ever, and nobody is left to wake.
void abandonEndedThreads() {
  if (!inited) return;
  for (std::thread* thread : {&proc_thread, &run_thread, &can_thread}) {
    if (thread->joinable()) thread->detach();
  }
  inited = false;
  reportStopped();
}

void join(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

}  // namespace

extern "C" {

int32_t OrlixCore_InitServer(void) {
  if (inited) return -1;
  try {
    orlix::driver::hal::initialize();
    // A server stopped earlier in this process starts afresh.
    server_instance.rearm();
    proc_thread = std::thread([] { server_instance.process_messages(); });
    run_thread = std::thread([] { server_instance.run(orlix::wire::kPort); });
    can_thread = std::thread([] { server_instance.can_poller(); });
    server_instance.waitForStart();
    // A host may connect as soon as the start returns: the port serves by then.
    const std::string listenError = server_instance.waitForListener();
    if (listenError.empty()) {
      print(stderr, "[orlix-kestrix] Orlix Kestrix v{}.{}.{} has started on port 7244.\n",
            orlix::driver::VERSION_YEAR, orlix::driver::VERSION_MAJOR,
            orlix::driver::VERSION_MINOR);
    } else {
      print(stderr,
            "[orlix-kestrix] Orlix Kestrix v{}.{}.{} has started without its network bridge: "
            "port 7244: {}\n",
            orlix::driver::VERSION_YEAR, orlix::driver::VERSION_MAJOR,
            orlix::driver::VERSION_MINOR, listenError);
    }
  } catch (const std::exception& e) {
    print(stdout, "{}\n", e.what());
  }
  inited = true;
  return 0;
}

int32_t OrlixCore_StopServer(void) {
  if (!inited) return -1;
  server_instance.stop();
  join(proc_thread);
  join(run_thread);
  // No request can start an update any more; none may go on sending after the stop.
  server_instance.abortUpdates();
  join(can_thread);
  reportStopped();
  inited = false;
  return 0;
}

int32_t OrlixCore_EnqueueCANMessage(uint8_t bus, uint32_t messageID, const uint8_t* data,
                                    uint8_t dataSize) {
  if (bus != 0) return -1;
  return orlix::driver::hal::send(messageID, data, dataSize);
}

int32_t OrlixCore_BatchEnqueueCANMessages(const OrlixCore_CANMessage* messages, size_t count,
                                          size_t* sent) {
  *sent = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t status =
        orlix::driver::hal::send(messages[i].messageID, messages[i].data, messages[i].dataSize);
    if (status != 0) return status;
    ++*sent;
  }
  return 0;
}

int32_t OrlixCore_WaitForCANMessage(OrlixCore_CANMessage* message) {
  return server_instance.waitForMessage(message);
}

int32_t OrlixCore_BatchWaitForCANMessages(OrlixCore_CANMessage* messages, size_t count,
                                          size_t* received) {
  return server_instance.waitForMessageBatch(messages, count, received);
}

int32_t OrlixCore_GetVersion(void) {
  return orlix::driver::VERSION_YEAR << 16 | orlix::driver::VERSION_MAJOR << 8 |
         orlix::driver::VERSION_MINOR;
}

}  // extern "C"
