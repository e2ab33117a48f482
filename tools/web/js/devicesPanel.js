// Devices: one row per CAN id seen, with its decoded fields, its frame rate,
// its last data bytes (bytes that changed in the last second marked) and the
// time since its last frame. Sortable by any column; filtered by id/mask.
// Rates are counted on the library's timestamps, so frames that a busy
// network or page delivers late or in bursts do not show as a changing rate.
"use strict";
(function (orlix) {
  const { element, formatAge, markInvalid } = orlix.dom;
  const { hexId, hexByte, parseIdFilter } = orlix.frameText;

  const CHANGE_MARK_MS = 1000;
  const STALE_MS = 2000;
  const RATE_WINDOW_MS = 1000;

  const COLUMNS = [
    { key: "id", title: "CAN id", value: (e) => e.id },
    { key: "manufacturer", title: "Manufacturer", value: (e) => e.fields.manufacturer },
    { key: "deviceType", title: "Device type", value: (e) => e.fields.deviceType },
    { key: "apiIndex", title: "API index", value: (e) => e.fields.apiIndex },
    { key: "deviceNumber", title: "Device number", value: (e) => e.fields.deviceNumber },
    { key: "rate", title: "Frames/s", value: (e) => e.rate },
    { key: "data", title: "Last data", value: null },
    { key: "age", title: "Last frame", value: (e, now) => now - e.lastSeen },
  ];

  class DevicesPanel {
    // clock() is the time now, on the clock of the frames' arrival times.
    constructor(root, clock) {
      this.entries = new Map();
      this.filter = () => true;
      this.sort = { key: "id", descending: false };
      this.filterInput = root.querySelector(".id-filter");
      this.summary = root.querySelector(".summary");
      this.body = root.querySelector("tbody");
      this.headRow = root.querySelector("thead tr");
      this.buildHead();
      this.filterInput.addEventListener("input", () => this.applyFilter());
      root.querySelector(".clear").addEventListener("click", () => this.entries.clear());
      setInterval(() => this.updateRates(clock()), RATE_WINDOW_MS / 4);
    }

    // Forgets every id and takes the frames of a recording, each arriving at
    // its own timestamp; null only forgets.
    load(frames) {
      this.entries.clear();
      for (const frame of frames ?? []) this.record(frame, frame.timestamp);
    }

    record(frame, now) {
      let entry = this.entries.get(frame.id);
      if (!entry) {
        entry = {
          id: frame.id,
          fields: orlix.canId.decode(frame.id),
          data: new Uint8Array(0),
          changedAt: new Float64Array(8).fill(-Infinity),
          count: 0,
          windowStart: frame.timestamp,
          rate: 0,
          lastSeen: now,
        };
        this.entries.set(frame.id, entry);
      } else {
        for (let i = 0; i < frame.data.length; i++) {
          if (i >= entry.data.length || frame.data[i] !== entry.data[i]) entry.changedAt[i] = now;
        }
      }
      entry.data = frame.data;
      entry.lastSeen = now;
      // The frames of a window of at least a second of the library's 32-bit
      // millisecond clock, which may wrap.
      const elapsed = (frame.timestamp - entry.windowStart) >>> 0;
      if (elapsed >= RATE_WINDOW_MS) {
        entry.rate = (entry.count * 1000) / elapsed;
        entry.count = 0;
        entry.windowStart = frame.timestamp;
      }
      entry.count++;
    }

    // An id that went quiet for longer than two of its frame periods (and at
    // least two windows) has no rate any more.
    updateRates(now) {
      for (const entry of this.entries.values()) {
        const quiet = Math.max(2 * RATE_WINDOW_MS, entry.rate > 0 ? 2000 / entry.rate : 0);
        if (now - entry.lastSeen > quiet) entry.rate = 0;
      }
    }

    // The device ids with the API index cleared, of every id seen.
    deviceIds() {
      const ids = new Set();
      for (const id of this.entries.keys()) ids.add(orlix.canId.deviceBaseId(id));
      return [...ids].sort((a, b) => a - b);
    }

    ids() {
      return [...this.entries.keys()].sort((a, b) => a - b);
    }

    applyFilter() {
      const filter = parseIdFilter(this.filterInput.value);
      markInvalid(this.filterInput, filter ? "" : "an id in hex, or id/mask in hex");
      if (filter) this.filter = filter;
    }

    buildHead() {
      this.headRow.replaceChildren(
        ...COLUMNS.map((column) => {
          const cell = element("th", { textContent: column.title });
          if (column.value) {
            cell.classList.add("sortable");
            cell.dataset.key = column.key;
            cell.addEventListener("click", () => {
              this.sort = {
                key: column.key,
                descending: this.sort.key === column.key && !this.sort.descending,
              };
            });
          }
          return cell;
        }),
      );
    }

    render(now) {
      for (const cell of this.headRow.children) {
        const sorted = cell.dataset.key === this.sort.key;
        cell.classList.toggle("sorted", sorted);
        cell.classList.toggle("descending", sorted && this.sort.descending);
      }
      const column = COLUMNS.find((c) => c.key === this.sort.key);
      const direction = this.sort.descending ? -1 : 1;
      const shown = [...this.entries.values()]
        .filter((entry) => this.filter(entry.id))
        .sort((a, b) => direction * (column.value(a, now) - column.value(b, now)) || a.id - b.id);
      this.body.replaceChildren(...shown.map((entry) => this.row(entry, now)));
      this.summary.textContent = `${shown.length} of ${this.entries.size} ids shown`;
    }

    row(entry, now) {
      const { fields } = entry;
      const bytes = Array.from(entry.data, (byte, i) =>
        element("span", {
          textContent: hexByte(byte),
          className: now - entry.changedAt[i] < CHANGE_MARK_MS ? "changed" : "",
        }),
      );
      const age = now - entry.lastSeen;
      const row = element(
        "tr",
        { className: age > STALE_MS ? "stale" : "" },
        element("td", { className: "mono", textContent: `0x${hexId(entry.id)}` }),
        element("td", { textContent: `${fields.manufacturer} ${fields.manufacturerName}`.trim() }),
        element("td", { textContent: `${fields.deviceType} ${fields.deviceTypeName}`.trim() }),
        element("td", { className: "number", textContent: String(fields.apiIndex) }),
        element("td", { className: "number", textContent: String(fields.deviceNumber) }),
        element("td", { className: "number", textContent: entry.rate.toFixed(entry.rate < 10 ? 1 : 0) }),
        element("td", { className: "mono bytes" }, ...bytes),
        element("td", { className: "number", textContent: formatAge(age) }),
      );
      row.dataset.id = hexId(entry.id);
      return row;
    }
  }

  orlix.DevicesPanel = DevicesPanel;
})((globalThis.orlix ??= {}));
