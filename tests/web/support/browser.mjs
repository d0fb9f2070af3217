// Debian's chromium, headless, through playwright-core. One browser per test
// file; pages are cheap.
import fs from "node:fs";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.OQ_CHROMIUM || "/usr/bin/chromium";

const FLAGS = [
  "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--no-first-run", "--disable-sync", "--disable-quic",
  // Containers often give /dev/shm only 64 MB, too little for a renderer.
  "--disable-dev-shm-usage",
];

export async function launchBrowser() {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`no chromium at ${CHROMIUM}: run scripts/setup.sh`);
  const args = [...FLAGS];
  // The sandbox cannot start as root (CI runs as root); everyone else keeps it.
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}

// A page with nothing from the network: every request not answered by the
// page's own content is refused.
export async function isolatedPage(browser, viewport = { width: 1000, height: 800 }) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  await context.route("**/*", (route) => route.abort());
  context.setDefaultTimeout(15000);
  context.setDefaultNavigationTimeout(30000);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.errors = errors;
  return page;
}
