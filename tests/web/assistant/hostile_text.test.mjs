// Outside text never becomes markup: markup in every outside field the
// shell draws shows as text, runs nothing and creates no element.
import assert from "node:assert/strict";
import { CONTEXT, assistantPages } from "../support/assistant_page.mjs";
import { HOSTILE, checkShownAsText as check } from "../support/hostile_text.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

test("markup in the host's and the user's fields shows as text in the header and the sign-in screen", async (t) => {
  for (const bad of HOSTILE) {
    const ctx = { ...CONTEXT, host: bad, format: bad + "!", track: { name: bad, color: bad, known: true } };
    const p = await pages.open(t, { natives: { host_getContext: ctx, auth_state: { state: "signed-out", message: bad } } });
    await check(p, `sign-in: ${bad}`, [bad, bad + "!"]);
    assert.equal(await p.eval(() => document.getElementById("hdrLogin").textContent), `${bad} · ${bad}!`);
    const user = { id: "u", name: bad, email: bad, initial: bad };
    await p.emit("auth", { state: "signed-in", user });
    await p.page.waitForFunction(() => state.screen === "app"); // after the "done" step
    await check(p, `app: ${bad}`, [bad]);
    assert.equal(await p.eval(() => document.getElementById("hdrLive").title), bad);
    assert.equal(await p.eval(() => document.getElementById("hdrAccount").textContent), bad.trim()[0].toUpperCase());
    await p.close();
  }
});

test("markup in toasts, menus, popovers and the asset picker shows as text", async (t) => {
  // Under the fake clock, so that the welcome toast stays away.
  const p = await pages.open(t, { clock: true, natives: { auth_state: { state: "signed-in", user: { name: "A" } } } });
  for (const bad of HOSTILE) {
    await p.eval((s) => {
      toast(["Sent ", { b: s }, " to " + s]);
      openMenu(document.getElementById("hdrAccount"), [{ header: s }, { v: s, label: s, sub: s, icon: "check", tile: s }], () => {});
    }, bad);
    await check(p, `menu: ${bad}`, [bad]);
    assert.equal(await p.eval(() => document.querySelector("#toasts .toast:last-child b").textContent), bad);
    assert.equal(await p.eval(() => document.querySelector("#toasts .toast:last-child").querySelectorAll("b").length), 1);
    assert.equal(await p.eval(() => document.querySelector("#layer .menu-item").dataset.v), bad);
    await p.eval(() => closeMenu());
    await p.eval((s) => {
      decorate(addAsset({ id: "h-" + s.length, name: s, kind: "audio", source: "capture", src: s, bars: 4 }));
      state.session = ["h-" + s.length];
      state.library = [];
      state.libDone = true;
      return pickAsset(document.getElementById("hdrAccount"), "audio", null, () => {});
    }, bad);
    await check(p, `picker: ${bad}`, [bad]);
    await p.eval(() => closeMenu());
  }
});

test("outside addresses reach src and href only when they are https", async (t) => {
  const p = await pages.open(t, { outside: true });
  const rows = [
    ["https://cdn.example/a.png", "https://cdn.example/a.png"],
    ["http://cdn.example/a.png", null],
    ["javascript:window.__pwned=5", null],
    ["data:text/html,<script>1</script>", null],
    ["blob:https://x/1", null],
    ["//evil.example/x", null],
    [" https://cdn.example/b.png", "https://cdn.example/b.png"],
    ["logo-mark.png", "logo-mark.png"],
    ["../secret", null],
  ];
  for (const [url, want] of rows) {
    // A detached image would load its address; the rule is by attribute name.
    const got = await p.eval((u) => [h("span", { src: u }).getAttribute("src"), h("a", { href: u }).getAttribute("href")], url);
    assert.deepEqual(got, [want, want], url);
  }
  const handlers = await p.eval(() => {
    try {
      h("img", { onerror: "window.__pwned=6" });
      return "made";
    } catch (e) {
      return e.message;
    }
  });
  assert.equal(handlers, "no handler attributes: onerror");
  assert.equal(await p.eval(() => window.__pwned), undefined);
});

test("markup in the host, track, user and capture names shows as text in the rail, popover, toasts and code", async (t) => {
  for (const bad of HOSTILE) {
    const ctx = { ...CONTEXT, host: bad, format: bad + "!", track: { name: bad, color: bad, known: true } };
    const user = { id: "u", name: bad, email: bad, initial: bad };
    const p = await pages.open(t, { clock: true, natives: {
      host_getContext: ctx, auth_state: { state: "signed-in", user, configured: true },
      settings_get: { coachSeen: true }, capture_start: { ok: false, error: bad },
    } });
    await p.tick(500);
    await p.page.click("#hdrAccount");
    await check(p, `rail and account: ${bad}`, [bad, `Signed in as ${bad}`]);
    assert.deepEqual(await p.eval(() => [document.querySelector(".host-name").textContent,
      document.querySelector(".track-name").textContent, document.querySelector(".acct-name").textContent,
      document.querySelector(".acct-email").textContent, document.querySelector(".track-card").style.getPropertyValue("--track"),
      document.querySelector('#rail [data-act="ara"]').title]),
    [bad, bad, bad, bad, "#93d3fb", `Follow clip needs ARA 2, which ${bad} doesn’t support. Use Capture instead.`]);
    await p.eval(() => closeMenu());
    await p.page.click('#captureCtl [data-act="capture"]');
    await p.settle();
    assert.equal(p.callsOf("capture_start")[0].params[0].name, `${bad} — capture 1`);
    await p.eval(() => { uploadSessionItem = () => Promise.resolve(); });
    await p.emit("capture", { state: "done", item: { id: "cap-h", name: bad, kind: "audio", path: "/s/h.wav", bars: 2 } });
    await check(p, `capture: ${bad}`, [`Captured 2 bars from ${bad}`]);
    assert.equal(await p.eval(() => document.querySelector("#sessionList .sess-name").textContent), bad);
    // Back on the sign-in screen: a code and an address from outside.
    await p.emit("auth", { state: "signed-out", message: bad, configured: true });
    await p.emit("auth", { state: "pending", code: bad, url: bad, completeUrl: bad });
    await check(p, `sign-in: ${bad}`, [bad]);
    await p.page.click('[data-act="login-reopen"]');
    await p.settle();
    assert.equal(p.callsOf("openExternal").length, 0, "only a web address opens");
    await p.close();
  }
});
