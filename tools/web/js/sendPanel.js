// Send: one frame, id and data bytes typed (or an `id#data` line pasted into
// the id), sent once or every N milliseconds as a send request.
"use strict";
(function (orlix) {
  const { element, markInvalid } = orlix.dom;
  const { parseId, parseData, parseFrameLine, frameLine } = orlix.frameText;

  const LOG_LINES = 12;
  const MIN_PERIOD_MS = 1;

  class SendPanel {
    constructor(root, connection) {
      this.connection = connection;
      this.timer = null;
      this.sent = 0;
      this.idInput = root.querySelector(".send-id");
      this.dataInput = root.querySelector(".send-data");
      this.periodInput = root.querySelector(".period");
      this.periodicButton = root.querySelector(".periodic");
      this.log = root.querySelector(".send-log");
      this.summary = root.querySelector(".summary");
      root.querySelector(".send-once").addEventListener("click", () => this.sendOnce());
      this.periodicButton.addEventListener("click", () => this.togglePeriodic());
      this.idInput.addEventListener("change", () => this.splitFrameLine());
    }

    // An `id#data` line in the id field fills both fields.
    splitFrameLine() {
      const frame = parseFrameLine(this.idInput.value);
      if (!frame) return;
      this.idInput.value = orlix.frameText.hexId(frame.id);
      this.dataInput.value = orlix.frameText.hexBytes(frame.data);
    }

    // The frame the fields describe, or null with the fields marked.
    frame() {
      const id = parseId(this.idInput.value);
      const data = parseData(this.dataInput.value);
      markInvalid(this.idInput, id === null ? "a 29-bit CAN id in hex" : "");
      markInvalid(this.dataInput, data === null ? "0 to 8 bytes in hex, like 01 02 0A" : "");
      return id === null || data === null ? null : { id, data };
    }

    sendOnce() {
      const frame = this.frame();
      if (frame) this.send(frame);
    }

    send(frame) {
      const line = frameLine(frame.id, frame.data);
      if (!this.connection.send(frame.id, frame.data)) {
        this.note(`not sent, no connection: ${line}`, "error");
        this.stopPeriodic();
        return;
      }
      this.sent++;
      this.summary.textContent = `${this.sent} frames sent`;
      if (this.timer === null) this.note(`sent ${line}`);
    }

    togglePeriodic() {
      if (this.timer !== null) {
        this.stopPeriodic();
        return;
      }
      const frame = this.frame();
      const period = Number(this.periodInput.value);
      const periodValid = Number.isFinite(period) && period >= MIN_PERIOD_MS;
      markInvalid(this.periodInput, periodValid ? "" : `at least ${MIN_PERIOD_MS} ms`);
      if (!frame || !periodValid) return;
      this.note(`sending ${frameLine(frame.id, frame.data)} every ${period} ms`);
      this.timer = setInterval(() => this.send(frame), period);
      this.periodicButton.textContent = "Stop";
      this.periodicButton.classList.add("active");
    }

    stopPeriodic() {
      if (this.timer === null) return;
      clearInterval(this.timer);
      this.timer = null;
      this.periodicButton.textContent = "Send every";
      this.periodicButton.classList.remove("active");
      this.note("periodic sending stopped");
    }

    note(text, className = "") {
      this.log.prepend(element("div", { textContent: text, className }));
      while (this.log.children.length > LOG_LINES) this.log.lastChild.remove();
    }
  }

  orlix.SendPanel = SendPanel;
})((globalThis.orlix ??= {}));
