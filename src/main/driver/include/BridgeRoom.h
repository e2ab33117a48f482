#pragma once
// The WebSocket bridge's room: the clients connected to it, what they send
// waiting as actions for the command worker, the back-pressure on a client
// that sends faster than its requests are applied or reads slower than the
// bus is mirrored to it, and the frame mirror's outbox. The server
// (KestrixServer.h) owns the room and the endpoint, accepts the connections
// and runs the worker that applies the actions.
//
// Threads:
// - network thread (the endpoint's event loop): received and enqueue from the
//   endpoint's handlers; sendMirrored, posted by mirror; the resume of a
//   paused client, posted by applied.
// - command worker: nextAction, join, leave, applied, holdClients while it
//   tries to send a client's frame, clientsNow at the shutdown.
// - bus reader: mirrorRead, then mirror.
// - host threads: enqueue of the shutdown (KestrixServer::stop), reset before
//   a start.
//
// Locks and what they guard:
// - action_mutex: actions, inbound (per-client count of waiting messages and
//   the pause state of its reading) and the running flag's hand-over to
//   enqueue. action_condition wakes the worker.
// - client_mutex: clients. Held by the bus reader to see whether there are
//   any, by the event loop while it mirrors, by the worker for each change
//   of the client set and for each try of a client frame's HAL send (not
//   for the pauses between tries while the transmit queue is full).
// - outbox_mutex: mirror_outbox and outbox_drain_posted, between the bus
//   reader and the event loop.
// - running is the server's atomic flag; the endpoint is shared through its
//   own locking policy.
// Order: none of the three is taken while another is held.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BusReader.h"
#include "KestrixEndpoint.h"
#include "HalLink.h"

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

using ClientSet = std::set<connection_hdl, std::owner_less<connection_hdl>>;

class BridgeRoom final : public BusReader::Mirror {
 public:
  // Actions are taken while running is set; both outlive the room's use.
  BridgeRoom(endpoint_type& endpoint, const std::atomic<bool>& running);
  BridgeRoom(const BridgeRoom&) = delete;
  BridgeRoom& operator=(const BridgeRoom&) = delete;

  // Empties the room for a new start.
  void reset();

  // Queues an action for the worker. Once the stop has been requested only
  // the shutdown is queued; returns whether act was.
  bool enqueue(action act);
  // A client's message, from the event loop: queued as an action, and the
  // client's reading paused while too many of its messages wait.
  void received(const connection_hdl& hdl, message_ptr msg);
  // Blocks until an action waits; takes it. For the worker.
  action nextAction();
  // Runs on the worker once a client's message has been applied: the client
  // is read again once few enough of its messages wait.
  void applied(const connection_hdl& hdl);

  // The client set, changed by the worker only.
  void join(const connection_hdl& hdl);
  void leave(const connection_hdl& hdl);
  ClientSet clientsNow();
  // The client lock, held by the worker while it applies a client's frame.
  std::unique_lock<std::mutex> holdClients();

  // Sends prepared frame mirror messages to every client, from the event
  // loop; the bus reader's step for the frames of each read.
  void mirror(const message_ptr& prepared);

  // What a client's queued outgoing messages may cost before mirror messages
  // to it are skipped. A healthy client must take a whole drained stream
  // session in one go: 2000 messages of 16 bytes, 18 with their frame
  // headers, count as 756,000 bytes.
  static constexpr size_t kClientBacklogLimit = 1024 * 1024;
  // Reads whose mirror messages may wait for the event loop: half a second of
  // reads on a full bus.
  static constexpr size_t kMirrorOutboxLimit = 1000;

 private:
  // The bus reader's first consumer: the frames of one read to the clients.
  void mirrorRead(const hal::ReceivedFrame* frames, uint32_t count) override;
  void sendMirrored();
  static bool backlogged(size_t payload);

  endpoint_type& endpoint;
  const std::atomic<bool>& running;

  std::mutex action_mutex;
  std::condition_variable action_condition;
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

  std::mutex client_mutex;
  ClientSet clients;

  std::mutex outbox_mutex;
  std::vector<message_ptr> mirror_outbox;
  bool outbox_drain_posted = false;
};

}  // namespace orlix::driver
