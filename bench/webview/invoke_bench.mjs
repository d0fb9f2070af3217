// An invoke's round trip through the web-view bridge (page -> POST ->
// message thread -> native -> event stream -> page) against a plain fetch of
// a small file from the same server, same page, same run, interleaved so
// both see the same machine. Prints the median and 99th percentile of each
// and the ratio of the medians; the target is an invoke within 3x a fetch.
//   OQ_WEBVIEW_PAGE_SERVER=<build>/tests/oq_webview_page_server node bench/webview/invoke_bench.mjs [rounds]
import { launchBrowser } from "../../tests/web/support/browser.mjs";
import { startBridgeServer } from "../../tests/web/support/bridge_server.mjs";

const rounds = Number(process.argv[2] || 2000);
const server = await startBridgeServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(server.root);
  await page.evaluate(() => window.early);
  const times = await page.evaluate(async (n) => {
    const invoke = [], fetched = [];
    for (let i = 0; i < n + 100; ++i) {
      let t = performance.now();
      await window.call("echo", "x");
      const a = performance.now() - t;
      t = performance.now();
      await (await fetch("data.txt", { cache: "no-store" })).text();
      const b = performance.now() - t;
      // The first hundred warm up connections and code paths.
      if (i >= 100) {
        invoke.push(a);
        fetched.push(b);
      }
    }
    return { invoke, fetched };
  }, rounds);
  const stats = (list) => {
    const sorted = [...list].sort((x, y) => x - y);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { median: at(0.5), p99: at(0.99) };
  };
  const inv = stats(times.invoke);
  const get = stats(times.fetched);
  const ratio = inv.median / get.median;
  const ms = (v) => `${(v * 1000).toFixed(0)} us`;
  console.log(`rounds ${rounds}`);
  console.log(`invoke round trip  median ${ms(inv.median)}  p99 ${ms(inv.p99)}`);
  console.log(`fetch (same page)  median ${ms(get.median)}  p99 ${ms(get.p99)}`);
  console.log(`ratio of medians (invoke / fetch) ${ratio.toFixed(2)}  target <= 3.00  ${ratio <= 3 ? "met" : "NOT MET"}`);
  process.exitCode = ratio <= 3 ? 0 : 1;
} finally {
  await browser.close();
  await server.stop();
}
