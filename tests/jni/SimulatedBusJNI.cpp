// Test-only JNI library: gives the Java tests (class SimulatedBus) the control
// API of the simulated CAN bus, so that they can put frames on the bus and see
// what the binding sends.
#include <jni.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "SendRecorder.h"
#include "hal/simulation/SimCAN.h"

namespace {

using orlix::test::SendRecorder;

// A send of this id reports this status instead of success.
struct Refusal {
  uint32_t id = 0;
  int32_t status = 0;
};

int32_t refuse(void* context, uint32_t id, const uint8_t*, uint8_t, int32_t) {
  const auto* refusal = static_cast<const Refusal*>(context);
  return id == refusal->id ? refusal->status : 0;
}

// Started and stopped from the test's main thread only; the hooks themselves
// may run on any thread.
std::unique_ptr<SendRecorder> recorder;
Refusal refusal;
int32_t refusalHook = 0;

void stopRecording() {
  if (refusalHook != 0) SimCAN_RemoveSendHook(refusalHook);
  refusalHook = 0;
  recorder.reset();
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_SimulatedBus_inject(JNIEnv* env, jclass, jint messageID, jbyteArray data,
                                                jint timeStamp) {
  const jsize length = env->GetArrayLength(data);
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
  // timeStamp: milliseconds, whatever unit the HAL of the build's line stamps in.
  const uint64_t timeStampMs = static_cast<uint32_t>(timeStamp);
  return SimCAN_Inject(static_cast<uint32_t>(messageID), bytes.data(), static_cast<uint8_t>(length),
                       static_cast<SimCAN_Time>(timeStampMs * SIMCAN_TIME_TICKS_PER_MS));
}

JNIEXPORT jint JNICALL Java_SimulatedBus_openSessionCount(JNIEnv*, jclass) {
  return SimCAN_OpenSessionCount();
}

JNIEXPORT void JNICALL Java_SimulatedBus_startRecording(JNIEnv*, jclass, jint refusedId,
                                                        jint refusalStatus) {
  stopRecording();
  recorder = std::make_unique<SendRecorder>();
  refusal = {static_cast<uint32_t>(refusedId), refusalStatus};
  refusalHook = SimCAN_AddSendHook(&refuse, &refusal);
}

JNIEXPORT void JNICALL Java_SimulatedBus_stopRecording(JNIEnv*, jclass) { stopRecording(); }

// The recorded frames, in sending order: their ids, and the data of each by index.
JNIEXPORT jintArray JNICALL Java_SimulatedBus_sentIds(JNIEnv* env, jclass) {
  std::vector<jint> ids;
  if (recorder) {
    for (const auto& frame : recorder->frames()) ids.push_back(static_cast<jint>(frame.id));
  }
  jintArray array = env->NewIntArray(static_cast<jsize>(ids.size()));
  if (array != nullptr) env->SetIntArrayRegion(array, 0, static_cast<jsize>(ids.size()), ids.data());
  return array;
}

JNIEXPORT jbyteArray JNICALL Java_SimulatedBus_sentData(JNIEnv* env, jclass, jint index) {
  if (!recorder) return nullptr;
  const auto frames = recorder->frames();
  if (index < 0 || static_cast<size_t>(index) >= frames.size()) return nullptr;
  const auto& data = frames[static_cast<size_t>(index)].data;
  jbyteArray array = env->NewByteArray(static_cast<jsize>(data.size()));
  if (array != nullptr) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(data.size()),
                            reinterpret_cast<const jbyte*>(data.data()));
  }
  return array;
}

}  // extern "C"
