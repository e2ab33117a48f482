package com.zezedoridozav.zelkin;

import java.nio.ByteBuffer;

/**
 * Native entry points of the OrlixCore library.
 *
 * <p>Frame records travel in direct byte buffers, {@link #sizeofOrlixCoreCANMessage()} bytes
 * each, back to back, multi-byte fields in native byte order: message id (int) at offset 0,
 * bus (byte) at 4, data size (byte) at 5, timestamp (long) at 8, eight data bytes at 16.
 *
 * <p>Results: 0 success; a count for the batch calls; -1 wrong state, a bus other than 0, or
 * the library stopping; -3 a buffer that is null, not direct, too small for the requested
 * records, or a negative count; other negative values are statuses of the CAN send.
 * No method throws.
 */
public final class OrlixJNI {
  static {
    System.loadLibrary("OrlixCore");
  }

  /** Does nothing; returns 0. */
  public static native int initialize();

  /** Starts the library; -1 when it was already started. */
  public static native int initServer();

  /** Stops the library and wakes every waiting caller; -1 when it was not started. */
  public static native int stopServer();

  /** Waits for one received frame and writes it to the buffer's first record. */
  public static native int waitForCANMessage(ByteBuffer buffer);

  /** Sends one frame with the whole array as its data; the CAN layer refuses more than 8 bytes. */
  public static native int enqueueCANMessage(byte bus, int messageID, byte[] data);

  /** Sends one frame of the first length (0 to 8) bytes of data, least significant byte first. */
  public static native int enqueueCANMessageAsLong(byte bus, int messageID, long data, int length);

  /** The library version: year in bits 16-31, major in bits 8-15, minor in bits 0-7. */
  public static native int getDriverVersion();

  /** Sends the first count records in order; returns how many went out, or a negative status. */
  public static native int batchEnqueueCANMessages(ByteBuffer buffer, int count);

  /**
   * Waits until a frame is received, then writes up to count records to the front of the
   * buffer without waiting for more; returns how many it wrote.
   */
  public static native int batchWaitForCANMessage(ByteBuffer buffer, int count);

  /** The size of one frame record in the buffers: 24. */
  public static native int sizeofOrlixCoreCANMessage();
}
