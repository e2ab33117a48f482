// How smoothly the console draws while frames pour in: animation frames per
// second and the longest gap between two, with the plot shown, at the
// simulator's default traffic and at close to a full bus of status frames
// (8 devices at 950 frames/s each: 7,600 frames/s). Prints figures only.
//   unshare -n sh -c 'ip link set lo up && node tests/web/bench-console.mjs'
import { consoleUrl, launchBrowser } from "./browser.mjs";
import { Simulator } from "./simulator.mjs";

const MEASURE_MS = 5000;
const DEVICES = ["-d", "2:1", "-d", "1:2", "-d", "2:3", "-d", "1:4", "-d", "2:5", "-d", "1:6", "-d", "2:7", "-d", "1:8"];

// Runs in the page: animation frames per second over ms, and the longest gap.
async function countAnimationFrames(ms) {
  let frames = 0;
  let longest = 0;
  const start = performance.now();
  let last = start;
  await new Promise((resolve) => {
    const tick = (time) => {
      frames++;
      longest = Math.max(longest, time - last);
      last = time;
      if (time - start < ms) requestAnimationFrame(tick);
      else resolve();
    };
    requestAnimationFrame(tick);
  });
  return { drawsPerSecond: (frames * 1000) / ms, longestGapMs: longest };
}

async function measure(page) {
  // Lets the rates settle after the traffic changed.
  await new Promise((resolve) => setTimeout(resolve, 2500));
  const draws = await page.evaluate(countAnimationFrames, MEASURE_MS);
  const framesPerSecond = await page.evaluate(() =>
    [...orlix.console.panels.devices.entries.values()].reduce((sum, e) => sum + e.rate, 0),
  );
  return { framesPerSecond, ...draws };
}

const chromium = await launchBrowser();
const page = await chromium.browser.newPage();
await page.setViewport({ width: 1200, height: 720 });
await page.goto(`${consoleUrl}#plot`);
await page.$eval(".plot-id", (input) => {
  input.value = "020E0141";
  input.dispatchEvent(new Event("change"));
});
await page.select(".first-byte", "5");
await page.select(".last-byte", "6");

const results = [];
for (const rate of ["50", "950"]) {
  const simulator = new Simulator([...DEVICES, "-r", rate]);
  await simulator.start();
  await page.waitForFunction(() => document.querySelector("#connection").dataset.state === "open", { timeout: 60000 });
  const result = await measure(page);
  results.push(result);
  console.log(
    `8 devices at ${rate.padStart(3)}/s: ${result.framesPerSecond.toFixed(0).padStart(5)} frames/s received, ` +
      `${result.drawsPerSecond.toFixed(1)} animation frames/s, longest gap ${result.longestGapMs.toFixed(0)} ms`,
  );
  await simulator.stop();
}
console.log(`animation frames at full traffic / at light traffic: ${(results[1].drawsPerSecond / results[0].drawsPerSecond).toFixed(2)}`);

// The page's own share: 7,600 frames a second of the plotted id handed to the
// panels inside the page, with no simulator, socket or library taking the
// machine's time; and the cost of one drawing of the plot with ten seconds of
// them (76,000 samples).
const costs = await page.evaluate(() => {
  const handle = orlix.console.connection.onFrame;
  let timestamp = 0;
  let sequence = 0;
  const deliver = (count) => {
    for (let i = 0; i < count; i++) {
      const data = new Uint8Array(8);
      data[5] = sequence & 0xff;
      data[6] = sequence >> 8;
      sequence = (sequence + 1) & 0xffff;
      handle({ timestamp: Math.floor(timestamp), id: 0x020e0141, data });
      timestamp += 1000 / 7600;
    }
  };
  // Minimum over repetitions: the machine's other work only adds to a time.
  const fastest = (repeat, run) => {
    let best = Infinity;
    for (let i = 0; i < repeat; i++) {
      const begin = performance.now();
      run();
      best = Math.min(best, performance.now() - begin);
    }
    return best;
  };
  const microsPerFrame = (fastest(10, () => deliver(7600)) * 1000) / 7600;
  deliver(76000);
  const plot = orlix.console.panels.plot;
  const msPerPlot = fastest(50, () => plot.render(performance.now()));
  window.benchFeeder = setInterval(() => deliver(76), 10);
  return { microsPerFrame, msPerPlot, samples: plot.count };
});
const fed = await page.evaluate(countAnimationFrames, MEASURE_MS);
await page.evaluate(() => clearInterval(window.benchFeeder));
const synthetic = { ...costs, ...fed };
console.log(
  `in the page alone: ${synthetic.microsPerFrame.toFixed(2)} us per frame handed to the panels (fastest of 10 x 7,600) ` +
    `(${((synthetic.microsPerFrame * 7600) / 10000).toFixed(1)} % of a core at 7,600 frames/s); ` +
    `fed 7,600 frames/s: ${synthetic.drawsPerSecond.toFixed(1)} animation frames/s, longest gap ${synthetic.longestGapMs.toFixed(0)} ms`,
);
console.log(`one drawing of the plot, 10 s of 7,600 frames/s in view, ${synthetic.samples} samples kept (fastest of 50): ${synthetic.msPerPlot.toFixed(2)} ms`);
await chromium.close();
