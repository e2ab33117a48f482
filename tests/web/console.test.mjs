// The web console in headless chromium, opened from disk (so from another
// origin than the library), against orlix-sim: what a person sees in each
// panel, and what reaches the simulated bus and devices. Writes a screenshot
// of each panel to the build directory.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { consoleUrl, launchBrowser } from "./browser.mjs";
import { Simulator, buildDir } from "./simulator.mjs";

// Device 1 speaks update protocol 2, devices 2 and 3 protocol 1.
const SIM_ARGS = ["-d", "2:1", "-d", "1:2", "-d", "1:3"];
const DEVICE_1 = 0x020e0001;
const DEVICE_2 = 0x020e0002;
const DEVICE_3 = 0x020e0003;
// Generous: the simulated bus may be paced and the machine busy.
const WAIT = { timeout: 180000, polling: 100 };

const scratch = mkdtempSync(path.join(os.tmpdir(), "orlix-web-"));
let simulator;
let chromium;
let browser;
let page;
const pageErrors = [];

before(async () => {
  simulator = new Simulator(SIM_ARGS);
  await simulator.start();
  chromium = await launchBrowser();
  browser = chromium.browser;
  page = await browser.newPage();
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.setViewport({ width: 1200, height: 720 });
  await page.goto(consoleUrl);
});

after(async () => {
  await chromium?.close();
  await simulator?.stop();
});

async function showPanel(name) {
  await page.click(`nav button[data-panel="${name}"]`);
}

async function screenshot(name) {
  await page.screenshot({ path: path.join(buildDir, `web-console-${name}.png`) });
}

async function setInput(selector, text) {
  await page.$eval(selector, (input) => (input.value = ""));
  await page.type(selector, text);
  await page.$eval(selector, (input) => {
    input.dispatchEvent(new Event("input"));
    input.dispatchEvent(new Event("change"));
  });
}

// The devices table as the page shows it, one object per row.
function deviceRows() {
  return page.$$eval("#devices tbody tr", (rows) =>
    rows.map((row) => {
      const cells = [...row.cells].map((cell) => cell.textContent);
      const bytes = [...row.querySelectorAll(".bytes span")];
      return {
        id: cells[0],
        manufacturer: cells[1],
        deviceType: cells[2],
        apiIndex: Number(cells[3]),
        deviceNumber: Number(cells[4]),
        rate: Number(cells[5]),
        changed: bytes.map((span) => span.classList.contains("changed")),
      };
    }),
  );
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function hex8(value) {
  return value.toString(16).toUpperCase().padStart(8, "0");
}

test("the console connects and lists each status id with its fields and a sensible rate", async () => {
  await page.waitForFunction(() => document.querySelector("#connection").dataset.state === "open", WAIT);
  // Each device sends 50 status frames a second.
  await page.waitForFunction(
    () => document.querySelectorAll("#devices tbody tr").length === 3 &&
      [...document.querySelectorAll("#devices tbody tr")].every((row) => Number(row.cells[5].textContent) > 0),
    WAIT,
  );
  // The median of a few readings, so that one late delivery on a busy
  // machine does not count.
  const readings = [];
  for (let i = 0; i < 5; i++) {
    readings.push(await deviceRows());
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  const rows = readings.at(-1);
  assert.deepEqual(rows.map((row) => row.id), ["0x020E0141", "0x020E0142", "0x020E0143"]);
  rows.forEach((row, i) => {
    assert.equal(row.manufacturer, "14 Orlix");
    assert.equal(row.deviceType, "2 Motor controller");
    assert.equal(row.apiIndex, 5);
    assert.equal(row.deviceNumber, i + 1);
    const rates = readings.map((reading) => reading[i].rate).sort((a, b) => a - b);
    assert.ok(rates[2] >= 25 && rates[2] <= 75, `${row.id} at ${rates} frames/s`);
    // The sequence number in bytes 5-6 changes with every frame; the
    // checksum in bytes 0-3 stays 0 before any update.
    assert.ok(row.changed[5] && !row.changed[0], `changed bytes of ${row.id}: ${row.changed}`);
  });
  await screenshot("devices");

  await setInput("#devices .id-filter", "020E0002/3F");
  await page.waitForFunction(() => document.querySelectorAll("#devices tbody tr").length === 1, WAIT);
  assert.deepEqual((await deviceRows()).map((row) => row.id), ["0x020E0142"]);
  await setInput("#devices .id-filter", "");

  // A click on the device number sorts by it, a second click reverses.
  await page.click('#devices th[data-key="deviceNumber"]');
  await page.click('#devices th[data-key="deviceNumber"]');
  await page.waitForFunction(() => document.querySelector("#devices tbody tr")?.dataset.id === "020E0143", WAIT);
  assert.deepEqual((await deviceRows()).map((row) => row.deviceNumber), [3, 2, 1]);
});

test("a frame sent from the console reaches the bus: each device answers its version query", async () => {
  // The replies come from API index 9 of each device.
  await showPanel("trace");
  await setInput("#trace .id-filter", "020E0240/1FFFFFC0");
  const replies = () =>
    page.$$eval("#trace .trace-line", (lines) =>
      lines.map((line) => `${line.querySelector(".id").textContent} ${line.querySelector(".data").textContent}`),
    );
  // The library skips a client that falls behind, so on a busy machine a
  // reply may not reach the page: ask again, as a person would.
  for (let tries = 0; tries < 30 && (await replies()).length < 2; tries++) {
    await showPanel("send");
    for (const command of ["020E0281", "020E0282"]) {
      await setInput("#send .send-id", command);
      await setInput("#send .send-data", "00 00 00 00 00 00 00 00");
      await page.click("#send .send-once");
    }
    await showPanel("trace");
    await page.waitForFunction(() => document.querySelectorAll("#trace .trace-line").length >= 2, { timeout: 5000 }).catch(() => {});
  }
  const seen = await replies();
  assert.ok(seen.includes("020E0241 00 02 00 00 00 00 00 00"), seen.join("\n"));
  // A version-1 device answers any command it does not know with an acknowledgement.
  assert.ok(seen.some((reply) => reply.startsWith("020E0242 ")), seen.join("\n"));
  await setInput("#trace .id-filter", "");

  await showPanel("send");
  const log = await page.$eval("#send .send-log", (node) => node.textContent);
  assert.match(log, /sent 020E0282#0000000000000000/);
  await screenshot("send");
});

test("the trace scrolls with the frames, pauses, and exports what it shows as id#data lines", async () => {
  await showPanel("trace");
  await setInput("#trace .id-filter", "");
  await setInput("#trace .row-cap", "200");
  await page.waitForFunction(
    () => /^200 shown of 200 kept/.test(document.querySelector("#trace .summary").textContent) &&
      document.querySelector("#trace .trace-line") !== null,
    WAIT,
  );
  const lastLine = () =>
    page.$eval("#trace .trace-line:last-child", (line) => [...line.children].map((span) => span.textContent).join(" "));
  const before = await lastLine();
  await page.waitForFunction((text) => !document.querySelector("#trace .trace-line:last-child").textContent.includes(text.split(" ")[0]), WAIT, before);

  await page.click("#trace .pause");
  // Frames kept before the click are drawn at the next animation frame, the
  // same one that first shows the paused state.
  await page.waitForFunction(() => /paused/.test(document.querySelector("#trace .summary").textContent), WAIT);
  const paused = await lastLine();
  await page.waitForFunction(() => /paused, [1-9]\d* frames not taken/.test(document.querySelector("#trace .summary").textContent), WAIT);
  assert.equal(await lastLine(), paused);
  await screenshot("trace");

  const downloads = path.join(scratch, "downloads");
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  await page.click("#trace .export");
  const exported = await waitForFile(path.join(downloads, "trace.log"));
  const lines = exported.trimEnd().split("\n");
  assert.equal(lines.length, 200);
  // Status frames, and maybe a reply to the frames the send test put on the bus.
  // Six digits after the point, as candump writes them: readers such as
  // Wireshark take them as microseconds.
  for (const line of lines) assert.match(line, /^\(\d+\.\d{3}000\) can0 020E0[0-9A-F]{3}#(?:[0-9A-F]{2}){0,8}$/);
  const [, time, id, data] = paused.match(/^(\S+) (\S+) \[8\] (.*)$/);
  assert.equal(lines.at(-1), `(${time}000) can0 ${id}#${data.replaceAll(" ", "")}`);
  expectTsharkReads(path.join(downloads, "trace.log"), lines);

  await page.click("#trace .pause");
  await page.waitForFunction((text) => !document.querySelector("#trace .trace-line:last-child").textContent.includes(text.split(" ")[0]), WAIT, paused);
});

// Debian's tshark, an independent reader of candump logs, finds in the file
// the timestamps, ids and data of the lines.
function expectTsharkReads(file, lines) {
  const run = spawnSync("tshark", ["-r", file, "-T", "fields", "-e", "frame.time_epoch", "-e", "can.id", "-e", "data.data"], {
    encoding: "utf8",
  });
  // scripts/test-web installs tshark; run by hand, the test says when it is missing.
  assert.equal(run.status, 0, run.error ? `tshark: ${run.error.message}` : run.stderr);
  const decoded = run.stdout.trimEnd().split("\n").map((row) => {
    const [time, id, data = ""] = row.split("\t");
    return `(${time.replace(/000$/, "")}) can0 ${hex8(Number(id))}#${data.toUpperCase()}`;
  });
  assert.deepEqual(decoded, lines);
}

async function waitForFile(file) {
  for (let tries = 0; tries < 600; tries++) {
    try {
      const text = readFileSync(file, "utf8");
      if (text.endsWith("\n")) return text;
    } catch (error) {
      if (error.code !== "ENOENT") throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no ${file} after a minute; downloads: ${readdirSync(path.dirname(file))}`);
}

// Pixels in the trace's colour on the plot: the signal was drawn.
function signalPixels() {
  return page.$eval("#plot canvas", (canvas) => {
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] < 80 && data[i + 2] > 200 && data[i + 3] > 200) count++;
    return count;
  });
}

test("the plot draws a signal of the chosen id and bytes", async () => {
  await showPanel("plot");
  // Bytes 5-6 of a status frame: its sequence number, a sawtooth.
  await setInput("#plot .plot-id", "020E0141");
  await page.select("#plot .first-byte", "5");
  await page.select("#plot .last-byte", "6");
  await page.waitForFunction(() => /\d{3,} samples in the last 10 s/.test(document.querySelector("#plot .summary").textContent), WAIT);
  const summary = await page.$eval("#plot .summary", (node) => node.textContent);
  assert.match(summary, /^0x020E0141 bytes 5-6: \d+ samples in the last 10 s, last value \d+$/);
  const drawn = await signalPixels();
  assert.ok(drawn > 100, `${drawn} pixels of the signal`);
  await screenshot("plot");
});

test("a page on another origin may post a typed body to the update interface", async () => {
  const reply = await page.evaluate(async () => {
    const body = new Blob([new Uint8Array(16)], { type: "application/octet-stream" });
    const response = await fetch("http://localhost:7244/ota/0/34471999/abort", { method: "POST", body });
    return response.text();
  });
  assert.equal(reply, "-w-");
});

async function startUpdate(deviceId, fileName, size) {
  const image = randomBytes(size);
  const file = path.join(scratch, fileName);
  writeFileSync(file, image);
  await setInput("#update .update-device", hex8(deviceId));
  const picker = await page.$("#update .update-file");
  await picker.uploadFile(file);
  // The picker types the file, so the start needs the preflight.
  assert.equal(await picker.evaluate((input) => input.files[0].type), "application/octet-stream");
  await page.click("#update .start-update");
  return image;
}

const jobState = (deviceId) =>
  page.$eval(`#update .job[data-device="${hex8(deviceId)}"]`, (job) => ({
    state: job.dataset.state,
    percent: Number(job.dataset.percent),
    bar: job.querySelector(".bar-text").textContent,
    detail: job.querySelector(".job-detail").textContent,
  }));

test("updates of both protocols run at once, each to 100 %, and the devices hold the images", async () => {
  await showPanel("update");
  const images = new Map([
    [DEVICE_1, await startUpdate(DEVICE_1, "firmware-v2.bin", 6000)],
    [DEVICE_2, await startUpdate(DEVICE_2, "firmware-v1.bin", 3000)],
  ]);
  await page.waitForFunction(
    (devices) => devices.every((device) => {
      const state = document.querySelector(`#update .job[data-device="${device}"]`)?.dataset.state;
      return state !== undefined && state !== "starting" && state !== "Running";
    }),
    WAIT,
    [...images.keys()].map(hex8),
  );
  for (const [deviceId, image] of images) {
    const job = await jobState(deviceId);
    assert.equal(job.state, "Succeeded", job.detail);
    assert.equal(job.percent, 100);
    assert.equal(job.bar, "100 %");
    assert.match(job.detail, new RegExp(`^Succeeded: ${(image.length / 1024).toFixed(1)} KiB of`));
    // Both images are whole 8-byte frames, so each device holds exactly its image.
    assert.equal(image.length % 8, 0);
    await waitFor(() => simulator.deviceState(deviceId).includes("updated 1x"));
    assert.ok(
      simulator.deviceState(deviceId).endsWith(`${image.length} bytes, crc32 0x${hex8(crc32(image))}`),
      `${simulator.deviceState(deviceId)}; image crc32 0x${hex8(crc32(image))}`,
    );
  }
});

async function waitFor(condition) {
  for (let tries = 0; tries < 1800 && !condition(); tries++) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(condition());
}

test("an update aborted from the console shows the aborted state", async () => {
  // Large enough for a version-1 device to take many seconds.
  await startUpdate(DEVICE_3, "large.bin", 262144);
  await page.waitForFunction(
    (device) => Number(document.querySelector(`#update .job[data-device="${device}"]`)?.dataset.percent) > 0,
    WAIT,
    hex8(DEVICE_3),
  );
  await page.click(`#update .job[data-device="${hex8(DEVICE_3)}"] .abort`);
  await page.waitForFunction(
    (device) => document.querySelector(`#update .job[data-device="${device}"]`).dataset.state === "Aborted",
    WAIT,
    hex8(DEVICE_3),
  );
  const job = await jobState(DEVICE_3);
  assert.match(job.detail, /^Aborted: [\d.]+ KiB of 256\.0 KiB in/);
  assert.ok(job.percent > 0 && job.percent < 100, `aborted at ${job.percent} %`);
  await screenshot("update");
});

test("a dropped connection is reported plainly and the console reconnects by itself", async () => {
  await showPanel("devices");
  await simulator.stop();
  await page.waitForFunction(() => document.querySelector("#connection").dataset.state === "lost", WAIT);
  const banner = await page.$eval("#connection", (node) => node.textContent);
  assert.match(banner, /^Connection lost to ws:\/\/localhost:7244\/: the library stopped\. Trying again in \d+ s\.$/);
  await screenshot("connection-lost");

  simulator = new Simulator(SIM_ARGS);
  await simulator.start();
  await page.waitForFunction(() => document.querySelector("#connection").dataset.state === "open", WAIT);
  // Status frames flow again: their rows are fresh.
  await page.waitForFunction(
    () => [...document.querySelectorAll("#devices tbody tr")]
      .filter((row) => row.cells[3].textContent === "5")
      .every((row) => !row.classList.contains("stale")),
    WAIT,
  );
  assert.deepEqual(pageErrors, []);
});

// A recording from the robot: two devices' status frames at 100 and 50 per
// second, another manufacturer's frame at 10, a remote frame, over 3 s.
function robotRecording() {
  const lines = [];
  const start = 1700000000;
  for (let ms = 0; ms < 3000; ms += 10) {
    const stamp = `(${start + Math.floor(ms / 1000)}.${String((ms % 1000) * 1000).padStart(6, "0")})`;
    const value = Math.round(1000 + 1000 * Math.sin(ms / 300)); // bytes 0-1, little-endian
    const bytes = [value & 0xff, value >> 8, 0, 0, 0, 0, 0, 1].map((b) => b.toString(16).padStart(2, "0")).join("");
    lines.push(`${stamp} can0 020E0141#${bytes.toUpperCase()}`);
    if (ms % 20 === 0) lines.push(`${stamp} can0 020E0142#00000000000${ms % 40 === 0 ? "1" : "2"}0001`);
    if (ms % 100 === 0) lines.push(`${stamp} can0 02050141#AA`);
  }
  lines.push("(1700000003.000000) can0 123#R", "");
  return lines.join("\n");
}

test("a recording opened from a file shows in the devices, trace and plot as at its end, until Connect", async () => {
  const file = path.join(scratch, "robot.log");
  writeFileSync(file, robotRecording());
  await showPanel("trace");
  await setInput("#trace .row-cap", "2000");
  await (await page.$("#recording-file")).uploadFile(file);
  await page.waitForFunction(() => document.querySelector("#connection").dataset.state === "recording", WAIT);
  assert.equal(
    await page.$eval("#connection", (node) => node.textContent),
    "Recording robot.log: 480 frames over 2.990 s (1 remote or error frames passed over). Connect to go back to the bus.",
  );

  await page.waitForFunction(() => /^480 shown of 480 kept \(at most 2000\), recording$/.test(document.querySelector("#trace .summary").textContent), WAIT);
  const last = await page.$eval("#trace .trace-line:last-child", (line) => [...line.children].map((span) => span.textContent).join(" "));
  const lastValue = Math.round(1000 + 1000 * Math.sin(2990 / 300));
  assert.equal(last, `1700000002.990 020E0141 [8] ${hexPair(lastValue)} 00 00 00 00 00 01`);
  await screenshot("recording-trace");

  // Rates come from the recording's timestamps; the rows are as at its last frame.
  await showPanel("devices");
  await page.waitForFunction(() => document.querySelectorAll("#devices tbody tr").length === 3, WAIT);
  const rows = (await deviceRows()).sort((a, b) => a.id.localeCompare(b.id));
  assert.deepEqual(rows.map((row) => [row.id, row.manufacturer, row.rate]), [
    ["0x02050141", "5 REV Robotics", 10],
    ["0x020E0141", "14 Orlix", 100],
    ["0x020E0142", "14 Orlix", 50],
  ]);
  await screenshot("recording-devices");

  await showPanel("plot");
  await setInput("#plot .plot-id", "020E0141");
  await page.select("#plot .first-byte", "0");
  await page.select("#plot .last-byte", "1");
  await page.waitForFunction(() => /300 samples in the last 10 s/.test(document.querySelector("#plot .summary").textContent), WAIT);
  // The sine stays drawn: the plot's clock stands at the recording's end.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.match(await page.$eval("#plot .summary", (node) => node.textContent), /^0x020E0141 bytes 0-1: 300 samples in the last 10 s/);
  assert.ok((await signalPixels()) > 100);
  await screenshot("recording-plot");

  // A log with a bad line is refused with its line; the recording stays.
  const bad = path.join(scratch, "bad.log");
  writeFileSync(bad, "(1.000000) can0 020E0141#00\n(1.0 can0 020E0141#00\n");
  await (await page.$("#recording-file")).uploadFile(bad);
  await page.waitForFunction(() => document.querySelector("#recording-message").textContent !== "", WAIT);
  assert.equal(await page.$eval("#recording-message", (node) => node.textContent), "bad.log:2: expected ')' after the timestamp");
  assert.equal(await page.$eval("#connection", (node) => node.dataset.state), "recording");

  await page.click("#settings button[type=submit]");
  await page.waitForFunction(() => document.querySelector("#connection").dataset.state === "open", WAIT);
  await showPanel("trace");
  await page.waitForFunction(() => /^[1-9]\d* shown of \d+ kept \(at most 2000\), live$/.test(document.querySelector("#trace .summary").textContent), WAIT);
  assert.deepEqual(pageErrors, []);
});

function hexPair(value) {
  return [value & 0xff, value >> 8].map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
}
