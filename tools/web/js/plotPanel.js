// Plot: one signal read from the frames of one id, drawn live over the last N
// seconds of the library's clock. Samples go into a fixed ring, and each
// drawing reduces them to a minimum and maximum per pixel column, so the cost
// of a drawing does not grow with the frame rate. A recording's frames stay at
// hand, so that another id or byte range is read from them again.
"use strict";
(function (orlix) {
  const { markInvalid } = orlix.dom;
  const { parseId, hexId } = orlix.frameText;
  const { readSignal } = orlix.signal;

  const CAPACITY = 1 << 19; // a minute of one id at the full bus rate; a power of 2
  const WRAP = 2 ** 32;
  const MARGIN = { left: 64, right: 12, top: 12, bottom: 28 };

  class PlotPanel {
    constructor(root) {
      this.times = new Float64Array(CAPACITY);
      this.values = new Float64Array(CAPACITY);
      this.next = 0;
      this.count = 0;
      this.selection = null;
      this.windowMs = 10000;
      this.clock = { timestamp: 0, wraps: 0, arrival: 0 };
      this.recording = null;
      this.canvas = root.querySelector("canvas");
      const style = getComputedStyle(this.canvas);
      this.colors = {
        grid: style.getPropertyValue("--grid"),
        axisText: style.getPropertyValue("--axis-text"),
        trace: style.getPropertyValue("--trace"),
      };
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
      const selection =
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
      if (JSON.stringify(selection) !== JSON.stringify(this.selection)) {
        this.selection = selection;
        this.load(this.recording);
      }
    }

    // Takes the frames of a recording, each arriving at its own timestamp;
    // null goes back to an empty plot for live frames.
    load(frames) {
      this.recording = frames;
      this.clock = { timestamp: 0, wraps: 0, arrival: 0 };
      this.count = 0;
      for (const frame of frames ?? []) this.record(frame, frame.timestamp);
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
      const selection = this.selection;
      if (selection === null || frame.id !== selection.id) return;
      const value = readSignal(frame.data, selection);
      if (value === null) return;
      this.times[this.next] = time;
      this.values[this.next] = value;
      this.next = (this.next + 1) % CAPACITY;
      this.count = Math.min(this.count + 1, CAPACITY);
    }

    // Index in the ring of the k-th sample kept, oldest first.
    slot(k) {
      return (this.next - this.count + k + CAPACITY) & (CAPACITY - 1);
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
      const plot = {
        left: MARGIN.left,
        top: MARGIN.top,
        width: Math.max(1, w - MARGIN.left - MARGIN.right),
        height: Math.max(1, h - MARGIN.top - MARGIN.bottom),
      };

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
      const shown = this.count - low;
      const columns = this.columnsOf(low, start, plot.width);
      let min = Infinity;
      let max = -Infinity;
      for (let c = 0; c < columns.min.length; c++) {
        if (columns.min[c] < min) min = columns.min[c];
        if (columns.max[c] > max) max = columns.max[c];
      }
      if (shown === 0 || min === max) {
        min = shown === 0 ? 0 : min - 1;
        max = shown === 0 ? 1 : max + 1;
      }
      this.drawAxes(context, plot, min, max);
      if (shown > 0) this.drawSignal(context, plot, columns, min, max);

      const last = this.count > 0 ? this.values[this.slot(this.count - 1)] : null;
      this.summary.textContent =
        this.selection === null
          ? "choose an id and a byte range"
          : `0x${hexId(this.selection.id)} bytes ${this.selection.first}-${this.selection.last}: ` +
            `${shown} samples in the last ${this.windowMs / 1000} s` +
            (last === null ? "" : `, last value ${formatValue(last)}`);
    }

    // The lowest, highest and last sample of each pixel column, in one pass
    // over the samples from the k-th on; a column without samples has
    // min Infinity.
    columnsOf(from, start, width) {
      const count = Math.ceil(width);
      if (!this.columns || this.columns.min.length !== count) {
        this.columns = { min: new Float64Array(count), max: new Float64Array(count), last: new Float64Array(count) };
      }
      const { min, max, last } = this.columns;
      min.fill(Infinity);
      max.fill(-Infinity);
      const xScale = width / this.windowMs;
      for (let k = from; k < this.count; k++) {
        const index = this.slot(k);
        const value = this.values[index];
        const c = Math.min(count - 1, Math.floor((this.times[index] - start) * xScale));
        if (value < min[c]) min[c] = value;
        if (value > max[c]) max[c] = value;
        last[c] = value;
      }
      return this.columns;
    }

    drawAxes(context, plot, min, max) {
      context.strokeStyle = this.colors.grid;
      context.fillStyle = this.colors.axisText;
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
    drawSignal(context, plot, columns, min, max) {
      const yScale = plot.height / (max - min);
      const y = (value) => plot.top + (max - value) * yScale;
      context.strokeStyle = this.colors.trace;
      context.lineWidth = 1.5;
      context.beginPath();
      let started = false;
      for (let c = 0; c < columns.min.length; c++) {
        if (columns.min[c] === Infinity) continue;
        const x = plot.left + c;
        if (!started) context.moveTo(x, y(columns.min[c]));
        started = true;
        context.lineTo(x, y(columns.min[c]));
        context.lineTo(x, y(columns.max[c]));
        context.lineTo(x, y(columns.last[c]));
      }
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
