#pragma once
// A device on the simulated CAN bus. It sees every frame sent to its command id
// (base id | 0x280) and data id (base id | 0x200) and answers from its reply id
// (base id | 0x240), the way a device on a robot's bus would.
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace orlix::sim {

class SimDevice {
 public:
  explicit SimDevice(uint32_t canId) : canId_(canId) {}
  virtual ~SimDevice() = default;
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  uint32_t canId() const { return canId_; }
  uint32_t commandId() const { return canId_ | 0x280; }
  uint32_t dataId() const { return canId_ | 0x200; }
  uint32_t replyId() const { return canId_ | 0x240; }

  // Starts and stops listening on the bus. Use Attached<Device> rather than
  // calling these, so that no frame reaches a device half built or half destroyed.
  void attach();
  void detach();

  // Where the device's frames go: the simulated bus unless set. A device on
  // another bus (a SocketCAN interface) gets its frames through take() and
  // sends through this. Set it before the first frame arrives.
  using FrameSink = std::function<void(uint32_t messageID, const uint8_t* data, uint8_t size)>;
  void sendTo(FrameSink sink) { sink_ = std::move(sink); }
  // A frame seen on the bus. The device acts on frames to its command id and
  // data id and ignores the others. Returns 0, or negative when it refuses one.
  int32_t take(uint32_t messageID, const uint8_t* data, uint8_t size);

 protected:
  // A frame on the command id or the data id. Runs on the sending thread with
  // mutex_ held. Returns the send status: 0 accepted, negative refused.
  virtual int32_t onCommand(const uint8_t* data, uint8_t size) = 0;
  virtual int32_t onData(const uint8_t* /*data*/, uint8_t /*size*/) { return 0; }

  // Puts a frame on the bus from the reply id.
  void reply(const uint8_t* data, uint8_t size);

  // Guards the device's state against the sending threads and test threads.
  mutable std::mutex mutex_;

 private:
  static int32_t onSend(void* context, uint32_t messageID, const uint8_t* data, uint8_t size,
                        int32_t periodMs);

  const uint32_t canId_;
  int32_t hook_ = 0;
  FrameSink sink_;
};

// A device that is on the bus for exactly its lifetime.
template <typename Device>
class Attached : public Device {
 public:
  template <typename... Args>
  explicit Attached(Args&&... args) : Device(std::forward<Args>(args)...) {
    this->attach();
  }
  ~Attached() override { this->detach(); }
};

}  // namespace orlix::sim
