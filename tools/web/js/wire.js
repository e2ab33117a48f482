// The bridge's WebSocket messages, little-endian: a frame mirror message is
// the HAL timestamp in ms (4 bytes), the CAN id (4 bytes) and 0-8 data bytes;
// a send request is the CAN id (4 bytes) and 0-8 data bytes.
"use strict";
(function (orlix) {
  // {timestamp, id, data} from a mirror message, or null if it is not one.
  function decodeMirrorMessage(buffer) {
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < 8 || buffer.byteLength > 16) {
      return null;
    }
    const view = new DataView(buffer);
    return {
      timestamp: view.getUint32(0, true),
      id: view.getUint32(4, true),
      data: new Uint8Array(buffer, 8),
    };
  }

  function encodeSendRequest(id, data) {
    if (data.length > 8) throw new RangeError("a CAN frame holds at most 8 data bytes");
    const message = new Uint8Array(4 + data.length);
    new DataView(message.buffer).setUint32(0, id >>> 0, true);
    message.set(data, 4);
    return message;
  }

  orlix.wire = { decodeMirrorMessage, encodeSendRequest };
})((globalThis.orlix ??= {}));
