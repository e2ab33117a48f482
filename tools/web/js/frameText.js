// Text forms of CAN ids and frames: hex ids, data bytes, the `id#data` line
// that the Linux CAN tools read and write, and an id/mask filter.
"use strict";
(function (orlix) {
  const MAX_ID = 0x1fffffff;

  function hexId(id) {
    return id.toString(16).toUpperCase().padStart(8, "0");
  }

  function hexByte(byte) {
    return byte.toString(16).toUpperCase().padStart(2, "0");
  }

  function hexBytes(data, separator = " ") {
    return Array.from(data, hexByte).join(separator);
  }

  // A 29-bit id in hex, with or without 0x; null if the text is not one.
  function parseId(text) {
    const digits = text.trim().replace(/^0x/i, "");
    if (!/^[0-9a-f]{1,8}$/i.test(digits)) return null;
    const id = parseInt(digits, 16);
    return id <= MAX_ID ? id : null;
  }

  // 0 to 8 data bytes in hex, as pairs of digits with optional spaces,
  // commas or dots between bytes; null if the text is not that.
  function parseData(text) {
    const bytes = text.trim().split(/[\s,.]+/).filter((part) => part !== "");
    const digits = bytes.join("");
    if (bytes.some((part) => part.length % 2 !== 0) || !/^([0-9a-f]{2})*$/i.test(digits)) {
      return null;
    }
    if (digits.length > 16) return null;
    return Uint8Array.from(digits.match(/../g) ?? [], (pair) => parseInt(pair, 16));
  }

  // The `id#data` form, with a 29-bit id always written as 8 digits.
  function frameLine(id, data) {
    return `${hexId(id)}#${hexBytes(data, "")}`;
  }

  // `id#data` into {id, data}; null if the text is not a frame.
  function parseFrameLine(text) {
    const parts = text.trim().split("#");
    if (parts.length !== 2) return null;
    const id = parseId(parts[0]);
    const data = parts[1] === "" ? new Uint8Array(0) : parseData(parts[1]);
    return id === null || data === null ? null : { id, data };
  }

  // "ID/MASK" or "ID" (every bit compared); empty text lets every id pass.
  // Returns a predicate over ids, or null if the text is not a filter.
  function parseIdFilter(text) {
    const trimmed = text.trim();
    if (trimmed === "") return () => true;
    const parts = trimmed.split("/");
    if (parts.length > 2) return null;
    const id = parseId(parts[0]);
    const mask = parts.length === 2 ? parseId(parts[1]) : MAX_ID;
    if (id === null || mask === null) return null;
    return (candidate) => ((candidate ^ id) & mask) === 0;
  }

  orlix.frameText = { hexId, hexByte, hexBytes, parseId, parseData, frameLine, parseFrameLine, parseIdFilter };
})((globalThis.orlix ??= {}));
