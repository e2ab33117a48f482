// The WebSocket bridge's room: its clients, their actions and back-pressure,
// and the frame mirror's outbox (see BridgeRoom.h).
#include "BridgeRoom.h"

#include <system_error>

#include "WireProtocol.h"

namespace orlix::driver {

namespace {

// The smallest mirror message. A backlog is counted as if it held only such
// messages, the most a given amount of payload can be split into.
constexpr size_t kMirrorHeaderSize = wire::kMirrorMinSize;
// What one queued outgoing message costs on the heap besides its payload: the
// message object with its strings and shared-pointer count in one block, and
// its slot in the send queue. Every client queues the same message of a frame,
// but a stalled client ends up its last holder once the others have sent it,
// so each message it holds is counted whole. Measured with
// bench/queued_message_cost (glibc, x86-64): 154 bytes for 8-byte payloads,
// 149 for 12; 194 for 16, whose payload no longer fits a string's inline
// buffer (the queue slot alone, while others still hold the message, is 16).
// Counted once per 8 payload bytes, 160 covers every mirror size (a 16-byte
// message counts as 336).
constexpr size_t kQueuedMessageOverhead = 160;

// Messages a client may have waiting as actions before its connection stops
// being read; reading resumes once no more than half of them wait. A message
// read before the pause took effect (one socket read holds a few dozen) is
// still queued, so the bound is this plus one read's worth.
constexpr size_t kInboundMessageLimit = 512;
constexpr size_t kInboundResumeMark = kInboundMessageLimit / 2;

// One client's hold on a shared mirror message: counted in the client's
// backlog from the send until websocketpp lets go of it, once it is written
// or the connection is gone.
struct QueuedMirrorMessage {
  QueuedMirrorMessage(endpoint_type::message_ptr message,
                      std::shared_ptr<std::atomic<size_t>> backlog)
      : message(std::move(message)), backlog(std::move(backlog)) {
    *this->backlog += this->message->get_payload().size();
  }
  ~QueuedMirrorMessage() { *backlog -= message->get_payload().size(); }

  const endpoint_type::message_ptr message;
  const std::shared_ptr<std::atomic<size_t>> backlog;
};

}  // namespace

BridgeRoom::BridgeRoom(endpoint_type& endpoint, const std::atomic<bool>& running)
    : endpoint(endpoint), running(running) {}

void BridgeRoom::reset() {
  {
    std::lock_guard<std::mutex> lock(action_mutex);
    actions.clear();
    inbound.clear();
  }
  {
    std::lock_guard<std::mutex> lock(outbox_mutex);
    mirror_outbox.clear();
    outbox_drain_posted = false;
  }
  std::lock_guard<std::mutex> lock(client_mutex);
  clients.clear();
}

// ---------------------------------------------------------------------------
// Actions and the back-pressure on senders

// The check is made under the action mutex because the server clears the
// running flag before it queues the shutdown, so whatever is queued here
// comes first: the worker ends with the shutdown and would never apply
// anything queued behind it.
bool BridgeRoom::enqueue(action act) {
  {
    std::lock_guard<std::mutex> lock(action_mutex);
    if (!running && act.kind != server_shutdown) return false;
    actions.push_back(std::move(act));
  }
  action_condition.notify_one();
  return true;
}

// A client that sends faster than its requests are applied is no longer read
// once too many of its messages wait: TCP then holds the sender back, and the
// action queue stays bounded. Nothing is dropped.
// Runs on the event loop, inside the connection's read handler. The pause is
// applied right here rather than posted (as pause_reading does): the handler
// then finishes its buffer and starts no further read, so a later resume never
// meets a read under way, which would leave two reads running. A connection
// with no read under way is kept alive by nothing but its paused entry.
void BridgeRoom::received(const connection_hdl& hdl, message_ptr msg) {
  std::error_code ec;
  auto con = endpoint.get_con_from_hdl(hdl, ec);
  bool pause = false;
  {
    std::lock_guard<std::mutex> lock(action_mutex);
    if (!running) return;
    InboundState& waiting = inbound[hdl];
    if (++waiting.messages > kInboundMessageLimit && !ec) {
      waiting.held = true;
      pause = !waiting.paused;
      if (pause) waiting.paused = con;
    }
    actions.emplace_back(client_message, hdl, std::move(msg));
  }
  action_condition.notify_one();
  if (pause) con->handle_pause_reading();
}

action BridgeRoom::nextAction() {
  std::unique_lock<std::mutex> lock(action_mutex);
  action_condition.wait(lock, [this] { return !actions.empty(); });
  action act = actions.front();
  actions.pop_front();
  return act;
}

void BridgeRoom::applied(const connection_hdl& hdl) {
  {
    std::lock_guard<std::mutex> lock(action_mutex);
    auto waiting = inbound.find(hdl);
    if (waiting == inbound.end()) return;
    --waiting->second.messages;
    if (!waiting->second.held || waiting->second.messages > kInboundResumeMark) return;
    waiting->second.held = false;
  }
  // Decided on the event loop, where received pauses, so that a pause and a
  // resume are never both under way.
  asio::post(endpoint.get_io_service(), [this, hdl] {
    endpoint_type::connection_ptr paused;
    {
      std::lock_guard<std::mutex> lock(action_mutex);
      auto waiting = inbound.find(hdl);
      // Held again meanwhile, already resumed, or the server is stopping.
      if (!running || waiting == inbound.end() || waiting->second.held) return;
      paused = std::move(waiting->second.paused);
    }
    if (paused) paused->resume_reading();
  });
}

// ---------------------------------------------------------------------------
// The client set

void BridgeRoom::join(const connection_hdl& hdl) {
  std::lock_guard<std::mutex> lock(client_mutex);
  clients.insert(hdl);
}

void BridgeRoom::leave(const connection_hdl& hdl) {
  {
    std::lock_guard<std::mutex> lock(client_mutex);
    clients.erase(hdl);
  }
  // Its messages all came before its close.
  std::lock_guard<std::mutex> lock(action_mutex);
  inbound.erase(hdl);
}

ClientSet BridgeRoom::clientsNow() {
  std::lock_guard<std::mutex> lock(client_mutex);
  return clients;
}

std::unique_lock<std::mutex> BridgeRoom::holdClients() {
  return std::unique_lock<std::mutex>(client_mutex);
}

// ---------------------------------------------------------------------------
// The frame mirror and the back-pressure on readers

// The frames of one read go to the clients together, in one message.
void BridgeRoom::mirrorRead(const hal::ReceivedFrame* frames, uint32_t count) {
  bool hasClients;
  {
    std::lock_guard<std::mutex> lock(client_mutex);
    hasClients = !clients.empty();
  }
  if (!hasClients) return;
  MirrorFrames mirrored;
  uint8_t mirrorMessage[wire::kMirrorMaxSize];
  for (uint32_t i = 0; i < count; ++i) {
    const hal::ReceivedFrame& frame = frames[i];
    // The message's time field is 32 bits: a later time wraps.
    mirrored.add(mirrorMessage,
                 wire::encodeMirror(mirrorMessage, static_cast<uint32_t>(frame.timeStampMs),
                                    frame.messageID, frame.data, frame.dataSize));
  }
  mirror(mirrored.prepared());
}

// A client's backlog is the payload of the mirror messages queued for it or
// being written. The batch being written was the whole queue when its write
// began, so it is bounded by the same limit.
bool BridgeRoom::backlogged(size_t payload) {
  const size_t messages = payload / kMirrorHeaderSize;
  return payload + messages * kQueuedMessageOverhead > kClientBacklogLimit;
}

// A server's frames are not masked, so the same bytes suit every connection,
// and websocketpp writes a prepared message as it stands, header and payload:
// the frames of one read, each a binary WebSocket frame of its own, go to
// every client as one queued message, where websocketpp would copy and frame
// each message once per client. (A client of the pre-2011 draft protocol,
// which has no binary messages, reads such a frame as a length-prefixed frame
// of an unknown kind and discards it, as the draft says: it gets no mirror
// messages, as before.)
void MirrorFrames::add(const uint8_t* message, size_t length) {
  namespace frame = websocketpp::frame;
  bytes += frame::prepare_header(frame::basic_header(frame::opcode::binary, length, true, false),
                                 frame::extended_header(length));
  bytes.append(reinterpret_cast<const char*>(message), length);
}

message_ptr MirrorFrames::prepared() const {
  auto prepared = std::make_shared<kestrix_config::message_type>(
      nullptr, websocketpp::frame::opcode::binary, bytes.size());
  prepared->set_payload(bytes);
  prepared->set_prepared(true);
  return prepared;
}

// websocketpp's connections change their state on the event loop without
// the lock a send from another thread takes, so the sends are made there: the
// reader leaves the messages in the outbox, with one drain posted for all
// that come until it runs.
void BridgeRoom::mirror(const message_ptr& prepared) {
  std::lock_guard<std::mutex> lock(outbox_mutex);
  // While the event loop is held up, its clients miss what does not fit.
  if (mirror_outbox.size() >= kMirrorOutboxLimit) return;
  mirror_outbox.push_back(prepared);
  if (outbox_drain_posted) return;
  outbox_drain_posted = true;
  asio::post(endpoint.get_io_service(), [this] { sendMirrored(); });
}

void BridgeRoom::sendMirrored() {
  std::vector<message_ptr> outgoing;
  {
    std::lock_guard<std::mutex> lock(outbox_mutex);
    outgoing.swap(mirror_outbox);
    outbox_drain_posted = false;
  }
  std::lock_guard<std::mutex> lock(client_mutex);
  for (const auto& hdl : clients) {
    std::error_code ec;
    auto con = endpoint.get_con_from_hdl(hdl, ec);
    if (ec) continue;
    for (const message_ptr& prepared : outgoing) {
      try {
        // A client that stopped reading gets no more frames until it drains,
        // so its outgoing queue cannot grow without bound.
        if (backlogged(*con->mirror_queued)) break;
        auto hold = std::make_shared<QueuedMirrorMessage>(prepared, con->mirror_queued);
        con->send(message_ptr(hold, hold->message.get()));
      } catch (const std::exception&) {
        // The client went away or the send failed: the others still get the frames.
        break;
      }
    }
  }
}

}  // namespace orlix::driver
