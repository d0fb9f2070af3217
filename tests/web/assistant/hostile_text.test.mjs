// Outside text never becomes markup: markup in every outside field the
// shell draws shows as text, runs nothing and creates no element.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { CONTEXT, startAssistantPages } from "../support/assistant_page.mjs";
import { HOSTILE, checkShownAsText as check } from "../support/hostile_text.mjs";

let pages;
before(async () => { pages = await startAssistantPages(); });
after(() => pages.close());

test("markup in the host's and the user's fields shows as text in the header and the sign-in screen", async (t) => {
  for (const bad of HOSTILE) {
    const ctx = { ...CONTEXT, host: bad, format: bad + "!", track: { name: bad, color: bad, known: true } };
    const p = await pages.open(t, { natives: { host_getContext: ctx, auth_state: { state: "signed-out", message: bad } } });
    await check(p, `sign-in: ${bad}`, [bad, bad + "!"]);
    assert.equal(await p.eval(() => document.getElementById("hdrLogin").textContent), `${bad} · ${bad}!`);
    const user = { id: "u", name: bad, email: bad, initial: bad };
    await p.emit("auth", { state: "signed-in", user });
    await check(p, `app: ${bad}`, [bad]);
    assert.equal(await p.eval(() => document.getElementById("hdrLive").title), bad);
    assert.equal(await p.eval(() => document.getElementById("hdrAccount").textContent), bad.trim()[0].toUpperCase());
  }
});

test("markup in toasts, menus, popovers and the asset picker shows as text", async (t) => {
  const p = await pages.open(t, { natives: { auth_state: { state: "signed-in", user: { name: "A" } } } });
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
