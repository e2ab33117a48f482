// Plot: one signal read from the frames of one id, drawn live over the last N
// seconds of the library's clock. Samples go into a fixed ring, and each
// drawing reduces them to a minimum and maximum per pixel column, so the cost
// of a drawing does not grow with the frame rate.
"use strict";
(function (orlix) {
  const { markInvalid } = orlix.dom;
  const { parseId, hexId } = orlix.frameText;
  const { readSignal } = orlix.signal;

  const CAPACITY = 1 << 19; // a minute of one id at the full bus rate
  const WRAP = 2 ** 32;
  const MARGIN = { left: 64, right: 12, top: 12, bottom: 28 };

  class PlotPanel {
    constructor(root) {
      this.times = new Float64Array(CAPACITY);
      this.values = new Float64Array(CAPACITY);
      this.next = 0;
      this.count = 0;
      this.spec = null;
      this.windowMs = 10000;
      this.clock = { timestamp: 0, wraps: 0, arrival: 0 };
      this.canvas = root.querySelector("canvas");
      this.summary = root.querySelector(".summary");
      this.inputs = {
        id: root.querySelector(".plot-id"),
        first: root.querySelector(".first-byte"),
        last: root.querySelector(".last-byte"),
        order: root.querySelector(".byte-order"),
        signed: root.querySelector(".signed"),
        scale: root.querySelector(".scale"),
        window: root.querySelector(".window"),
      };
      for (const input of Object.values(this.inputs)) {
        input.addEventListener("change", () => this.applySettings());
      }
      this.applySettings();
    }

    applySettings() {
      const { id: idInput, first, last, order, signed, scale, window } = this.inputs;
      const id = parseId(idInput.value);
      markInvalid(idInput, id === null && idInput.value.trim() !== "" ? "a CAN id in hex" : "");
      const firstByte = Number(first.value);
      const lastByte = Number(last.value);
      const rangeValid = firstByte <= lastByte;
      markInvalid(last, rangeValid ? "" : "the last byte comes at or after the first");
      const factor = Number(scale.value);
      markInvalid(scale, Number.isFinite(factor) && scale.value.trim() !== "" ? "" : "a number");
      const seconds = Number(window.value);
      const windowValid = seconds >= 1 && seconds <= 60;
      markInvalid(window, windowValid ? "" : "1 to 60 seconds");
      if (windowValid) this.windowMs = seconds * 1000;
      const spec =
        id !== null && rangeValid && Number.isFinite(factor)
          ? {
              id,
              first: firstByte,
              last: lastByte,
              littleEndian: order.value === "little",
              signed: signed.checked,
              scale: factor,
            }
          : null;
      if (JSON.stringify(spec) !== JSON.stringify(this.spec)) {
        this.spec = spec;
        this.count = 0;
      }
    }

    // The library's 32-bit ms clock, unwrapped, for frames in arrival order.
    libraryTime(timestamp, now) {
      const clock = this.clock;
      if (timestamp < clock.timestamp && clock.timestamp - timestamp > WRAP / 2) clock.wraps++;
      clock.timestamp = timestamp;
      clock.arrival = now;
      return clock.wraps * WRAP + timestamp;
    }

    record(frame, now) {
      const time = this.libraryTime(frame.timestamp, now);
      const spec = this.spec;
      if (spec === null || frame.id !== spec.id) return;
      const value = readSignal(frame.data, spec);
      if (value === null) return;
      this.times[this.next] = time;
      this.values[this.next] = value;
      this.next = (this.next + 1) % CAPACITY;
      this.count = Math.min(this.count + 1, CAPACITY);
    }

    // Index in the ring of the k-th sample kept, oldest first.
    slot(k) {
      return (this.next - this.count + k + CAPACITY) % CAPACITY;
    }

    render(now) {
      const canvas = this.canvas;
      const ratio = window.devicePixelRatio || 1;
      const width = Math.round(canvas.clientWidth * ratio);
      const height = Math.round(canvas.clientHeight * ratio);
      if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, { width, height });
      const context = canvas.getContext("2d");
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      const w = canvas.clientWidth;
      const h = canvas.clientHeight;
      context.clearRect(0, 0, w, h);

      // The right edge is the library's clock now: its last timestamp plus
      // the time since that frame arrived.
      const end = this.clock.wraps * WRAP + this.clock.timestamp + (now - this.clock.arrival);
      const start = end - this.windowMs;
      let low = 0;
      let high = this.count;
      while (low < high) {
        const mid = (low + high) >> 1;
        if (this.times[this.slot(mid)] < start) low = mid + 1;
        else high = mid;
      }
      const from = low;

      let min = Infinity;
      let max = -Infinity;
      for (let k = from; k < this.count; k++) {
        const value = this.values[this.slot(k)];
        if (value < min) min = value;
        if (value > max) max = value;
      }
      if (min === max) {
        min -= 1;
        max += 1;
      }
      const plot = {
        left: MARGIN.left,
        top: MARGIN.top,
        width: w - MARGIN.left - MARGIN.right,
        height: h - MARGIN.top - MARGIN.bottom,
      };
      this.drawAxes(context, plot, min, max);
      if (this.count > from) this.drawSignal(context, plot, from, start, min, max);

      const shown = this.count - from;
      const last = this.count > 0 ? this.values[this.slot(this.count - 1)] : null;
      this.summary.textContent =
        this.spec === null
          ? "choose an id and a byte range"
          : `0x${hexId(this.spec.id)} bytes ${this.spec.first}-${this.spec.last}: ` +
            `${shown} samples in the last ${this.windowMs / 1000} s` +
            (last === null ? "" : `, last value ${formatValue(last)}`);
    }

    drawAxes(context, plot, min, max) {
      const style = getComputedStyle(this.canvas);
      context.strokeStyle = style.getPropertyValue("--grid");
      context.fillStyle = style.getPropertyValue("--axis-text");
      context.font = "12px monospace";
      context.lineWidth = 1;
      context.textAlign = "right";
      context.textBaseline = "middle";
      const steps = 4;
      for (let i = 0; i <= steps; i++) {
        const y = Math.round(plot.top + (plot.height * i) / steps) + 0.5;
        context.beginPath();
        context.moveTo(plot.left, y);
        context.lineTo(plot.left + plot.width, y);
        context.stroke();
        context.fillText(formatValue(max - ((max - min) * i) / steps), plot.left - 6, y);
      }
      context.textAlign = "center";
      context.textBaseline = "top";
      const seconds = this.windowMs / 1000;
      for (let i = 0; i <= steps; i++) {
        const x = Math.round(plot.left + (plot.width * i) / steps) + 0.5;
        context.beginPath();
        context.moveTo(x, plot.top);
        context.lineTo(x, plot.top + plot.height);
        context.stroke();
        const label = i === steps ? "now" : `-${formatValue(seconds - (seconds * i) / steps)} s`;
        context.fillText(label, x, plot.top + plot.height + 6);
      }
    }

    // One vertical stroke per pixel column from its lowest to its highest
    // sample, joined column to column.
    drawSignal(context, plot, from, start, min, max) {
      const xScale = plot.width / this.windowMs;
      const yScale = plot.height / (max - min);
      const y = (value) => plot.top + (max - value) * yScale;
      context.strokeStyle = getComputedStyle(this.canvas).getPropertyValue("--trace");
      context.lineWidth = 1.5;
      context.beginPath();
      let column = -1;
      let columnMin = 0;
      let columnMax = 0;
      let lastValue = 0;
      const flush = () => {
        const x = plot.left + column;
        context.lineTo(x, y(columnMin));
        context.lineTo(x, y(columnMax));
        context.lineTo(x, y(lastValue));
      };
      for (let k = from; k < this.count; k++) {
        const index = this.slot(k);
        const value = this.values[index];
        const x = Math.floor((this.times[index] - start) * xScale);
        if (x !== column) {
          if (column >= 0) flush();
          else context.moveTo(plot.left + x, y(value));
          column = x;
          columnMin = columnMax = value;
        }
        columnMin = Math.min(columnMin, value);
        columnMax = Math.max(columnMax, value);
        lastValue = value;
      }
      flush();
      context.stroke();
    }
  }

  function formatValue(value) {
    if (Number.isInteger(value) && Math.abs(value) < 1e9) return String(value);
    return Math.abs(value) >= 1e5 || (value !== 0 && Math.abs(value) < 1e-2)
      ? value.toExponential(2)
      : Number(value.toPrecision(4)).toString();
  }

  orlix.PlotPanel = PlotPanel;
})((globalThis.orlix ??= {}));
