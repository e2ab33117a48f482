// The bridge server: WebSocket clients, the command worker, the frame
// mirror's outbox and the back-pressure on clients; the HTTP requests go to
// the routes, the bus to the reader (see KestrixServer.h).
#include "KestrixServer.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "Diagnostics.h"
#include "HalLink.h"
#include "WireProtocol.h"

namespace orlix::driver {

using misc::print;

namespace {

// The smallest mirror message. A backlog is counted as if it held only such
// messages, the most a given amount of payload can be split into.
constexpr size_t kMirrorHeaderSize = 8;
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

// Runs an endpoint handler. The endpoint does not catch what a handler throws:
// the exception would end the event loop, and the port would stop serving for
// the rest of the run.
template <typename Handler>
void runGuarded(const Handler& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    print(stdout, "{}\n", e.what());
  }
}

}  // namespace

KestrixServer::KestrixServer() {
#ifndef _WIN32
  // A restart may bind while connections of the last run linger in TIME_WAIT.
  // Windows allows that anyway, and there the option would let a second socket
  // take over a port that is in use.
  endpoint.set_reuse_addr(true);
#endif
  // Serves 127.0.0.1 as well as ::1: a listener on :: is IPv6-only on Windows
  // unless it asks otherwise.
  endpoint.set_tcp_pre_bind_handler([](const auto& acceptor) {
    std::error_code ec;
    acceptor->set_option(asio::ip::v6_only(false), ec);
    return ec;
  });
  endpoint.clear_access_channels(websocketpp::log::alevel::all);
  endpoint.clear_error_channels(websocketpp::log::elevel::all);
  endpoint.init_asio();
  endpoint.set_open_handler([this](connection_hdl hdl) { runGuarded([&] { on_open(hdl); }); });
  endpoint.set_close_handler([this](connection_hdl hdl) { runGuarded([&] { on_close(hdl); }); });
  endpoint.set_message_handler([this](connection_hdl hdl, message_ptr msg) {
    runGuarded([&] { on_message(hdl, msg); });
  });
  endpoint.set_http_handler([this](connection_hdl hdl) { runGuarded([&] { on_http(hdl); }); });
}

KestrixServer::~KestrixServer() = default;

// ---------------------------------------------------------------------------
// Start and stop

void KestrixServer::rearm() {
  running = true;
  reader.rearm();
  host_queue.reset();
  {
    std::lock_guard<std::mutex> lock(loop_mutex);
    listen_settled = false;
    listen_error.clear();
  }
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

void KestrixServer::stop() {
  running = false;
  host_queue.interrupt();
  enqueue(action(server_shutdown, connection_hdl()));
}

void KestrixServer::waitForStart() { reader.waitForStart(); }

int32_t KestrixServer::waitForMessage(OrlixCore_CANMessage* message) {
  return host_queue.blockpop(*message);
}

int32_t KestrixServer::waitForMessageBatch(OrlixCore_CANMessage* messages, size_t count,
                                           size_t* received) {
  return host_queue.blockpop_multiple(messages, count, *received);
}

// ---------------------------------------------------------------------------
// Bus reader and the frame mirror

void KestrixServer::can_poller() { reader.can_poller(); }

// The frames of one read go to the clients together, in one message.
void KestrixServer::mirrorRead(const hal::ReceivedFrame* frames, uint32_t count) {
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
bool KestrixServer::backlogged(size_t payload) {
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

namespace {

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

// websocketpp's connections change their state on the event loop without
// the lock a send from another thread takes, so the sends are made there: the
// reader leaves the messages in the outbox, with one drain posted for all
// that come until it runs.
void KestrixServer::mirror(const message_ptr& prepared) {
  std::lock_guard<std::mutex> lock(outbox_mutex);
  // While the event loop is held up, its clients miss what does not fit.
  if (mirror_outbox.size() >= kMirrorOutboxLimit) return;
  mirror_outbox.push_back(prepared);
  if (outbox_drain_posted) return;
  outbox_drain_posted = true;
  asio::post(endpoint.get_io_service(), [this] { sendMirrored(); });
}

void KestrixServer::sendMirrored() {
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

// ---------------------------------------------------------------------------
// Network event loop and the command worker

void KestrixServer::run(uint16_t port) {
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(loop_mutex);
    // A stop that came before this thread got here has shut down without the
    // loop; listening now would keep the loop, and the stop, running for good.
    stopping = !running;
    loop_active = !stopping;
  }
  if (stopping) {
    settleListen("");
    return;
  }
  try {
    endpoint.reset();  // a loop that ran before has stopped; let it run again
    std::error_code ec;
    endpoint.listen(port, ec);
    settleListen(ec ? ec.message() : "");
    if (ec) throw websocketpp::exception(ec);
    endpoint.start_accept();
    endpoint.run();
  } catch (const std::exception& e) {
    print(stdout, "{}\n", e.what());
    settleListen(e.what());  // when something threw before the listen
  }
  settleListen("");
  std::lock_guard<std::mutex> lock(loop_mutex);
  loop_active = false;
}

void KestrixServer::settleListen(const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(loop_mutex);
    if (listen_settled) return;
    listen_settled = true;
    listen_error = error;
  }
  listen_condition.notify_all();
}

std::string KestrixServer::waitForListener() {
  std::unique_lock<std::mutex> lock(loop_mutex);
  listen_condition.wait(lock, [this] { return listen_settled; });
  return listen_error;
}

// Once the stop has been requested only the shutdown itself is queued: the
// worker ends with it and would never apply anything queued behind it. The
// check is made under the action mutex because stop() clears the running flag
// before it queues the shutdown, so whatever is queued here comes first.
bool KestrixServer::enqueue(action act) {
  {
    std::lock_guard<std::mutex> lock(action_mutex);
    if (!running && act.kind != server_shutdown) return false;
    actions.push_back(std::move(act));
  }
  action_condition.notify_one();
  return true;
}

void KestrixServer::on_open(connection_hdl hdl) {
  // A handshake that finished after the stop was requested: the worker will
  // not close this client, and an open connection keeps the event loop, and
  // with it the stop, waiting until the client leaves.
  if (!enqueue(action(client_opened, hdl))) closeForShutdown(hdl);
}

void KestrixServer::on_close(connection_hdl hdl) { enqueue(action(client_closed, std::move(hdl))); }

// A client that sends faster than its requests are applied is no longer read
// once too many of its messages wait: TCP then holds the sender back, and the
// action queue stays bounded. Nothing is dropped.
// Runs on the event loop, inside the connection's read handler. The pause is
// applied right here rather than posted (as pause_reading does): the handler
// then finishes its buffer and starts no further read, so a later resume never
// meets a read under way, which would leave two reads running. A connection
// with no read under way is kept alive by nothing but its paused entry.
void KestrixServer::on_message(connection_hdl hdl, message_ptr msg) {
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

// Runs on the worker once a client's message has been applied.
void KestrixServer::applied(const connection_hdl& hdl) {
  {
    std::lock_guard<std::mutex> lock(action_mutex);
    auto waiting = inbound.find(hdl);
    if (waiting == inbound.end()) return;
    --waiting->second.messages;
    if (!waiting->second.held || waiting->second.messages > kInboundResumeMark) return;
    waiting->second.held = false;
  }
  // Decided on the event loop, where on_message pauses, so that a pause and a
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

void KestrixServer::process_messages() {
  for (;;) {
    std::unique_lock<std::mutex> lock(action_mutex);
    action_condition.wait(lock, [this] { return !actions.empty(); });
    action act = actions.front();
    actions.pop_front();
    lock.unlock();

    switch (act.kind) {
      case client_opened: {
        std::lock_guard<std::mutex> clientsLock(client_mutex);
        clients.insert(act.client);
        break;
      }
      case client_closed: {
        {
          std::lock_guard<std::mutex> clientsLock(client_mutex);
          clients.erase(act.client);
        }
        // Its messages all came before its close.
        std::lock_guard<std::mutex> actionLock(action_mutex);
        inbound.erase(act.client);
        break;
      }
      case client_message:
        send_client_frame(act);
        applied(act.client);
        break;
      case server_shutdown:
        shutdown_clients();
        return;
      default:
        break;
    }
  }
}

// A send request: 4-byte little-endian CAN id, then 0 to 8 data bytes
// (WireProtocol.h).
void KestrixServer::send_client_frame(const action& act) {
  std::lock_guard<std::mutex> lock(client_mutex);
  if (!act.ws_message || act.ws_message->get_opcode() != websocketpp::frame::opcode::binary) return;
  const std::string payload = act.ws_message->get_payload();
  if (payload.size() < wire::kSendMinSize || payload.size() > wire::kSendMaxSize) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  hal::send(wire::readLe32(bytes + wire::kSendIdOffset), bytes + wire::kSendDataOffset,
            static_cast<uint8_t>(payload.size() - wire::kSendDataOffset));
}

void KestrixServer::shutdown_clients() {
  // Only this thread changes the client set. The event loop takes the lock
  // itself to mirror, so it is not held while the loop runs the task.
  std::set<connection_hdl, std::owner_less<connection_hdl>> closing;
  {
    std::lock_guard<std::mutex> lock(client_mutex);
    closing = clients;
  }
  // The listener and the connections belong to the event loop; touching them
  // from this thread while the loop runs is not safe.
  runOnEventLoop([this, &closing] {
    std::error_code ec;
    endpoint.stop_listening(ec);
    for (const auto& hdl : closing) {
      auto con = endpoint.get_con_from_hdl(hdl, ec);
      if (ec || con->pause_reading()) continue;
      closeForShutdown(hdl);
    }
  });
}

// Runs on the event-loop thread. A client that is gone or already closing is
// skipped.
void KestrixServer::closeForShutdown(connection_hdl hdl) {
  std::error_code ec;
  endpoint.close(hdl, websocketpp::close::status::going_away, "Server Shutdown.", ec);
}

// Runs task on the event-loop thread and waits for it. When the loop is not
// running (listening failed, or it already ended) the task runs right here.
// (The end is signalled with a condition variable, not std::promise: built for
// the robot's ARMv7 against Debian's ARMv5TE libstdc++, <future> expects futex
// functions that library does not have.)
void KestrixServer::runOnEventLoop(const std::function<void()>& task) {
  struct Completion {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
  };
  auto claimed = std::make_shared<std::atomic<bool>>(false);
  auto completion = std::make_shared<Completion>();
  auto runOnce = [claimed, task] {
    if (claimed->exchange(true)) return;
    try {
      task();
    } catch (const std::exception&) {
      // Shutdown steps that fail are skipped; the worker ends all the same.
    }
  };
  {
    std::lock_guard<std::mutex> lock(loop_mutex);
    if (loop_active) {
      asio::post(endpoint.get_io_service(), [runOnce, completion] {
        runOnce();
        {
          std::lock_guard<std::mutex> lock(completion->mutex);
          completion->done = true;
        }
        completion->condition.notify_all();
      });
    }
  }
  // The loop may end before it gets to the task; then nobody else will run it.
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(completion->mutex);
      if (completion->condition.wait_for(lock, std::chrono::milliseconds(20), [&] { return completion->done; }))
        break;
    }
    std::lock_guard<std::mutex> lock(loop_mutex);
    if (!loop_active) break;
  }
  runOnce();
}

// ---------------------------------------------------------------------------
// HTTP interface and the update sessions

void KestrixServer::abortUpdates() { sessions.abortAll(); }

void KestrixServer::on_http(connection_hdl hdl) { routes.answer(*endpoint.get_con_from_hdl(hdl)); }

}  // namespace orlix::driver
