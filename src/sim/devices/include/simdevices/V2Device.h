#pragma once
// A simulated device that speaks version 2 of the firmware-update protocol:
// a firmware slot with its flags, DFU mode, an upload in chunks that are each
// checked by CRC-32/MPEG-2 and then committed or cleared, finish and reboot.
// Faults can be switched on at any time, to see how an updater copes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "simdevices/SimDevice.h"

namespace orlix::sim {

// What the firmware slot of a V2Device says about itself.
struct V2SlotFlags {
  bool exists = true;
  bool executable = true;
  bool writeable = true;     // while the device runs its firmware
  bool dfuWriteable = true;  // while the device is in DFU mode
};

class V2Device : public SimDevice {
 public:
  // Command index: byte 0 of a command frame.
  enum class Command : uint8_t {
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

  static constexpr int kEveryTime = std::numeric_limits<int>::max();

  // chunkSize: the chunk size the device reports when an upload opens; it is
  // also the size of its chunk buffer.
  explicit V2Device(uint32_t canId, V2SlotFlags slot = {}, uint32_t chunkSize = 1024);

  // Faults.
  // The next `chunks` chunks fail their CRC check (code 16), whatever they hold.
  void refuseChunkCrc(int chunks);
  // Answers the next `times` frames of the command with a negative acknowledge
  // carrying code, and does nothing else with them.
  void refuse(Command command, uint8_t code, int times = kEveryTime);
  // Acknowledges Upload with this code instead of 1 (ready).
  void answerUploadWith(uint8_t ackCode);
  // From the first frame of this command on, the device neither acts nor answers.
  void silenceFrom(Command command);
  // RebootToDfu restarts the device into its firmware again.
  void neverEnterDfu();
  // The slot stays write-protected in DFU mode, whatever its flags say.
  void lockSlotInDfu();
  // Every frame of the command is taken twice and answered each time, as if
  // the updater had sent it again because the first answer was slow to come.
  void answerTwice(Command command);

  // The firmware image of the last finished upload: every committed data
  // frame in full, so it ends with the zeros that filled the last frame.
  std::string image() const;
  // Uploads finished and followed by a reboot into the new firmware.
  int completedUpdates() const;
  bool inDfuMode() const;
  // Image bytes of the upload in progress: the committed chunks and the chunk
  // being received; 0 when no upload is open.
  size_t bytesReceiving() const;

 protected:
  int32_t onCommand(const uint8_t* data, uint8_t size) override;
  int32_t onData(const uint8_t* data, uint8_t size) override;

 private:
  // What the device concluded about the chunk in its buffer.
  enum class Verdict { Unchecked, Verified, Refused };

  struct Refusal {
    uint8_t code;
    int timesLeft;
  };

  void handle(Command command, const uint8_t* data);
  void onStat(uint16_t slot);
  void onUpload(uint16_t slot);
  void onSystemControl(uint8_t code);
  void onVerifyChunk(uint32_t crc);
  void onCommitChunk();
  void onClearChunk();
  void onFinish();
  void onCancel();

  bool slotWriteableNow() const;
  void dropUpload();
  void discardChunk();
  void answer(std::initializer_list<uint8_t> bytes);
  void acknowledge(uint8_t code);
  void refuseWith(uint8_t code);

  const V2SlotFlags slot_;
  const uint32_t chunkSize_;

  // Faults.
  int crcRefusalsLeft_ = 0;
  std::map<Command, Refusal> refusals_;
  uint8_t uploadAck_;
  bool silenceArmed_ = false;
  Command silenceFrom_ = Command::Version;
  bool silent_ = false;
  bool neverDfu_ = false;
  bool lockedInDfu_ = false;
  std::set<Command> answeredTwice_;

  // Device state.
  bool dfuMode_ = false;
  bool uploadOpen_ = false;
  bool finished_ = false;
  std::string staged_;  // committed chunks of the open upload
  std::string chunk_;   // data frames received since the last commit or clear
  bool overrun_ = false;
  Verdict verdict_ = Verdict::Unchecked;
  uint8_t refusedWith_ = 0;
  // The buffer was just committed; a repeated commit (its answer got lost)
  // is acknowledged again.
  bool justCommitted_ = false;
  std::string image_;
  int completedUpdates_ = 0;
};

}  // namespace orlix::sim
