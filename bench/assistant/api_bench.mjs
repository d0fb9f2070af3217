// The page's account calls through the assistant's bridge against the same
// calls made by the page directly, in one page and one run, interleaved so
// both see the same machine. The harness (tests/assistant/page_harness.cpp)
// runs the real processor, bridge and natives with its own loopback account
// service; the page may reach that service directly too (its answers allow
// any origin, and this page's policy is bypassed for the peer's sake).
//   1. api_request round trip (page -> bridge -> job -> service -> ApiResult
//      -> page) against a plain fetch of the same address: median and 99th
//      percentile; target: median within 3x.
//   2. A 10 MB answer: the parked body fetched through the relay
//      (/__body/<ref>) against fetching the same bytes from the service;
//      target: within 1.5x. The whole api_request + relay is shown beside it.
//   OQ_ASSISTANT_PAGE_HARNESS=<build>/tests/oq_assistant_page_harness node bench/assistant/api_bench.mjs [rounds]
import { launchBrowser } from "../../tests/web/support/browser.mjs";
import { startAssistantHarness } from "../../tests/web/support/assistant_harness.mjs";
import { installPageCalls } from "../../tests/web/support/page_calls.mjs";

const rounds = Number(process.argv[2] || 1000);
const bigRounds = 12;
const bigBytes = 10 * 1024 * 1024;

const harness = await startAssistantHarness({ OQ_HARNESS_ACCOUNT: "fake" });
const browser = await launchBrowser();
let failed = false;
try {
  const context = await browser.newContext({ bypassCSP: true });
  const page = await context.newPage();
  await page.goto(await harness.open());
  await page.waitForFunction(() => window.__JUCE__ && window.__JUCE__.backend);
  await installPageCalls(page);

  const small = await page.evaluate(async ([n, service]) => {
    const viaBridge = [], direct = [];
    for (let i = 0; i < n + 100; ++i) {
      let t = performance.now();
      const result = await window.call("api_request", { path: "/api/bytes/256" });
      const a = performance.now() - t;
      if (result.status !== 200) throw new Error(`api_request answered ${JSON.stringify(result)}`);
      t = performance.now();
      await (await fetch(`${service}/api/bytes/256`, { cache: "no-store" })).json();
      const b = performance.now() - t;
      // The first hundred warm up connections and code paths.
      if (i >= 100) {
        viaBridge.push(a);
        direct.push(b);
      }
    }
    return { viaBridge, direct };
  }, [rounds, harness.account]);

  const big = await page.evaluate(async ([n, service, size]) => {
    const whole = [], relay = [], direct = [];
    for (let i = 0; i < n + 2; ++i) {
      const t0 = performance.now();
      const result = await window.call("api_request", { path: `/api/bytes/${size}` });
      const t1 = performance.now();
      const text = await (await fetch(`./__body/${result.bodyRef}`)).text();
      const t2 = performance.now();
      if (text.length !== size) throw new Error(`relay gave ${text.length} characters`);
      const t3 = performance.now();
      const peer = await (await fetch(`${service}/api/bytes/${size}`, { cache: "no-store" })).text();
      const t4 = performance.now();
      if (peer.length !== size) throw new Error(`direct fetch gave ${peer.length} characters`);
      if (i >= 2) {
        whole.push(t2 - t0);
        relay.push(t2 - t1);
        direct.push(t4 - t3);
      }
    }
    return { whole, relay, direct };
  }, [bigRounds, harness.account, bigBytes]);

  const stats = (list) => {
    const sorted = [...list].sort((x, y) => x - y);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { median: at(0.5), p99: at(0.99) };
  };
  const us = (v) => `${(v * 1000).toFixed(0)} us`;
  const ms = (v) => `${v.toFixed(1)} ms`;
  const verdict = (ratio, target) => {
    if (ratio > target) failed = true;
    return `target <= ${target.toFixed(2)}  ${ratio <= target ? "met" : "NOT MET"}`;
  };

  const bridged = stats(small.viaBridge);
  const fetched = stats(small.direct);
  const smallRatio = bridged.median / fetched.median;
  console.log(`rounds ${rounds}, answers of 256 bytes`);
  console.log(`api_request round trip   median ${us(bridged.median)}  p99 ${us(bridged.p99)}`);
  console.log(`fetch of the same        median ${us(fetched.median)}  p99 ${us(fetched.p99)}`);
  console.log(`ratio of medians (api_request / fetch) ${smallRatio.toFixed(2)}  ${verdict(smallRatio, 3)}`);
  console.log(`ratio of p99s ${(bridged.p99 / fetched.p99).toFixed(2)}`);

  const relay = stats(big.relay);
  const whole = stats(big.whole);
  const peer = stats(big.direct);
  const bigRatio = relay.median / peer.median;
  console.log(`rounds ${bigRounds}, answers of ${bigBytes} bytes`);
  console.log(`parked body through the relay   median ${ms(relay.median)}`);
  console.log(`fetch of the same bytes         median ${ms(peer.median)}`);
  console.log(`ratio of medians (relay / fetch) ${bigRatio.toFixed(2)}  ${verdict(bigRatio, 1.5)}`);
  console.log(`whole api_request + relay       median ${ms(whole.median)}  (ratio ${(whole.median / peer.median).toFixed(2)})`);
} finally {
  await browser.close();
  await harness.stop();
}
process.exitCode = failed ? 1 : 0;
