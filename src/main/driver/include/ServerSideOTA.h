#pragma once
// Firmware update of one device over CAN: the update session, the two update
// protocols and the texts of the device's error codes.
//
// Threads that use a session:
// - the network thread (HTTP start, status, abort) and, at the library's
//   stop, the stopping host thread (abortIfRunning);
// - the session's worker: run(), the version check and the protocol, which
//   sends its frames itself;
// - the bus reader: handleMessage for every reply frame of the session's device.
//
// Locks: `lock` (recursive) guards state, running, written, speed,
// pctProgress, and the image's ownership while an update ends; the worker
// reads image and imageSize without it, as they are set before it starts and
// freed only after it was joined or by itself. `responses` has its own lock,
// taken inside `lock` (never the other way round). `interrupted` is atomic and
// set before `lock` is taken, so that a worker holding `lock` through its send
// retries sees the abort at once.
// The lock is recursive because the command senders take it themselves and
// are also called with it held: the abort sends its cancel command from
// inside its locked step, so that the cancel and the end of `running` are one
// step for the bus reader and the worker.
// Nothing joins the worker while holding `lock`: the worker takes it on its
// way out.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "OrlixCore.h"
#include "WireProtocol.h"
#include "queue.h"

namespace orlix::driver::ota {

// A session's state, numbered as the status record numbers it.
using OTAState = wire::UpdateState;

// Snapshot of a session for the status reply.
using OTAStatus = wire::StatusRecord;

namespace v2 {

// Command index: byte 0 of a command frame.
enum class Ctrl : uint8_t {
  Version = 0,
  Stat = 1,
  Upload = 2,
  SystemControl = 4,
  DfuStatus = 7,
  VerifyChunk = 19,
  Finish = 20,
  Cancel = 21,
  Tell = 22,
  CommitChunk = 23,
  ClearChunk = 24,
};

// Code in an acknowledge reply (index 16).
enum class Ack : uint8_t { UploadReady = 1, ChunkVerified = 2, ChunkCommitted = 3, ChunkCleared = 4 };

// Code in a SystemControl command.
enum class Sysctl : uint8_t { Reboot = 0xF5, RebootToDfu = 0xF8 };

// Reply index: byte 0 of a reply frame.
enum class Reply : uint8_t { Stat = 1, DfuStatus = 7, Ack = 16, Nack = 17, Tell = 22 };

// Results of an exchange besides the expected ack code and a negated device code.
constexpr int32_t kExchangeInterrupted = -254;
constexpr int32_t kExchangeTimedOut = -255;

// Code in a negative acknowledge reply (index 17).
enum class Nack : uint8_t {
  InvalidArgument = 0,
  InvalidFileIndex = 1,
  OperationAborted = 2,
  DeviceBusy = 3,
  AccessDenied = 4,
  ChunkCrcMismatch = 16,
  ChunkCommitFailure = 17,
  ChunkBufferOverrun = 18,
  UnknownPayloadError = 32,
  HeaderMagicFailure = 33,
  FileVersionMismatch = 34,
  WrongDevice = 35,
  KeySignatureFailure = 36,
  HeaderHmacFailure = 37,
  BlockHeaderMagicFailure = 38,
  BlockHeaderHmacFailure = 39,
  BlockHeaderInvalid = 40,
  DataAddressInvalid = 41,
  BlockDataInvalid = 42,
  PageEraseFailure = 43,
  FlashOperationFailure = 44,
  FinalVerificationFailure = 45,
  IncompleteData = 46,
};

// The text of a device error code; "Unknown error" for codes without one.
const char* message_for_nack(Nack code);

}  // namespace v2

// Decoded reply to a Stat command.
struct SlotStat {
  uint8_t index;
  uint16_t info16;
  bool exists;
  bool flag1;
  bool writeable;
  bool executable;
  uint8_t flagsHigh;
  bool dfuWriteable;
  uint32_t info24;
};

// Sends a frame, trying again after a short pause while the HAL's transmit
// buffer is full (at most 100 tries; hal::sendMayBeRetried): another update on
// the same bus may keep it full. Once interrupted is set it tries no more (and
// reports the buffer full, hal::kSendQueueFull, when it made no try at all).
// Returns the last try's status.
int32_t sendFrameWithRetries(uint8_t bus, uint32_t id, const uint8_t* data, uint8_t size,
                             const std::atomic<bool>& interrupted);

// Decodes the 8 data bytes of a stat reply.
SlotStat decode_stat(const uint8_t* reply);

// One update session: one device, named by bus and base CAN id.
class OTAFlasher {
 public:
  OTAFlasher(uint8_t bus, uint32_t canId);
  ~OTAFlasher();
  OTAFlasher(const OTAFlasher&) = delete;
  OTAFlasher& operator=(const OTAFlasher&) = delete;

  // Aborts any update in progress, then starts one with this image. Throws
  // std::system_error when the update's thread cannot be created; the
  // session is then Failed and can be started again.
  void startOTA(std::string image);
  // Stops any update in progress and waits for its thread; ends Aborted.
  void abortOTA();
  // Stops an update in progress (it ends Aborted) and waits for the thread of
  // any update; a session that runs none keeps its state.
  void abortIfRunning();
  OTAStatus statusOTA();
  // Offered every received frame; keeps the replies of this device during an update.
  void handleMessage(const OrlixCore_CANMessage& frame);

  // The command channel. Public so that the protocol exchanges can be driven
  // directly against a device on the bus.
  void sendOTACommandV1(uint8_t command);
  int32_t sendOTAToDeviceV2(const uint8_t data[8]);
  void sendOTACommandV2(v2::Ctrl control);

  // Version-2 exchanges.
  void sendStatCommandV2(uint16_t slot);
  void sendUploadCommandV2(uint16_t slot);
  void sendSysctlCommandV2(v2::Sysctl code);
  int32_t sendVerifyChunkCommandV2(uint32_t crc);
  int32_t sendChunkCommandV2(v2::Ctrl ctrl, v2::Ack expected, int32_t tries);
  int32_t recvOTADataV2(uint8_t out[8], int32_t timeoutMs);
  uint32_t handleTellV2();

 protected:
  // Marks the session as running an update, so that handleMessage keeps
  // replies: a session that drives the exchanges above one by one, without
  // startOTA and its thread, sets it around them.
  void setRunning(bool value);

 private:
  void run();
  // Tells a running update to stop: cancel frame, interrupted reply queue.
  // Returns whether an update was running.
  bool interruptUpdate();
  // After interruptUpdate: joins the worker, frees the image, ends Aborted.
  void endAborted();
  int32_t checkVersion();
  // Drops replies until the reply id has been silent for quietMs.
  void settleReplies(int32_t quietMs);

  int32_t otaV1Upload();
  uint8_t recvOTAStatus(int32_t timeoutMs);
  uint8_t recvOTADataV1(uint32_t& index, int32_t timeoutMs);
  // Asks the device how many image bytes it holds; false when the update
  // has failed (an error status, an abort, or no answer to any attempt).
  bool queryHeldBytes(uint32_t& held);
  // What the device's answer to a status query says about a data frame whose
  // status went missing.
  enum class MissingFrame { Resend, Arrived, Failed };
  MissingFrame queryMissingFrame();
  // Whether the device holds exactly the bytes sent so far, asked before the
  // image is committed; false when the update has failed.
  bool deviceHoldsWhatWasSent();

  int32_t otaV2Upload();
  // Sends the image chunk by chunk; false once the upload has failed.
  // lastCommit: on entry the start of the run, from which the first speed
  // interval counts; on return the time the last chunk was committed.
  bool sendImageV2(uint32_t maxChunkSize, std::chrono::steady_clock::time_point& lastCommit);

  uint32_t commandId() const { return wire::commandIdOf(canId); }
  uint32_t dataId() const { return wire::dataIdOf(canId); }

  OTAState state = OTAState::Idle;
  const uint8_t bus;
  const uint32_t canId;
  uint32_t imageSize = 0;
  std::unique_ptr<std::string> image;
  uint32_t written = 0;
  double speed = 0.0;
  double pctProgress = 0.0;
  std::recursive_mutex lock;
  std::thread worker;
  misc::queue<OrlixCore_CANMessage> responses{20};
  bool running = false;
  // Set by an abort (or a new start) before it takes the lock, which a worker
  // whose frames the HAL keeps refusing holds through its retries; the senders
  // stop retrying and stop sending data frames once it is set.
  std::atomic<bool> interrupted{false};
};

}  // namespace orlix::driver::ota

// CRC-32/MPEG-2 register update over data (no preset, no final inversion).
uint32_t crc32_mpeg2(uint32_t crc, const uint8_t* data, size_t length);

// Printing of version-2 failures, one line on standard error each.
void nack_code(uint8_t code);
void handle_nack(uint8_t response, uint8_t code);
void handle_error(int32_t error);
