// The bridge server: the endpoint and its event loop, and the command worker
// that applies what the clients send; the clients themselves are in the room,
// the HTTP requests go to the routes, the bus to the reader (see
// KestrixServer.h).
#include "KestrixServer.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "Diagnostics.h"
#include "HalLink.h"
#include "TransmitRetry.h"
#include "WireProtocol.h"

namespace orlix::driver {

using misc::print;

namespace {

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
  bridge.reset();
}

void KestrixServer::stop() {
  running = false;
  host_queue.interrupt();
  bridge.enqueue(action(server_shutdown, connection_hdl()));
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
// Bus reader

void KestrixServer::can_poller() { reader.can_poller(); }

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

void KestrixServer::on_open(connection_hdl hdl) {
  // A handshake that finished after the stop was requested: the worker will
  // not close this client, and an open connection keeps the event loop, and
  // with it the stop, waiting until the client leaves.
  if (!bridge.enqueue(action(client_opened, hdl))) closeForShutdown(hdl);
}

void KestrixServer::on_close(connection_hdl hdl) { bridge.enqueue(action(client_closed, std::move(hdl))); }

void KestrixServer::on_message(connection_hdl hdl, message_ptr msg) {
  bridge.received(hdl, std::move(msg));
}

void KestrixServer::process_messages() {
  for (;;) {
    const action act = bridge.nextAction();

    switch (act.kind) {
      case client_opened:
        bridge.join(act.client);
        break;
      case client_closed:
        bridge.leave(act.client);
        break;
      case client_message:
        send_client_frame(act);
        bridge.applied(act.client);
        break;
      case server_shutdown:
        shutdown_clients();
        return;
    }
  }
}

// A send request: 4-byte little-endian CAN id, then 0 to 8 data bytes
// (WireProtocol.h). A full transmit queue holds the frame, and with it the
// client's later frames, back until there is room (TransmitRetry.h): a client
// that sends in a burst loses nothing while the bus moves. The client lock is
// held for each try, not for the pauses between them, so that the frame
// mirror goes on meanwhile. Nothing is answered, whatever the HAL says.
void KestrixServer::send_client_frame(const action& act) {
  if (!act.ws_message || act.ws_message->get_opcode() != websocketpp::frame::opcode::binary) return;
  const std::string payload = act.ws_message->get_payload();
  if (payload.size() < wire::kSendMinSize || payload.size() > wire::kSendMaxSize) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  const uint32_t id = wire::readLe32(bytes + wire::kSendIdOffset);
  const auto size = static_cast<uint8_t>(payload.size() - wire::kSendDataOffset);
  sendWhileQueueFull(
      [&] {
        const auto clientsHeld = bridge.holdClients();
        return hal::send(id, bytes + wire::kSendDataOffset, size);
      },
      [this] { return !running; });
}

void KestrixServer::shutdown_clients() {
  // Only this thread changes the client set. The event loop takes the lock
  // itself to mirror, so it is not held while the loop runs the task.
  const ClientSet closing = bridge.clientsNow();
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
