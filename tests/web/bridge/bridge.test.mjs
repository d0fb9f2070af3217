// A real page in chromium against the real bridge server and its natives:
// round trips, text both ways, events by name both ways, listener removal,
// a call made before the stream is open, an unknown native, a reload, page
// storage that outlives the port, and the page policy keeping requests from
// leaving.
import { after, before, eachInTurn, test } from "../support/page_test.mjs";
import assert from "node:assert/strict";
import { launchBrowser } from "../support/browser.mjs";
import { startBridgeServer } from "../support/bridge_server.mjs";

let browser, server, context, page;
const errors = [];

before(async () => {
  server = await startBridgeServer();
  browser = await launchBrowser();
  context = await browser.newContext();
  context.setDefaultTimeout(10000);
  page = await context.newPage();
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(server.root);
});
after(() => eachInTurn(() => browser?.close(), () => server?.stop(), () => assert.deepEqual(errors, [])));

const call = (name, ...params) => page.evaluate(([n, p]) => window.call(n, ...p), [name, params]);

test("the page gets the bridge object and its initialisation data", async () => {
  const shape = await page.evaluate(() => ({
    post: typeof window.__JUCE__.postMessage,
    add: typeof window.__JUCE__.backend.addEventListener,
    remove: typeof window.__JUCE__.backend.removeEventListener,
    emit: typeof window.__JUCE__.backend.emitByBackend,
    data: window.__JUCE__.initialisationData,
    status: document.getElementById("status").textContent,
  }));
  assert.deepEqual(shape, {
    post: "function", add: "function", remove: "function", emit: "function",
    data: { __juce__platform: ["linux"], oqVersion: ["1.0.0"] },
    // The page's own inline script ran: its nonce was honoured.
    status: "ready",
  });
});

test("a call made before the stream opened is answered", async () => {
  assert.equal(await page.evaluate(() => window.early), "early");
});

test("values and text round trip, non-ASCII both ways", async () => {
  const values = [0, -1.5, true, false, "", "plain", [1, [2, { a: "b" }]], { nested: { list: [1, "x"] } },
    "café 漢字 🎹 \u0007 </script> \\u0041"];
  for (const v of values) assert.deepEqual(await call("echo", v), v);
  // The native side saw the characters themselves, not their escapes:
  // "é🎹" is 2 + 4 UTF-8 bytes and 2 code points.
  assert.deepEqual(await call("lengths", "é🎹"), [6, 2]);
  // An answer from another thread arrives too.
  assert.equal(await call("answerLater", "from a worker"), "from a worker");
});

test("an unknown native answers with no value", async () => {
  const answered = (name) => page.evaluate((n) => window.call(n, 1).then((v) => v === undefined), name);
  assert.equal(await answered("noSuchNative"), true);
  assert.equal(await answered(""), true);
});

test("a burst of calls reaches the natives in order", async () => {
  const answers = await page.evaluate(() => Promise.all(Array.from({ length: 100 }, (_, i) => window.call("record", i))));
  assert.deepEqual(answers, Array.from({ length: 100 }, (_, i) => i));
  assert.deepEqual(await call("recorded"), Array.from({ length: 100 }, (_, i) => i));
});

test("events reach listeners by name, and removed listeners hear nothing", async () => {
  await page.evaluate(() => {
    window.heard = [];
    const b = window.__JUCE__.backend;
    b.addEventListener("tick", (p) => window.heard.push(["tick", p]));
    b.addEventListener("tock", (p) => window.heard.push(["tock", p]));
    window.byToken = b.addEventListener("tick", () => window.heard.push(["token"]));
    window.byFn = () => window.heard.push(["fn"]);
    b.addEventListener("tick", window.byFn);
    b.removeEventListener(window.byToken);
    b.removeEventListener("tick", window.byFn);
  });
  await call("emit", "tick", { n: 1, text: "ü" });
  await call("emit", "other", 2);
  await call("echo", "flush");
  assert.deepEqual(await page.evaluate(() => window.heard), [["tick", { n: 1, text: "ü" }]]);

  // Hidden: events are dropped, answers still come.
  await call("setVisible", false);
  await call("emit", "tock", "while hidden");
  assert.equal(await call("echo", "answered"), "answered");
  await call("setVisible", true);
  await call("emit", "tock", "shown");
  await call("echo", "flush");
  assert.deepEqual(await page.evaluate(() => window.heard.slice(1)), [["tock", "shown"]]);
});

test("events from the page reach the listener of their name in order with the calls; others are dropped", async () => {
  await page.evaluate(() => {
    window.tell("told", { n: 1, text: "ü" });
    window.tell("unheard", 2);
    window.tell("told", [3]);
  });
  await call("record", "after");
  assert.deepEqual(await call("recorded"), [{ n: 1, text: "ü" }, [3], "after"]);
});

test("a reloaded page talks to the bridge again", async () => {
  await page.reload();
  assert.equal(await page.evaluate(() => window.early), "early");
  assert.equal(await call("echo", "after reload"), "after reload");
});

test("page storage survives a new window on a new port", async () => {
  await page.evaluate(() => {
    localStorage.setItem("oq.look.demo", "classic");
    localStorage.setItem("gone", "x");
    localStorage.removeItem("gone");
  });
  // Messages go in order: once this answer is back, the writes are stored.
  await call("echo", "flush");
  const oldRoot = server.root;
  const newRoot = await server.restart();
  assert.notEqual(new URL(newRoot).port, new URL(oldRoot).port);
  await page.goto(newRoot);
  const stored = await page.evaluate(() => ({
    look: localStorage.getItem("oq.look.demo"),
    gone: localStorage.getItem("gone"),
    length: localStorage.length,
  }));
  assert.deepEqual(stored, { look: "classic", gone: null, length: 1 });
  // A write past the bound is refused in the page, as browsers do.
  const refused = await page.evaluate(() => {
    try {
      localStorage.setItem("big", "x".repeat(300 * 1024));
      return "stored";
    } catch (e) {
      return e.name;
    }
  });
  assert.equal(refused, "QuotaExceededError");
});

test("the page policy stops an image and a fetch aimed at another loopback server", async () => {
  const foreign = `http://127.0.0.1:${server.foreignPort}`;
  const result = await page.evaluate(async (base) => {
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve("loaded");
      img.onerror = () => resolve("blocked");
      img.src = base + "/pixel.png";
    });
    const fetched = await fetch(base + "/data").then(() => "fetched", () => "blocked");
    // The page's own files still load.
    const own = await fetch("data.txt").then((r) => r.text());
    return { image, fetched, own };
  }, foreign);
  assert.deepEqual(result, { image: "blocked", fetched: "blocked", own: "plain" });
  assert.equal(await server.foreignCount(), 0);
});
