// The console's frame: the connection settings (remembered in the browser),
// the connection banner, the tabs, and the hand-off of every frame to the
// panels. Each panel draws only while it is shown. A recording opened from a
// file takes the live frames' place until Connect is pressed: the panels show
// it as at its last frame, the moment the recording's clock stands at.
"use strict";
(function (orlix) {
  const { element, markInvalid } = orlix.dom;
  const { hexId } = orlix.frameText;

  const DEFAULT_PORT = 7244;
  const DEVICES_REDRAW_MS = 200;
  const LISTS_REFRESH_MS = 1000;

  const settings = {
    host: localStorage.getItem("orlix.host") || location.hostname || "localhost",
    port: Number(localStorage.getItem("orlix.port")) || DEFAULT_PORT,
  };

  const hostInput = document.querySelector("#host");
  const portInput = document.querySelector("#port");
  const banner = document.querySelector("#connection");
  hostInput.value = settings.host;
  portInput.value = String(settings.port);

  let lastState = null;
  function showState(state) {
    lastState = state;
    banner.dataset.state = state.state;
    if (state.state === "connecting") {
      banner.textContent = `Connecting to ${state.url}`;
    } else if (state.state === "open") {
      banner.textContent = `Connected to ${state.url}`;
    } else {
      const wait = state.retryAt ? Math.max(0, Math.ceil((state.retryAt - performance.now()) / 1000)) : 0;
      const what = state.wasOpen ? "Connection lost" : "No connection";
      banner.textContent = `${what} to ${state.url}: ${state.message}. Trying again in ${wait} s.`;
    }
  }
  setInterval(() => !recording && lastState?.state === "lost" && showState(lastState), 250);

  // {name, frames, end}: the recording shown, and its clock's last reading in ms.
  let recording = null;
  const clock = () => (recording ? recording.end : performance.now());

  const panels = {};
  const connection = new orlix.Connection((frame) => {
    const now = performance.now();
    panels.devices.record(frame, now);
    panels.trace.record(frame);
    panels.plot.record(frame, now);
  }, showState);

  const section = (name) => document.querySelector(`#${name}`);
  panels.devices = new orlix.DevicesPanel(section("devices"), clock);
  panels.trace = new orlix.TracePanel(section("trace"));
  panels.plot = new orlix.PlotPanel(section("plot"));
  panels.send = new orlix.SendPanel(section("send"), connection);
  panels.update = new orlix.UpdatePanel(
    section("update"),
    () => `http://${orlix.Connection.hostInUrl(settings.host)}:${settings.port}`,
  );

  function connect() {
    const host = hostInput.value.trim();
    const port = Number(portInput.value);
    const valid = host !== "" && Number.isInteger(port) && port > 0 && port < 65536;
    orlix.dom.markInvalid(portInput, valid ? "" : "a port number, 1 to 65535");
    if (!valid) return;
    if (recording) showFrames(null);
    Object.assign(settings, { host, port });
    localStorage.setItem("orlix.host", host);
    localStorage.setItem("orlix.port", String(port));
    connection.connect(host, port);
  }
  document.querySelector("#settings").addEventListener("submit", (event) => {
    event.preventDefault();
    connect();
  });

  let shown = "devices";
  function show(name) {
    shown = name;
    for (const tab of document.querySelectorAll("nav button")) {
      tab.classList.toggle("active", tab.dataset.panel === name);
    }
    for (const panel of document.querySelectorAll("main > section")) panel.hidden = panel.id !== name;
    // The trace draws only when something changed; its size just did.
    panels.trace.dirty = true;
  }
  for (const tab of document.querySelectorAll("nav button")) {
    tab.addEventListener("click", () => show(tab.dataset.panel));
  }

  // The frames of a recording in every panel that shows frames; null empties
  // them for live frames.
  function showFrames(shown) {
    recording = shown;
    const frames = shown?.frames ?? null;
    panels.devices.load(frames);
    panels.plot.load(frames);
    panels.trace.load(frames);
  }

  const recordingInput = document.querySelector("#recording-file");
  const recordingMessage = document.querySelector("#recording-message");
  async function openRecording(file) {
    const parsed = orlix.candumpLog.parseLog(await file.text(), file.name);
    markInvalid(recordingInput, parsed.error ?? "");
    recordingMessage.textContent = parsed.error ?? "";
    if (parsed.error) return;
    connection.drop();
    const { frames, passedOver } = parsed;
    const first = frames.reduce((low, frame) => Math.min(low, frame.timestamp), Infinity);
    const end = frames.reduce((high, frame) => Math.max(high, frame.timestamp), -Infinity);
    showFrames({ name: file.name, frames, end });
    lastState = null;
    banner.dataset.state = "recording";
    banner.textContent =
      `Recording ${file.name}: ${frames.length} frames over ${((end - first) / 1000).toFixed(3)} s` +
      (passedOver ? ` (${passedOver} remote or error frames passed over)` : "") +
      ". Connect to go back to the bus.";
  }
  recordingInput.addEventListener("change", () => {
    const file = recordingInput.files[0];
    // The same file may be chosen again after it changed.
    recordingInput.value = "";
    if (file) openRecording(file);
  });
  show(location.hash.slice(1) in panels ? location.hash.slice(1) : "devices");

  // The lists to choose ids from: every id seen for the plot, every device for
  // an update.
  function refreshLists() {
    const option = (id, label) => element("option", { value: hexId(id), label });
    document.querySelector("#seen-ids").replaceChildren(...panels.devices.ids().map((id) => option(id, "")));
    document.querySelector("#seen-devices").replaceChildren(
      ...panels.devices.deviceIds().map((id) => {
        const fields = orlix.canId.decode(id);
        return option(id, `device ${fields.deviceNumber}, ${fields.deviceTypeName || `type ${fields.deviceType}`}`);
      }),
    );
  }
  setInterval(refreshLists, LISTS_REFRESH_MS);

  let devicesDrawnAt = -Infinity;
  function draw(frameTime) {
    if (shown === "devices" && frameTime - devicesDrawnAt >= DEVICES_REDRAW_MS) {
      panels.devices.render(clock());
      devicesDrawnAt = frameTime;
    } else if (shown === "trace" || shown === "plot") {
      panels[shown].render(clock());
    }
    requestAnimationFrame(draw);
  }
  requestAnimationFrame(draw);

  connect();
  orlix.console = { connection, panels, show, openRecording };
})((globalThis.orlix ??= {}));
