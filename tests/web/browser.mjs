// Debian's chromium, headless, driven over the DevTools protocol, with a
// fresh profile each time and nothing fetched from outside.
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

import { webDir } from "./consoleScripts.mjs";

export const consoleUrl = pathToFileURL(path.join(webDir, "index.html")).href;

// Returns {browser, close}; close() ends the browser and removes its profile.
export async function launchBrowser() {
  const profile = mkdtempSync(path.join(os.tmpdir(), "orlix-web-profile-"));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    userDataDir: profile,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true, maxRetries: 10 });
  };
  return { browser, close };
}
