#pragma once
// A device that speaks firmware-update protocol version 1 as its firmware
// does. It answers every command and every data frame with its status frame:
// a status, then the number of image bytes it holds (32 bits, little-endian).
// It keeps the eight-byte data frames of an update in order, marks the image
// complete on the first advance command, commits it on the second and reboots
// into it on the third, after which the new firmware reports its status.
//
// Its faults are switched on per use: refusing a data frame, losing a data
// frame or only its status, falling silent, and what it reports after the
// reboot.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "simdevices/SimDevice.h"

namespace orlix::sim {

class V1Device : public SimDevice {
 public:
  // Statuses of the status frame.
  static constexpr uint8_t kRebootedOk = 1;
  static constexpr uint8_t kAcknowledged = 2;
  static constexpr uint8_t kError = 3;
  static constexpr uint8_t kRebootedOkAlt = 16;

  // How often a device that does not reboot acknowledges the reboot command.
  static constexpr int kStuckAcknowledgements = 10;

  explicit V1Device(uint32_t canId);

  // Faults. Data frames are numbered from 0 in the order they reach the
  // device after a start command, resent frames included.

  // Answers the frame with status 3 and drops the update.
  void refuseDataFrame(unsigned frame);
  // The frame never arrives: it is neither kept nor answered.
  void loseDataFrame(unsigned frame);
  // The frame is kept, but its status never arrives.
  void loseDataReply(unsigned frame);
  // From this frame on the device takes and answers nothing.
  void fallSilentAtDataFrame(unsigned frame);
  // What the rebooted firmware reports: 1 (the default) or 16 for success,
  // anything else is an error state.
  void reportAfterReboot(uint8_t status);
  // The device stays in its old firmware and only acknowledges the reboot
  // command, kStuckAcknowledgements times.
  void keepAcknowledgingReboot();

  // The image it held when it last committed one.
  std::string image() const;
  // Updates that ended with the rebooted firmware reporting success.
  unsigned completedUpdates() const;
  // Image bytes of the update in progress; 0 when none runs.
  size_t bytesReceiving() const;

 protected:
  int32_t onCommand(const uint8_t* data, uint8_t size) override;
  int32_t onData(const uint8_t* data, uint8_t size) override;

 private:
  enum class Phase { Idle, Receiving, Complete, Committed };

  void advance();
  void reboot();
  void dropUpdate();
  void answer(uint8_t status);

  Phase phase_ = Phase::Idle;
  std::string receiving_;
  std::string image_;
  unsigned completed_ = 0;
  unsigned dataFrames_ = 0;
  bool silent_ = false;

  std::set<unsigned> refused_;
  std::set<unsigned> lost_;
  std::set<unsigned> lostReplies_;
  unsigned silentFrom_ = ~0u;
  uint8_t rebootStatus_ = kRebootedOk;
  bool staysInOldFirmware_ = false;
};

}  // namespace orlix::sim
