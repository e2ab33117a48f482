// Java native binding of class com.zezedoridozav.zelkin.OrlixJNI.
//
// Each native method is a thin adapter onto the exported C interface: it
// unpacks the Java arguments, checks buffer sizes and turns out-parameters into
// return values. The binding keeps no state, stores no JNIEnv, calls no Java
// code and leaves no Java exception pending: every outcome is an int result.
#include <jni.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "OrlixCore.h"

namespace {

constexpr jint kRefused = -1;
constexpr jint kBadBuffer = -3;
constexpr jint kRecordSize = sizeof(OrlixCore_CANMessage);
constexpr jint kMaxDataSize = 8;

// The records of a direct buffer with room for `count` of them, or null when
// there is none: a null buffer, a heap buffer (its capacity reads as -1), one
// that is too small, or a negative count. The product is taken in 64 bits, so
// no count can wrap around the check.
OrlixCore_CANMessage* recordsOf(JNIEnv* env, jobject buffer, jint count) {
  if (buffer == nullptr || count < 0) return nullptr;
  const jlong capacity = env->GetDirectBufferCapacity(buffer);
  if (capacity < static_cast<jlong>(count) * kRecordSize) return nullptr;
  return static_cast<OrlixCore_CANMessage*>(env->GetDirectBufferAddress(buffer));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  return JNI_VERSION_1_6;
}

// The JVM unloads the library only after its class loader is gone; the library
// must not be running then, so stop it. Not started: -1, nothing to do.
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
  OrlixCore_StopServer();
}

JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_initialize(JNIEnv*, jclass) {
  return 0;
}

JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_initServer(JNIEnv*, jclass) {
  return OrlixCore_InitServer();
}

JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_stopServer(JNIEnv*, jclass) {
  return OrlixCore_StopServer();
}

JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_waitForCANMessage(JNIEnv* env, jclass,
                                                                               jobject buffer) {
  OrlixCore_CANMessage* record = recordsOf(env, buffer, 1);
  if (record == nullptr) return kBadBuffer;
  return OrlixCore_WaitForCANMessage(record);
}

// The array's length goes to the HAL as the data size without clamping: an
// oversized array is the HAL's to refuse, and its status comes back to Java.
// A length that does not fit the 8-bit size is passed as 255 rather than cut to
// its low 8 bits, so that a 256-byte array is refused instead of going out as
// an empty frame reported as sent. A null array, or elements the JVM cannot
// hand out, send nothing and give -1.
JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_enqueueCANMessage(
    JNIEnv* env, jclass, jbyte bus, jint messageID, jbyteArray data) {
  if (data == nullptr) return kRefused;
  const jsize length = env->GetArrayLength(data);
  jbyte* elements = env->GetByteArrayElements(data, nullptr);
  if (elements == nullptr) {
    // The JVM has raised OutOfMemoryError; the caller learns of it through -1 instead.
    env->ExceptionClear();
    return kRefused;
  }
  const int32_t status = OrlixCore_EnqueueCANMessage(
      static_cast<uint8_t>(bus), static_cast<uint32_t>(messageID),
      reinterpret_cast<const uint8_t*>(elements), static_cast<uint8_t>(std::min<jsize>(length, 255)));
  // The native side only read the elements: nothing to copy back.
  env->ReleaseByteArrayElements(data, elements, JNI_ABORT);
  return status;
}

// The long's least significant byte is the frame's first data byte, whatever
// the host's byte order.
JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_enqueueCANMessageAsLong(
    JNIEnv*, jclass, jbyte bus, jint messageID, jlong data, jint length) {
  const jint dataSize = std::clamp<jint>(length, 0, kMaxDataSize);
  const auto bits = static_cast<uint64_t>(data);
  uint8_t bytes[kMaxDataSize] = {};
  for (jint i = 0; i < dataSize; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return OrlixCore_EnqueueCANMessage(static_cast<uint8_t>(bus), static_cast<uint32_t>(messageID),
                                     bytes, static_cast<uint8_t>(dataSize));
}

JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_getDriverVersion(JNIEnv*, jclass) {
  return OrlixCore_GetVersion();
}

// Returns how many frames went out, or the negative HAL status that stopped the
// batch. A positive status stops it too and is reported as the count before it.
JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_batchEnqueueCANMessages(
    JNIEnv* env, jclass, jobject buffer, jint count) {
  const OrlixCore_CANMessage* records = recordsOf(env, buffer, count);
  if (records == nullptr) return kBadBuffer;
  size_t sent = 0;
  const int32_t status = OrlixCore_BatchEnqueueCANMessages(records, static_cast<size_t>(count), &sent);
  return status < 0 ? status : static_cast<jint>(sent);
}

// Returns how many records were written to the front of the buffer, or -1 when
// the library is stopping or stopped.
JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_batchWaitForCANMessage(
    JNIEnv* env, jclass, jobject buffer, jint count) {
  OrlixCore_CANMessage* records = recordsOf(env, buffer, count);
  if (records == nullptr) return kBadBuffer;
  size_t received = 0;
  const int32_t status = OrlixCore_BatchWaitForCANMessages(records, static_cast<size_t>(count), &received);
  return status != 0 ? status : static_cast<jint>(received);
}

JNIEXPORT jint JNICALL Java_com_zezedoridozav_zelkin_OrlixJNI_sizeofOrlixCoreCANMessage(JNIEnv*, jclass) {
  return kRecordSize;
}

}  // extern "C"
