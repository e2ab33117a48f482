// The console's copy of the library's wire facts (src/main/driver/include/
// WireProtocol.h; tests/web checks every value here against it): the port,
// the fields of a CAN id, the update states, and the two WebSocket messages,
// little-endian: a frame mirror message is the HAL timestamp in ms (4 bytes),
// the CAN id (4 bytes) and 0-8 data bytes; a send request is the CAN id
// (4 bytes) and 0-8 data bytes.
"use strict";
(function (orlix) {
  const PORT = 7244;
  const MAX_HTTP_BODY = 1048576;
  // The HTTP interface of a device's update: /ota/<bus>/<id>/<verb>.
  const UPDATE_PATH_PREFIX = "/ota";
  const START_VERB = "start";
  const STATUS_VERB = "status";
  const ABORT_VERB = "abort";

  // CAN id fields: device type in bits 24-28, manufacturer in bits 16-23, API
  // index in bits 6-15, device number in bits 0-5.
  const DEVICE_TYPE_SHIFT = 24;
  const DEVICE_TYPE_MASK = 0x1f;
  const MANUFACTURER_SHIFT = 16;
  const MANUFACTURER_MASK = 0xff;
  const API_INDEX_SHIFT = 6;
  const API_INDEX_MASK = 0x3ff;
  const DEVICE_NUMBER_MASK = 0x3f;
  const MANUFACTURER = 14;

  // Update states, indexed by the number the status record carries.
  const UPDATE_STATE_NAMES = ["Idle", "Running", "Failed", "Aborted", "Succeeded"];

  const MIRROR_ID_OFFSET = 4;
  const MIRROR_DATA_OFFSET = 8;
  const MIRROR_MAX_SIZE = 16;
  const SEND_DATA_OFFSET = 4;
  const SEND_MAX_SIZE = 12;
  // {timestamp, id, data} from a mirror message, or null if it is not one.
  function decodeMirrorMessage(buffer) {
    const length = buffer instanceof ArrayBuffer ? buffer.byteLength : -1;
    if (length < MIRROR_DATA_OFFSET || length > MIRROR_MAX_SIZE) return null;
    const view = new DataView(buffer);
    return {
      timestamp: view.getUint32(0, true),
      id: view.getUint32(MIRROR_ID_OFFSET, true),
      data: new Uint8Array(buffer, MIRROR_DATA_OFFSET),
    };
  }

  function encodeSendRequest(id, data) {
    if (SEND_DATA_OFFSET + data.length > SEND_MAX_SIZE) {
      throw new RangeError("a CAN frame holds at most 8 data bytes");
    }
    const message = new Uint8Array(SEND_DATA_OFFSET + data.length);
    new DataView(message.buffer).setUint32(0, id >>> 0, true);
    message.set(data, SEND_DATA_OFFSET);
    return message;
  }

  orlix.wire = {
    PORT,
    MAX_HTTP_BODY,
    UPDATE_PATH_PREFIX,
    START_VERB,
    STATUS_VERB,
    ABORT_VERB,
    DEVICE_TYPE_SHIFT,
    DEVICE_TYPE_MASK,
    MANUFACTURER_SHIFT,
    MANUFACTURER_MASK,
    API_INDEX_SHIFT,
    API_INDEX_MASK,
    DEVICE_NUMBER_MASK,
    MANUFACTURER,
    UPDATE_STATE_NAMES,
    MIRROR_ID_OFFSET,
    MIRROR_DATA_OFFSET,
    MIRROR_MAX_SIZE,
    SEND_DATA_OFFSET,
    SEND_MAX_SIZE,
    decodeMirrorMessage,
    encodeSendRequest,
  };
})((globalThis.orlix ??= {}));
