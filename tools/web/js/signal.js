// A number read from a frame's data bytes: a byte range in either byte order,
// signed or not, times a scale.
"use strict";
(function (orlix) {
  // selection: {first, last, littleEndian, signed, scale}, bytes first..last
  // inclusive. Returns null when the frame is too short for the range.
  function readSignal(data, selection) {
    const { first, last } = selection;
    if (last >= data.length || first > last) return null;
    const width = last - first + 1;
    let value = 0;
    for (let i = 0; i < width; i++) {
      const byte = selection.littleEndian ? data[last - i] : data[first + i];
      value = value * 256 + byte;
    }
    if (selection.signed) {
      const range = 2 ** (8 * width);
      if (value >= range / 2) value -= range;
    }
    return value * selection.scale;
  }

  orlix.signal = { readSignal };
})((globalThis.orlix ??= {}));
