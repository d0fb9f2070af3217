// The assistant's animated mark (OQOrb): what each state draws, the still
// frame under reduced motion, the loop's pauses, and its end.
import assert from "node:assert/strict";
import { assistantPages } from "../support/assistant_page.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const STATES = ["idle", "waiting", "listening", "thinking", "loading", "processing", "broadcast", "speaking", "done",
  "error", "sleep"];

// In the page: counts animation-frame requests, mounts canvases and reads
// their pixels.
async function orbPage(t, opts) {
  const p = await pages.open(t, opts);
  await p.eval(() => {
    window.rafCalls = 0;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => {
      window.rafCalls += 1;
      return raf(fn);
    };
    window.mount = (state, px) => {
      const c = document.createElement("canvas");
      if (state !== undefined) c.dataset.orb = state;
      if (px !== undefined) c.dataset.px = String(px);
      document.body.appendChild(c);
      OQOrb.mountOrbs(document.body);
      return c;
    };
    window.pixels = (c) => {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let lit = 0;
      let red = 0;
      let blue = 0;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] === 0) continue;
        lit += 1;
        red += d[i];
        blue += d[i + 2];
        sum = (Math.imul(sum, 31) + d[i] * 7 + d[i + 1] * 13 + d[i + 2] * 17 + d[i + 3]) | 0;
      }
      return { lit, red: red / Math.max(1, lit), blue: blue / Math.max(1, lit), sum };
    };
  });
  return p;
}

test("reduced motion: every state draws its own still frame once and no animation frame is asked for", async (t) => {
  const p = await orbPage(t, { clock: true });
  const drawn = await p.eval((states) => states.map((s) => {
    const c = mount(s, 30);
    const orb = c.oqOrb;
    return { state: orb.state, size: [c.width, c.style.width], frames: orb.frames, px: pixels(c) };
  }), STATES);
  assert.deepEqual(drawn.map((d) => d.state), STATES);
  for (const d of drawn) {
    assert.deepEqual(d.size, [96, "30px"], d.state);
    assert.equal(d.frames, 1, `${d.state} draws one frame`);
    assert.ok(d.px.lit > 50, `${d.state} lights dots`);
  }
  assert.equal(new Set(drawn.map((d) => d.px.sum)).size, STATES.length, "each state looks different");
  const error = drawn.find((d) => d.state === "error").px;
  const idle = drawn.find((d) => d.state === "idle").px;
  assert.ok(error.red > 200 && error.red - error.blue > 100, "error tints the dots red");
  assert.ok(idle.blue > idle.red - 40, "idle keeps the mark's colours");

  // A state change draws the new still frame; time moving changes nothing.
  const still = await p.eval(() => {
    const c = mount("thinking");
    const before = pixels(c).sum;
    c.oqOrb.setState("nonsense");
    c.oqOrb.setState("thinking");
    const same = c.oqOrb.frames;
    c.oqOrb.setState("loading");
    return { size: [c.width, c.style.width], frames: [same, c.oqOrb.frames], changed: pixels(c).sum !== before };
  });
  assert.deepEqual(still, { size: [96, "18px"], frames: [1, 2], changed: true });
  await p.tick(2000);
  assert.deepEqual(await p.eval(() => [window.rafCalls, OQOrb.mounted().every((o) => o.frames <= 2)]), [0, true]);
});

test("a moving mark animates, stops while paused or hidden, returns from done to idle, and stops for good when destroyed", async (t) => {
  const p = await orbPage(t, { clock: true, reducedMotion: "no-preference" });
  await p.eval(() => {
    window.c = mount("", 60);
    window.orb = c.oqOrb;
  });
  assert.deepEqual(await p.eval(() => [orb.state, c.width, orb.still]), ["loading", 120, false]);
  const look = () => p.eval(() => pixels(c).sum);
  const frames = () => p.eval(() => orb.frames);
  await p.tick(500);
  const a = await look();
  const f1 = await frames();
  assert.ok(f1 > 10, `frames run (${f1})`);
  await p.tick(300);
  assert.notEqual(await look(), a, "the loading sweep moves");

  await p.eval(() => orb.pause());
  const paused = await frames();
  await p.tick(500);
  assert.equal(await frames(), paused, "paused");
  await p.eval(() => orb.resume());
  await p.tick(200);
  assert.ok((await frames()) > paused, "resumed");

  await p.eval(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  const hidden = await frames();
  await p.tick(500);
  assert.equal(await frames(), hidden, "hidden pages draw nothing");
  await p.eval(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await p.tick(200);
  assert.ok((await frames()) > hidden, "shown again");

  await p.eval(() => orb.setState("done"));
  await p.tick(1000);
  assert.equal(await p.eval(() => orb.state), "done");
  await p.tick(1000);
  assert.equal(await p.eval(() => orb.state), "idle", "done returns to idle");

  // A canvas that left the document loses its mark at the next mount.
  await p.eval(() => {
    c.remove();
    window.other = mount("thinking");
  });
  const ended = await p.eval(() => [orb.destroyed, OQOrb.mounted().includes(orb), orb.frames, window.rafCalls]);
  assert.deepEqual(ended.slice(0, 2), [true, false]);
  await p.tick(500);
  assert.equal(await p.eval(() => orb.frames), ended[2], "a destroyed mark draws nothing more");
  assert.ok((await p.eval(() => other.oqOrb.frames)) > 10, "the other mark runs on");
  await p.eval(() => other.oqOrb.destroy());
  const calls = await p.eval(() => window.rafCalls);
  await p.tick(500);
  assert.equal(await p.eval(() => window.rafCalls), calls, "no loop is left asking for frames");
});
