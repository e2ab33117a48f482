// The library's exported C interface and globals, the bus reader, and the
// bridge server: WebSocket clients, the command worker and the HTTP interface.
#include "KestrixServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "Diagnostics.h"
#include "OrlixCore.h"
#include "PauseGrid.h"
#include "ProcessExit.h"
#include "WireProtocol.h"
#include "hal/CAN.h"
#include "hal/HAL.h"
#include "hal/Threads.h"

namespace orlix::driver {

using misc::print;

namespace {

constexpr int VERSION_YEAR = 2024;
constexpr int VERSION_MAJOR = 3;
constexpr int VERSION_MINOR = 0;

// The stream session's depth (KestrixServer::kStreamDepth) holds 250 ms of a
// 1 Mbit/s bus full of 8-byte frames (about 7,600 frames/s), and still 130 ms
// of the shortest frames (about 15,000 frames/s). A pause of the reader (a
// loaded machine, a slow client) that the session cannot hold loses the oldest
// frames before anyone sees them. The robot HAL takes the depth as a 32-bit
// count and names no maximum; a held frame is a 20-byte stream message, so the
// depth costs it 40 kB.

// Frames taken per read. A read that fills the batch may have left frames in
// the session, and the reader reads again at once.
constexpr uint32_t kReadBatch = 24;
constexpr auto kOpenRetryDelay = std::chrono::milliseconds(100);
constexpr auto kPollPeriod = std::chrono::microseconds(500);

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

constexpr char kFallbackPage[] =
    "\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n</head>\n<body>\n<pre>\n"
    "   ____       ___        __ __         __       _     \n"
    "  / __ \\_____/ (_)  __  / //_/__  ____/ /______(_)  __\n"
    " / / / / ___/ / / |/_/ / ,< / _ \\/ ___/ __/ ___/ / |/_/\n"
    "/ /_/ / /  / / />  <  / /| /  __(__  ) /_/ /  / />  <  \n"
    "\\____/_/  /_/_/_/|_| /_/ |_\\___/____/\\__/_/  /_/_/|_|  \n"
    "</pre>\n</body>\n</html>";

// Messages a client may have waiting as actions before its connection stops
// being read; reading resumes once no more than half of them wait. A message
// read before the pause took effect (one socket read holds a few dozen) is
// still queued, so the bound is this plus one read's worth.
constexpr size_t kInboundMessageLimit = 512;
constexpr size_t kInboundResumeMark = kInboundMessageLimit / 2;

// The HAL's 32-bit receive time of a frame, as the host receives it.
uint64_t retimestamp_netcomm_time(uint32_t timestamp) { return timestamp; }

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

bool isDecimal(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The endpoint reads as many body bytes as strtoul finds at the start of the
// Content-Length value, after joining repeated headers with ", "; so only a
// value of plain digits, repeated (if at all) with the same number, says how
// long the body the client sent is. No Content-Length is an empty body.
bool declaresPlainLength(const websocketpp::http::parser::request& request) {
  const auto& headers = request.get_headers();
  const auto header = headers.find("Content-Length");
  if (header == headers.end()) return true;
  std::string first;
  size_t begin = 0;
  for (;;) {
    const size_t comma = header->second.find(',', begin);
    std::string value = header->second.substr(begin, comma - begin);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (!isDecimal(value)) return false;
    value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
    if (first.empty()) first = value;
    if (value != first) return false;
    if (comma == std::string::npos) return true;
    begin = comma + 1;
  }
}

}  // namespace

uint64_t hash_addr(uint8_t bus, uint32_t id) { return static_cast<uint64_t>(bus) << 32 | id; }

int32_t try_stoui(const std::string& text, size_t* end) {
  size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const size_t digits = pos;
  int64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos++] - '0');
    if (value > int64_t{INT32_MAX} + 1) return -1;
  }
  if (pos == digits) return -1;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return -1;
  *end = pos;
  return static_cast<int32_t>(value);
}

int32_t tokint(const std::string& text, size_t* end) {
  if (text.size() < 2 || text[0] != '/') return -1;
  const int32_t value = try_stoui(text.substr(1), end);
  *end += 1;
  return value;
}

std::string status_json(const ota::OTAStatus& status) {
  return wire::formatStatus(status);
}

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
  started = false;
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

void KestrixServer::waitForStart() {
  std::unique_lock<std::mutex> lock(start_mutex);
  start_condition.wait(lock, [this] { return started.load(); });
}

int32_t KestrixServer::waitForMessage(OrlixCore_CANMessage* message) {
  return host_queue.blockpop(*message);
}

int32_t KestrixServer::waitForMessageBatch(OrlixCore_CANMessage* messages, size_t count,
                                           size_t* received) {
  return host_queue.blockpop_multiple(messages, count, *received);
}

// ---------------------------------------------------------------------------
// Bus reader

void KestrixServer::can_poller() {
  int32_t status = 0;
  HAL_SetCurrentThreadPriority(1, 30, &status);

  uint32_t session = 0;
  status = 0;
  HAL_CAN_OpenStreamSession(&session, wire::kStreamFilterId, wire::kStreamFilterMask, kStreamDepth,
                            &status);
  bool reported = false;
  while (status != 0) {
    if (!reported) {
      print(stderr, "[OrlixCore] Failed to open stream session, retrying until bus comes online...\n");
      reported = true;
    }
    std::this_thread::sleep_for(kOpenRetryDelay);
    status = 0;
    HAL_CAN_OpenStreamSession(&session, wire::kStreamFilterId, wire::kStreamFilterMask, kStreamDepth,
                              &status);
  }
  {
    std::lock_guard<std::mutex> lock(start_mutex);
    started = true;
  }
  start_condition.notify_all();

  HAL_CANStreamMessage messages[kReadBatch] = {};
  uint8_t mirrorMessage[wire::kMirrorMaxSize];
  MirrorFrames mirrored;
  PauseGrid polls(kPollPeriod);
  while (running) {
    uint32_t count = 0;
    status = 0;
    HAL_CAN_ReadStreamSession(session, messages, kReadBatch, &count, &status);
    if (status == 0) {
      // The frames of one read go to the clients together, in one message.
      bool hasClients;
      {
        std::lock_guard<std::mutex> lock(client_mutex);
        hasClients = !clients.empty();
      }
      if (hasClients) {
        mirrored = MirrorFrames();
        for (uint32_t i = 0; i < count && i < kReadBatch; ++i) {
          const HAL_CANStreamMessage& message = messages[i];
          const uint8_t size = message.dataSize > 8 ? 8 : message.dataSize;
          mirrored.add(mirrorMessage, wire::encodeMirror(mirrorMessage, message.timeStamp,
                                                         message.messageID, message.data, size));
        }
        mirror(mirrored.prepared());
      }
      for (uint32_t i = 0; i < count && i < kReadBatch; ++i) {
        const HAL_CANStreamMessage& message = messages[i];
        const uint8_t size = message.dataSize > 8 ? 8 : message.dataSize;

        std::memcpy(frame.data, message.data, size);
        // The record is reused: bytes past this frame's data would be the last one's.
        std::memset(frame.data + size, 0, sizeof frame.data - size);
        frame.dataSize = size;
        frame.timestamp = retimestamp_netcomm_time(message.timeStamp);
        frame.messageID = message.messageID;
        frame.bus = 0;
        {
          // Only the session of the device whose reply id this is can take the frame.
          std::lock_guard<std::mutex> lock(registry_mutex);
          const auto it =
              sessions.find(hash_addr(frame.bus, frame.messageID & wire::kReplyDeviceMask));
          if (it != sessions.end()) it->second->handleMessage(frame);
        }
        host_queue.overpush(frame);
      }
    }
    // The session is drained before the reader sleeps, so frames that piled
    // up during a pause leave it at the reader's full speed.
    if (status == 0 && count == kReadBatch) continue;
    polls.pause();
  }
  HAL_CAN_CloseStreamSession(session);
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
  int32_t status = 0;
  HAL_CAN_SendMessage(wire::readLe32(bytes + wire::kSendIdOffset), bytes + wire::kSendDataOffset,
                      static_cast<uint8_t>(payload.size() - wire::kSendDataOffset), 0, &status);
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
void KestrixServer::runOnEventLoop(const std::function<void()>& task) {
  auto claimed = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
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
      asio::post(endpoint.get_io_service(), [runOnce, done] {
        runOnce();
        done->set_value();
      });
    }
  }
  // The loop may end before it gets to the task; then nobody else will run it.
  while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    std::lock_guard<std::mutex> lock(loop_mutex);
    if (!loop_active) break;
  }
  runOnce();
}

// ---------------------------------------------------------------------------
// HTTP interface

void KestrixServer::abortUpdates() {
  std::vector<std::shared_ptr<ota::OTAFlasher>> all;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (const auto& entry : sessions) all.push_back(entry.second);
  }
  for (const auto& session : all) session->abortIfRunning();
}

std::shared_ptr<ota::OTAFlasher> KestrixServer::findSession(uint64_t key) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = sessions.find(key);
  return it == sessions.end() ? nullptr : it->second;
}

void KestrixServer::on_http(connection_hdl hdl) {
  auto con = endpoint.get_con_from_hdl(hdl);
  const std::string method = con->get_request().get_method();
  const std::string uri = con->get_request().get_uri();
  using websocketpp::http::status_code::value;
  auto reply = [&](value status, const std::string& body) {
    con->set_status(status);
    con->set_body(body);
  };

  if (uri.size() <= 4 || uri.compare(0, 4, "/ota") != 0) return reply(value::ok, kFallbackPage);
  std::string rest = uri.substr(4);
  size_t end = 0;
  const int32_t bus = tokint(rest, &end);
  if (bus < 0 || bus > 255 || end >= rest.size()) return reply(value::ok, kFallbackPage);
  rest = rest.substr(end);
  const int32_t id = tokint(rest, &end);
  if (id < 0 || end >= rest.size()) return reply(value::ok, kFallbackPage);
  const std::string verb = rest.substr(end);
  const uint64_t key = hash_addr(static_cast<uint8_t>(bus), static_cast<uint32_t>(id));

  con->append_header("Access-Control-Allow-Origin", "*");
  con->append_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  // A browser posts an image typed by its file picker only after a preflight
  // that allows the Content-Type header.
  con->append_header("Access-Control-Allow-Headers", "Content-Type");

  if (method == "OPTIONS") return con->set_status(value::no_content);

  if (verb == "/start" && method == "POST") {
    // The endpoint reads only Content-Length bodies; a body in any transfer
    // coding would arrive empty or with its framing, and the device would be
    // flashed with something other than the image.
    if (!con->get_request().get_header("Transfer-Encoding").empty()) {
      return con->set_status(value::length_required);
    }
    // A length the endpoint would misread gives a body other than the image sent.
    if (!declaresPlainLength(con->get_request())) return con->set_status(value::bad_request);
    std::shared_ptr<ota::OTAFlasher> session;
    {
      std::lock_guard<std::mutex> lock(registry_mutex);
      auto it = sessions.find(key);
      if (it == sessions.end()) {
        if (wire::manufacturerOf(static_cast<uint32_t>(id)) != wire::kManufacturer || bus != 0) {
          return reply(value::bad_request, "-_-");
        }
        it = sessions
                 .emplace(key, std::make_shared<ota::OTAFlasher>(static_cast<uint8_t>(bus),
                                                                 static_cast<uint32_t>(id)))
                 .first;
      }
      session = it->second;
    }
    try {
      session->startOTA(con->get_request_body());
    } catch (const std::system_error&) {
      // No thread for the update right now; the session waits for another start.
      return con->set_status(value::service_unavailable);
    }
    return reply(value::ok, ":3c");
  }

  if (verb == "/status") {
    con->replace_header("Content-Type", "application/json");
    if (auto session = findSession(key)) return reply(value::ok, status_json(session->statusOTA()));
    return reply(value::ok, wire::kNoSessionStatus);
  }

  if (verb == "/abort" && method == "POST") {
    if (auto session = findSession(key)) {
      session->abortOTA();
      return reply(value::ok, ">w<");
    }
    return reply(value::ok, "-w-");
  }

  reply(value::ok, kFallbackPage);
}

}  // namespace orlix::driver

// ---------------------------------------------------------------------------
// Exported interface and the library's globals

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
    HAL_Initialize(500, 0);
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
  int32_t status = 0;
  HAL_CAN_SendMessage(messageID, data, dataSize, 0, &status);
  return status;
}

int32_t OrlixCore_BatchEnqueueCANMessages(const OrlixCore_CANMessage* messages, size_t count,
                                          size_t* sent) {
  *sent = 0;
  for (size_t i = 0; i < count; ++i) {
    int32_t status = 0;
    HAL_CAN_SendMessage(messages[i].messageID, messages[i].data, messages[i].dataSize, 0, &status);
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
