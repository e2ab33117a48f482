// Trace: a scrolling log of frames with the library's timestamp. It keeps
// the last frames up to a set number (the oldest go), shows those its id/mask
// filter lets through, and draws only the rows in view, so the full bus rate
// never slows the page. Pausing stops taking frames; the export saves the rows
// shown as a candump log, `(seconds) can0 id#data`, which a recording opened
// in the console, orlix-sim --replay and the Linux CAN tools read.
"use strict";
(function (orlix) {
  const { element, formatTimestamp, download, markInvalid } = orlix.dom;
  const { hexId, hexBytes, parseIdFilter } = orlix.frameText;
  const { formatLine } = orlix.candumpLog;

  const ROW_HEIGHT = 20;
  const MIN_ROWS = 10;
  const MAX_ROWS = 100000;

  // Frames in arrival order, oldest first; dropping the oldest moves a start
  // index and gives the slots back now and then, not on every frame.
  class FrameList {
    constructor() {
      this.frames = [];
      this.first = 0;
    }

    get length() {
      return this.frames.length - this.first;
    }

    at(index) {
      return this.frames[this.first + index];
    }

    oldest() {
      return this.frames[this.first];
    }

    push(frame) {
      this.frames.push(frame);
    }

    dropOldest() {
      this.first++;
      if (this.first > 1024 && this.first > this.length) this.replace(this.frames.slice(this.first));
    }

    replace(frames) {
      this.frames = frames;
      this.first = 0;
    }

    toArray() {
      return this.frames.slice(this.first);
    }
  }

  class TracePanel {
    constructor(root) {
      this.kept = new FrameList();
      this.shown = new FrameList();
      this.cap = 2000;
      this.paused = false;
      this.recording = false;
      this.missed = 0;
      this.filter = () => true;
      this.follow = true;
      this.dirty = true;
      this.viewport = root.querySelector(".trace-viewport");
      this.spacer = root.querySelector(".trace-spacer");
      this.lines = root.querySelector(".trace-lines");
      this.summary = root.querySelector(".summary");
      this.pauseButton = root.querySelector(".pause");
      this.capInput = root.querySelector(".row-cap");
      this.filterInput = root.querySelector(".id-filter");

      this.pauseButton.addEventListener("click", () => this.setPaused(!this.paused));
      root.querySelector(".clear").addEventListener("click", () => this.keep([]));
      root.querySelector(".export").addEventListener("click", () => download("trace.log", this.exportText()));
      this.capInput.addEventListener("change", () => this.applyCap());
      this.filterInput.addEventListener("input", () => this.applyFilter());
      this.viewport.addEventListener("scroll", () => {
        const bottom = this.viewport.scrollHeight - this.viewport.clientHeight;
        this.follow = this.viewport.scrollTop >= bottom - ROW_HEIGHT;
        this.dirty = true;
      });
    }

    record(frame) {
      if (this.paused) {
        this.missed++;
        return;
      }
      this.kept.push(frame);
      if (this.filter(frame.id)) this.shown.push(frame);
      if (this.kept.length > this.cap) {
        if (this.shown.oldest() === this.kept.oldest()) this.shown.dropOldest();
        this.kept.dropOldest();
      }
      this.dirty = true;
    }

    // Shows the frames of a recording, oldest first, as far as the row cap
    // keeps them; null empties the log for live frames.
    load(frames) {
      this.recording = frames !== null;
      this.setPaused(false);
      this.follow = true;
      this.keep((frames ?? []).slice(-this.cap));
    }

    // Keeps these frames, oldest first, and shows those the filter lets through.
    keep(frames) {
      this.kept.replace(frames);
      this.shown.replace(frames.filter((frame) => this.filter(frame.id)));
      this.dirty = true;
    }

    setPaused(paused) {
      this.paused = paused;
      this.missed = 0;
      this.pauseButton.textContent = paused ? "Resume" : "Pause";
      this.pauseButton.classList.toggle("active", paused);
      this.dirty = true;
    }

    applyCap() {
      const cap = Math.round(Number(this.capInput.value));
      const valid = Number.isFinite(cap) && cap >= MIN_ROWS && cap <= MAX_ROWS;
      markInvalid(this.capInput, valid ? "" : `${MIN_ROWS} to ${MAX_ROWS} rows`);
      if (!valid) return;
      this.cap = cap;
      this.keep(this.kept.toArray().slice(-cap));
    }

    applyFilter() {
      const filter = parseIdFilter(this.filterInput.value);
      markInvalid(this.filterInput, filter ? "" : "an id in hex, or id/mask in hex");
      if (!filter) return;
      this.filter = filter;
      this.keep(this.kept.toArray());
    }

    exportText() {
      return this.shown
        .toArray()
        .map((frame) => `${formatLine(frame)}\n`)
        .join("");
    }

    render() {
      const count = this.shown.length;
      const state = this.paused ? `paused, ${this.missed} frames not taken` : this.recording ? "recording" : "live";
      this.summary.textContent = `${count} shown of ${this.kept.length} kept (at most ${this.cap}), ${state}`;
      if (!this.dirty) return;
      this.dirty = false;
      this.spacer.style.height = `${count * ROW_HEIGHT}px`;
      if (this.follow) this.viewport.scrollTop = this.viewport.scrollHeight;
      const rows = Math.ceil(this.viewport.clientHeight / ROW_HEIGHT) + 1;
      // The browser moves scrollTop inside a list that just got shorter only
      // at its next layout; until then it may point past the last row.
      const top = Math.max(0, Math.min(Math.floor(this.viewport.scrollTop / ROW_HEIGHT), count - rows));
      const end = Math.min(count, top + rows);
      const lines = [];
      for (let i = top; i < end; i++) {
        const frame = this.shown.at(i);
        lines.push(
          element(
            "div",
            { className: "trace-line" },
            element("span", { className: "time", textContent: formatTimestamp(frame.timestamp) }),
            element("span", { className: "id", textContent: hexId(frame.id) }),
            element("span", { className: "length", textContent: `[${frame.data.length}]` }),
            element("span", { className: "data", textContent: hexBytes(frame.data) }),
          ),
        );
      }
      this.lines.style.top = `${top * ROW_HEIGHT}px`;
      this.lines.replaceChildren(...lines);
    }
  }

  orlix.TracePanel = TracePanel;
})((globalThis.orlix ??= {}));
