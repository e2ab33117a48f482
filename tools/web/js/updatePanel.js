// Update: firmware updates through the library's HTTP interface, one job per
// device, several at once. Each job shows a bar with bytes, percent, rate and
// time left from the polled status record, an abort button, and a last line
// with the outcome, size, time and mean rate.
"use strict";
(function (orlix) {
  const { element, formatBytes, markInvalid } = orlix.dom;
  const { parseId, hexId } = orlix.frameText;
  const client = orlix.updateClient;

  const POLL_MS = 250;

  class UpdatePanel {
    // baseUrl() gives the library's HTTP address, like http://localhost:7244.
    constructor(root, baseUrl) {
      this.baseUrl = baseUrl;
      this.jobs = new Map();
      this.deviceInput = root.querySelector(".update-device");
      this.fileInput = root.querySelector(".update-file");
      this.message = root.querySelector(".update-message");
      this.list = root.querySelector(".update-jobs");
      root.querySelector(".start-update").addEventListener("click", () => this.start());
    }

    start() {
      const deviceId = parseId(this.deviceInput.value);
      markInvalid(this.deviceInput, deviceId === null ? "a device's CAN id in hex" : "");
      const image = this.fileInput.files[0];
      this.message.textContent =
        deviceId === null ? "Type or choose a device." : image ? "" : "Choose an image file.";
      if (deviceId === null || !image) return;
      this.jobs.get(deviceId)?.forget();
      const job = new UpdateJob(this.baseUrl(), deviceId, image, () => this.jobs.delete(deviceId));
      this.jobs.set(deviceId, job);
      this.list.prepend(job.row);
      job.start();
    }
  }

  class UpdateJob {
    constructor(base, deviceId, image, onForget) {
      this.base = base;
      this.deviceId = deviceId;
      this.image = image;
      this.onForget = onForget;
      this.timer = null;
      this.startedAt = 0;
      this.bar = element("div", { className: "bar-fill" });
      this.percent = element("span", { className: "bar-text", textContent: "0 %" });
      this.detail = element("div", { className: "job-detail", textContent: "starting" });
      this.abortButton = element("button", { className: "abort", textContent: "Abort", disabled: true });
      this.removeButton = element("button", { className: "remove", textContent: "Remove", hidden: true });
      this.abortButton.addEventListener("click", () => this.abort());
      this.removeButton.addEventListener("click", () => this.forget());
      this.row = element(
        "div",
        { className: "job" },
        element(
          "div",
          { className: "job-head" },
          element("span", { className: "mono job-device", textContent: `0x${hexId(deviceId)}` }),
          element("span", { className: "job-file", textContent: `${image.name} (${formatBytes(image.size)})` }),
          this.abortButton,
          this.removeButton,
        ),
        element("div", { className: "bar" }, this.bar, this.percent),
        this.detail,
      );
      this.row.dataset.device = hexId(deviceId);
    }

    setState(state, text) {
      this.row.dataset.state = state;
      this.detail.textContent = text;
    }

    async start() {
      this.setState("starting", "starting");
      this.startedAt = performance.now();
      let refusal;
      try {
        refusal = await client.startUpdate(this.base, this.deviceId, this.image);
      } catch (error) {
        refusal = `could not reach the library at ${this.base} (${error.message})`;
      }
      if (refusal) {
        this.finish("Failed", `Not started: ${refusal}`);
        return;
      }
      this.abortButton.disabled = false;
      this.setState("Running", "running");
      this.poll();
    }

    async poll() {
      this.timer = null;
      if (this.forgotten) return;
      let status;
      try {
        status = await client.updateStatus(this.base, this.deviceId);
      } catch (error) {
        this.detail.textContent = `status not reachable (${error.message}); asking again`;
        this.timer = setTimeout(() => this.poll(), POLL_MS * 4);
        return;
      }
      if (this.forgotten) return;
      if (status.state === client.RUNNING) {
        this.showProgress(status);
        this.timer = setTimeout(() => this.poll(), POLL_MS);
        return;
      }
      // The library counts progress before each frame it sends, so a finished
      // update may still say a little under 100 %: success means the device
      // took the whole image.
      const succeeded = status.state === client.SUCCEEDED;
      const sent = succeeded ? this.image.size : this.bytesSent(status);
      this.showBar(succeeded ? 100 : status.pctProgress);
      const seconds = (performance.now() - this.startedAt) / 1000;
      const outcome = client.STATES[status.state] ?? `state ${status.state}`;
      const mean = seconds > 0 ? `, ${formatBytes(Math.round(sent / seconds))}/s mean` : "";
      this.finish(
        outcome,
        `${outcome}: ${formatBytes(sent)} of ${formatBytes(this.image.size)} in ${seconds.toFixed(1)} s${mean}`,
      );
    }

    // A version-2 update reports its progress as a percentage only.
    bytesSent(status) {
      const fromPercent = Math.floor((status.pctProgress * this.image.size) / 100);
      return Math.min(this.image.size, Math.max(status.written, fromPercent));
    }

    showBar(pctProgress) {
      const percent = Math.max(0, Math.min(100, pctProgress));
      this.bar.style.width = `${percent}%`;
      this.percent.textContent = `${Math.floor(percent)} %`;
      this.row.dataset.percent = String(percent);
    }

    showProgress(status) {
      this.showBar(status.pctProgress);
      const sent = this.bytesSent(status);
      const timeLeft = status.speed > 0 ? `, ${Math.ceil((this.image.size - sent) / status.speed)} s left` : "";
      this.detail.textContent =
        `${formatBytes(sent)} of ${formatBytes(this.image.size)}, ` +
        `${formatBytes(Math.round(status.speed))}/s${timeLeft}`;
    }

    finish(state, text) {
      this.abortButton.disabled = true;
      this.abortButton.hidden = true;
      this.removeButton.hidden = false;
      this.setState(state, text);
    }

    async abort() {
      this.abortButton.disabled = true;
      this.detail.textContent = "aborting";
      try {
        await client.abortUpdate(this.base, this.deviceId);
      } catch (error) {
        this.detail.textContent = `abort not sent: could not reach the library (${error.message})`;
        this.abortButton.disabled = false;
      }
    }

    // Stops following the job and takes its row away; the update itself goes on.
    forget() {
      this.forgotten = true;
      clearTimeout(this.timer);
      this.row.remove();
      this.onForget();
    }
  }

  orlix.UpdatePanel = UpdatePanel;
})((globalThis.orlix ??= {}));
