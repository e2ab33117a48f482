#pragma once
// The bridge server: the WebSocket and HTTP endpoint on port 7244, and the one
// object that holds the state the library's threads share. It owns the
// endpoint and its event loop, runs the command worker, and owns the rooms:
// the WebSocket bridge's clients (BridgeRoom.h), the bus reader
// (BusReader.h), the registry of update sessions (UpdateRegistry.h) and the
// HTTP routes (HttpRoutes.h).
//
// Threads (one set per start of the library):
// - host threads: the exported functions (ExportedInterface.cpp).
//   OrlixCore_InitServer starts the three below; OrlixCore_StopServer calls
//   stop(), joins the command worker and the network thread, aborts the
//   running updates (abortUpdates) and joins the bus reader. The wait calls
//   block on host_queue.
// - command worker (process_messages): applies the room's actions in order:
//   client set changes, client frames onto the bus, the shutdown.
// - network thread (run): the endpoint's event loop and every handler on it
//   (on_open, on_close, on_message, on_http), and the room's sends of the
//   frame mirror. An HTTP start or abort may block it until the previous
//   update's thread has ended.
// - bus reader (can_poller, run by reader): reads the HAL stream, hands each
//   read's frames to the room, offers each frame to the session of its
//   device, pushes it to the host.
// - one thread per running update, owned by its session (ServerSideOTA.h);
//   it touches nothing here.
//
// Locks and what they guard:
// - loop_mutex with listen_condition: loop_active, listen_settled, listen_error.
// - the room's three (BridgeRoom.h), the registry's mutex (UpdateRegistry.h)
//   and the reader's start mutex (BusReader.h).
// - host_queue and every session's reply queue have their own lock.
// - running is atomic; the endpoint is shared by the network thread, the
//   worker and the bus reader through its own locking policy.
// Order: the registry's mutex, then a session's lock, then that session's
// queue. No thread holds two of loop_mutex, the room's locks, the start
// mutex and the registry's mutex at once, and no thread holds a session's
// lock while joining that session's thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "BridgeRoom.h"
#include "BusReader.h"
#include "HttpRoutes.h"
#include "KestrixEndpoint.h"
#include "OrlixCore.h"
#include "UpdateRegistry.h"
#include "WireProtocol.h"
#include "queue.h"

namespace orlix::driver {

class KestrixServer final {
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

  // The WebSocket bridge's clients, which the bus reader mirrors frames to.
  BridgeRoom& room() { return bridge; }

 private:
  void on_open(connection_hdl hdl);
  void on_close(connection_hdl hdl);
  void on_message(connection_hdl hdl, message_ptr msg);
  void on_http(connection_hdl hdl);

  void send_client_frame(const action& act);
  void shutdown_clients();
  void settleListen(const std::string& error);
  void closeForShutdown(connection_hdl hdl);
  void runOnEventLoop(const std::function<void()>& task);

  endpoint_type endpoint;
  std::atomic<bool> running{true};
  BridgeRoom bridge{endpoint, running};
  misc::queue<OrlixCore_CANMessage> host_queue{wire::kHostQueueCapacity};
  UpdateRegistry sessions;
  HttpRoutes routes{sessions};
  BusReader reader{running, bridge, sessions, host_queue};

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
