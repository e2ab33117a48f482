#pragma once
// The bridge server: the WebSocket and HTTP endpoint on port 7244, and the one
// object that holds the state the library's threads share. Its rooms are
// members: the bus reader (BusReader.h), the registry of update sessions
// (UpdateRegistry.h) and the HTTP routes (HttpRoutes.h); this class keeps the
// WebSocket bridge: the clients, the command worker, the mirror's outbox and
// the back-pressure on clients that send or read too slowly.
//
// Threads (one set per start of the library):
// - host threads: the exported functions (ExportedInterface.cpp).
//   OrlixCore_InitServer starts the three below; OrlixCore_StopServer calls
//   stop(), joins the command worker and the network thread, aborts the
//   running updates (abortUpdates) and joins the bus reader. The wait calls
//   block on host_queue.
// - command worker (process_messages): applies the actions in order: client
//   set changes, client frames onto the bus, the shutdown.
// - network thread (run): the endpoint's event loop and every handler on it
//   (on_open, on_close, on_message, on_http), and the sends of the frame
//   mirror (sendMirrored). An HTTP start or abort may block it until the
//   previous update's thread has ended.
// - bus reader (can_poller, run by reader): reads the HAL stream, hands each
//   read's frames to the event loop through mirrorRead, offers each frame to
//   the session of its device, pushes it to the host.
// - one thread per running update, owned by its session (ServerSideOTA.h);
//   it touches nothing here.
//
// Locks and what they guard:
// - action_mutex: actions, inbound (per-client count of waiting messages and
//   the pause state of its reading) and the running flag's hand-over to
//   enqueue. action_condition wakes the worker.
// - client_mutex: clients. Held by the bus reader to see whether there are
//   any, by the event loop while it mirrors, by the worker for each client
//   action, the HAL send of a client frame included.
// - outbox_mutex: mirror_outbox and outbox_drain_posted, between the bus
//   reader and the event loop.
// - the registry's mutex (UpdateRegistry.h) and the reader's start mutex
//   (BusReader.h).
// - loop_mutex with listen_condition: loop_active, listen_settled, listen_error.
// - host_queue and every session's reply queue have their own lock.
// - running is atomic; the endpoint is shared by the network thread, the
//   worker and the bus reader through its own locking policy.
// Order: the registry's mutex, then a session's lock, then that session's
// queue. No thread holds two of action_mutex, client_mutex, outbox_mutex, the
// start mutex, the registry's mutex and loop_mutex at once, and no thread
// holds a session's lock while joining that session's thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BusReader.h"
#include "HttpRoutes.h"
#include "KestrixEndpoint.h"
#include "OrlixCore.h"
#include "UpdateRegistry.h"
#include "WireProtocol.h"
#include "queue.h"

namespace orlix::driver {

enum action_type : int32_t {
  client_opened = 0,
  client_closed = 1,
  client_message = 2,
  server_shutdown = 3,
};

// What a network handler hands to the command worker.
struct action {
  action(action_type kind, connection_hdl client) : kind(kind), client(std::move(client)) {}
  action(action_type kind, connection_hdl client, message_ptr message)
      : kind(kind), client(std::move(client)), ws_message(std::move(message)) {}

  action_type kind;
  connection_hdl client;
  message_ptr ws_message;
};

// Frame mirror messages, each as a binary WebSocket frame, gathered into one
// message that is ready to be queued on any number of connections.
class MirrorFrames {
 public:
  void add(const uint8_t* message, size_t length);
  message_ptr prepared() const;

 private:
  std::string bytes;
};

class KestrixServer final : private BusReader::Mirror {
 public:
  KestrixServer();
  ~KestrixServer();
  KestrixServer(const KestrixServer&) = delete;
  KestrixServer& operator=(const KestrixServer&) = delete;

  // Thread bodies.
  void process_messages();
  void run(uint16_t port);
  void can_poller();

  // Begins the shutdown; does not wait.
  void stop();
  // Makes a stopped server ready to start again.
  void rearm();
  void waitForStart();
  // Blocks until run() is listening, or has failed or skipped listening.
  // Returns why listening failed; empty when it did not.
  std::string waitForListener();
  int32_t waitForMessage(OrlixCore_CANMessage* message);
  int32_t waitForMessageBatch(OrlixCore_CANMessage* messages, size_t count, size_t* received);

  // Aborts every running update and waits for the threads of all updates.
  void abortUpdates();

  // Sends prepared frame mirror messages to every client, from the event
  // loop; the bus reader's step for the frames of each read.
  void mirror(const message_ptr& prepared);

  // How many frames the bus reader's stream session holds between two reads.
  static constexpr size_t kStreamDepth = BusReader::kStreamDepth;
  // What a client's queued outgoing messages may cost before mirror messages
  // to it are skipped. A healthy client must take a whole drained stream
  // session in one go: 2000 messages of 16 bytes, 18 with their frame
  // headers, count as 756,000 bytes.
  static constexpr size_t kClientBacklogLimit = 1024 * 1024;
  // Reads whose mirror messages may wait for the event loop: half a second of
  // reads on a full bus.
  static constexpr size_t kMirrorOutboxLimit = 1000;

 private:
  void on_open(connection_hdl hdl);
  void on_close(connection_hdl hdl);
  void on_message(connection_hdl hdl, message_ptr msg);
  void on_http(connection_hdl hdl);

  // The bus reader's first consumer: the frames of one read to the clients.
  void mirrorRead(const hal::ReceivedFrame* frames, uint32_t count) override;

  bool enqueue(action act);
  void send_client_frame(const action& act);
  void shutdown_clients();
  void settleListen(const std::string& error);
  void applied(const connection_hdl& hdl);
  void closeForShutdown(connection_hdl hdl);
  void runOnEventLoop(const std::function<void()>& task);
  void sendMirrored();
  static bool backlogged(size_t payload);

  endpoint_type endpoint;
  std::set<connection_hdl, std::owner_less<connection_hdl>> clients;
  std::deque<action> actions;
  // A client's messages that wait as actions, and whether reading it is held
  // back for them: held is what the count asks for, paused the connection
  // whose reading the event loop has paused (and keeps alive until resumed).
  struct InboundState {
    size_t messages = 0;
    bool held = false;
    endpoint_type::connection_ptr paused;
  };
  std::map<connection_hdl, InboundState, std::owner_less<connection_hdl>> inbound;
  std::mutex action_mutex;
  std::mutex client_mutex;
  std::mutex outbox_mutex;
  std::vector<message_ptr> mirror_outbox;
  bool outbox_drain_posted = false;
  std::condition_variable action_condition;
  std::atomic<bool> running{true};
  misc::queue<OrlixCore_CANMessage> host_queue{wire::kHostQueueCapacity};
  UpdateRegistry sessions;
  HttpRoutes routes{sessions};
  BusReader reader{running, *this, sessions, host_queue};

  // Whether run() is inside the endpoint's event loop, and whether this start's
  // attempt to listen is over (listening, failed, or skipped by an early stop);
  // all guarded by loop_mutex.
  std::mutex loop_mutex;
  bool loop_active = false;
  bool listen_settled = false;
  std::string listen_error;
  std::condition_variable listen_condition;
};

}  // namespace orlix::driver
