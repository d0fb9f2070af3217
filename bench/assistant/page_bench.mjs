// The assistant's page: its weight and its start. Prints the size of each of
// the fifteen files the plug-in compiles in (and gzip's size, for scale), then
// the time from navigation to the first rendered view (the signed-out screen
// with its fonts) in headless chromium against the real bridge (a window of
// tests/assistant/page_harness.cpp), and the same pages served by a plain
// loopback server with the page object faked, interleaved in the same run.
// Medians of `rounds` (default 10) and the ratio bridge / plain.
//   OQ_ASSISTANT_PAGE_HARNESS=<build>/tests/oq_assistant_page_harness \
//   OQ_ASSISTANT_WEB_OUT=<build>/assistant-web node bench/assistant/page_bench.mjs [rounds]
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { launchBrowser } from "../../tests/web/support/browser.mjs";
import { startAssistantHarness } from "../../tests/web/support/assistant_harness.mjs";
import { assistantWebOut, startAssistantPages } from "../../tests/web/support/assistant_page.mjs";
import { repoRoot } from "../../tests/web/support/paths.mjs";

const rounds = Number(process.argv[2] || 10);

// The file list the bundle compiles in, as CMake has it.
const listed = fs.readFileSync(path.join(repoRoot, "assistant/web/page_files.cmake"), "utf8")
  .match(/\$\{OQ_ASSISTANT_WEB_OUT\}\/[^\s)]+/g).map((f) => f.slice(f.indexOf("/") + 1));
let total = 0;
let gzipped = 0;
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
for (const name of listed) {
  const bytes = fs.readFileSync(path.join(assistantWebOut, name));
  const z = zlib.gzipSync(bytes, { level: 9 }).length;
  total += bytes.length;
  gzipped += z;
  console.log(`${name.padEnd(32)} ${kib(bytes.length).padStart(11)}  gzip ${kib(z).padStart(10)}`);
}
console.log(`${listed.length} files`.padEnd(32), kib(total).padStart(11), ` gzip ${kib(gzipped).padStart(10)}`);

// Milliseconds from the navigation's start to the first frame that shows the
// signed-out screen with its fonts.
async function firstView(page, url) {
  await page.goto(url, { waitUntil: "commit" });
  const handle = await page.waitForFunction(() => {
    const h1 = document.querySelector('#oq-plugin[data-screen="login"] #login h1');
    return h1 && h1.getBoundingClientRect().height > 0 && document.fonts.status === "loaded" ? performance.now() : false;
  }, null, { polling: "raf", timeout: 15000 });
  return handle.jsonValue();
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const browser = await launchBrowser();
const harness = await startAssistantHarness();
// A new browser page each round, as on the bridge's side.
const plain = await startAssistantPages({ reusePages: false });
const bridgeTimes = [];
const plainTimes = [];
try {
  // One warm-up of each, then the rounds interleaved.
  for (let i = -1; i < rounds; ++i) {
    const root = await harness.open();
    const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
    const page = await context.newPage();
    const a = await firstView(page, root);
    await context.close();
    await harness.send("close");

    const p = await plain.open(null, { goto: false });
    const b = await firstView(p.page, `${plain.origin}/index.html`);
    await p.close();
    if (i >= 0) {
      bridgeTimes.push(a);
      plainTimes.push(b);
    }
  }
} finally {
  await plain.close();
  await harness.stop();
  await browser.close();
}
const ms = (v) => `${v.toFixed(1)} ms`;
console.log(`rounds ${rounds}`);
console.log(`first view through the bridge     median ${ms(median(bridgeTimes))}  (${bridgeTimes.map((v) => v.toFixed(0)).join(" ")})`);
console.log(`first view from a plain server    median ${ms(median(plainTimes))}  (${plainTimes.map((v) => v.toFixed(0)).join(" ")})`);
console.log(`ratio of medians (bridge / plain) ${(median(bridgeTimes) / median(plainTimes)).toFixed(2)}`);
