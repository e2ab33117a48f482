// A number read from a frame's data bytes: a byte range in either byte order,
// signed or not, times a scale.
"use strict";
(function (orlix) {
  // spec: {first, last, littleEndian, signed, scale}, bytes first..last
  // inclusive. Returns null when the frame is too short for the range.
  function readSignal(data, spec) {
    const { first, last } = spec;
    if (last >= data.length || first > last) return null;
    const width = last - first + 1;
    let value = 0;
    for (let i = 0; i < width; i++) {
      const byte = spec.littleEndian ? data[last - i] : data[first + i];
      value = value * 256 + byte;
    }
    if (spec.signed) {
      const range = 2 ** (8 * width);
      if (value >= range / 2) value -= range;
    }
    return value * spec.scale;
  }

  orlix.signal = { readSignal };
})((globalThis.orlix ??= {}));
