// Test-only JNI library: gives the Java tests (class SimulatedBus) the control
// API of the simulated CAN bus, so that they can put frames on the bus and see
// what the binding sends.
#include <jni.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "hal/SimCAN.h"

namespace {

struct SentFrame {
  uint32_t id;
  std::vector<uint8_t> data;
};

// Records every send while installed; a send of refusedId reports refusalStatus.
class SendRecorder {
 public:
  void start(uint32_t refusedId, int32_t refusalStatus) {
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    refusedId_ = refusedId;
    refusalStatus_ = refusalStatus;
    hook_ = SimCAN_AddSendHook(&SendRecorder::onSend, this);
  }

  void stop() {
    int32_t hook = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = hook_;
      hook_ = 0;
    }
    // Outside the lock: removal waits for running sends, which take the lock.
    if (hook != 0) SimCAN_RemoveSendHook(hook);
  }

  std::vector<SentFrame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  static int32_t onSend(void* context, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
    auto* self = static_cast<SendRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->frames_.push_back({id, std::vector<uint8_t>(data, data + size)});
    return id == self->refusedId_ ? self->refusalStatus_ : 0;
  }

  mutable std::mutex mutex_;
  std::vector<SentFrame> frames_;
  uint32_t refusedId_ = 0;
  int32_t refusalStatus_ = 0;
  int32_t hook_ = 0;
};

SendRecorder recorder;

jbyteArray toJava(JNIEnv* env, const std::vector<uint8_t>& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array != nullptr) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                            reinterpret_cast<const jbyte*>(bytes.data()));
  }
  return array;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_SimulatedBus_inject(JNIEnv* env, jclass, jint messageID, jbyteArray data,
                                                jint timeStamp) {
  const jsize length = env->GetArrayLength(data);
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
  return SimCAN_Inject(static_cast<uint32_t>(messageID), bytes.data(), static_cast<uint8_t>(length),
                       static_cast<uint32_t>(timeStamp));
}

JNIEXPORT jint JNICALL Java_SimulatedBus_openSessionCount(JNIEnv*, jclass) {
  return SimCAN_OpenSessionCount();
}

JNIEXPORT void JNICALL Java_SimulatedBus_startRecording(JNIEnv*, jclass, jint refusedId,
                                                        jint refusalStatus) {
  recorder.start(static_cast<uint32_t>(refusedId), refusalStatus);
}

JNIEXPORT void JNICALL Java_SimulatedBus_stopRecording(JNIEnv*, jclass) { recorder.stop(); }

// The recorded frames as {id, data} pairs: ids in one int array, data in an
// array of byte arrays, both in sending order.
JNIEXPORT jintArray JNICALL Java_SimulatedBus_sentIds(JNIEnv* env, jclass) {
  const auto frames = recorder.frames();
  std::vector<jint> ids;
  for (const auto& frame : frames) ids.push_back(static_cast<jint>(frame.id));
  jintArray array = env->NewIntArray(static_cast<jsize>(ids.size()));
  if (array != nullptr) env->SetIntArrayRegion(array, 0, static_cast<jsize>(ids.size()), ids.data());
  return array;
}

JNIEXPORT jbyteArray JNICALL Java_SimulatedBus_sentData(JNIEnv* env, jclass, jint index) {
  const auto frames = recorder.frames();
  if (index < 0 || static_cast<size_t>(index) >= frames.size()) return nullptr;
  return toJava(env, frames[static_cast<size_t>(index)].data);
}

}  // extern "C"
