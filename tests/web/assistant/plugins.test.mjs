// The Plugins tab: package rows merged from their version files, synced
// packages drawn as faceplate thumbnails, the More menu (details, change,
// rename, delete, each undone on failure), the DAW strip of live slots and
// the send menu through slots_list / slots_load, and packages from the chat.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { SIGNED_IN, assistantPages } from "../support/assistant_page.mjs";
import { effectPlugin } from "../support/host_fixtures.mjs";
import { toasts } from "../support/assistant_views.mjs";
import { libraryRoute } from "../support/fake_library.mjs";
import { HOSTILE, checkShownAsText } from "../support/hostile_text.mjs";
import { seriousViolations } from "../support/axe.mjs";
import { artefactsDir } from "../support/paths.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

// One version file of a package, as the library lists it.
function pkgItem(fileId, block, { displayName, createdAt, ...extra } = {}) {
  return {
    id: fileId, blobHash: `b-${fileId}`, mimeType: "application/zip", originalFilename: `${fileId}.oq`,
    displayName: displayName === undefined ? `${block.name} v${block.version}` : displayName, tags: ["oq_plugin"],
    metadataJson: JSON.stringify({ oq_plugin: block }), createdAt: createdAt || "2025-02-01T10:00:00Z", ...extra,
  };
}

const DELAY = { plugin_id: "com.example.delay", name: "Fixture Delay", kind: "effect", description: "" };
const WOBBLE = { plugin_id: "wobble", name: "Tape Wobble", kind: "effect", summary: "Warbly tape" };
const PAD = { plugin_id: "pad", name: "Soft Pad", kind: "instrument", description: "Lush", author: { name: "Grace" }, author_id: "u-2",
  thumbnail_url: "https://cdn.example/pad.png", private: true };
const ITEMS = [
  pkgItem("d1", { ...DELAY, version: "1.2.0" }, { createdAt: "2025-02-01T10:00:00Z" }),
  pkgItem("d2", { ...DELAY, version: "1.10.0" }, { createdAt: "2025-02-05T10:00:00Z" }),
  pkgItem("w1", { ...WOBBLE, version: "0.1.0" }, { displayName: "Wobbly v0.1.0", createdAt: "2025-02-02T10:00:00Z" }),
  pkgItem("w2", { ...WOBBLE, version: "0.2.0" }, { displayName: "Tape Wobble v0.2.0 (2)", createdAt: "2025-02-03T10:00:00Z" }),
  pkgItem("p1", { ...PAD, version: "2.0.0" }, { createdAt: "2025-02-04T10:00:00Z" }),
  pkgItem("x1", { name: "No id", version: "1.0.0" }),
];

// A signed-in page whose library holds `items`, with `slots` as the live
// beacons (the array can be changed by the test) and `local` synced.
async function pluginsPage(t, { items = ITEMS, slots = [], local = [], natives = {}, ...opts } = {}) {
  const p = await pages.open(t, {
    ...opts,
    natives: { auth_state: SIGNED_IN, slots_list: () => slots, plugins_local: () => local, ...natives },
  });
  p.route("GET /api/library", libraryRoute(items));
  return p;
}

const openTab = async (p) => {
  await p.page.click("#tab-plugins");
  await p.until(() => p.eval(() => !!pluginsState.items && !pluginsState.loading), "the package list");
};
const cards = (p) => p.eval(() => Array.from(document.querySelectorAll("#viewPlugins .plug-card"), (c) => ({
  id: c.dataset.id, name: (c.querySelector(".plug-name") || c.querySelector("#plugRename")).textContent
    || c.querySelector("#plugRename").value,
  summary: c.querySelector(".plug-summary").textContent,
  foot: Array.from(c.querySelectorAll(".plug-foot > span"), (s) => s.textContent).join(" | "),
  load: c.querySelector(".plug-load").textContent,
})));
const menuItems = (p) => p.eval(() => Array.from(document.querySelectorAll("#layer .menu > *"), (e) =>
  (e.classList.contains("menu-head") ? `# ${e.textContent}` : e.classList.contains("menu-sep") ? "---"
    : [e.querySelector(".menu-label").textContent, (e.querySelector(".menu-sub") || {}).textContent, e.getAttribute("aria-checked")]
      .filter((x) => x !== undefined).join(" / "))));
const libraryCalls = (p, path) => p.requests.filter((r) => r.path === path).map((r) => r.body || r.query);
const more = async (p, id, item) => {
  await p.page.click(`#viewPlugins .plug-card[data-id="${id}"] [data-act="plugin-more"]`);
  if (item) await p.page.click(`#layer .menu-item:has-text("${item}")`);
};

test("versions merge into one card by their first three numbers; renames survive a newer version; synced packages join", async (t) => {
  const local = [{ ...effectPlugin(), description: "Synced delay" }, { id: "elsewhere", version: "1" }];
  const p = await pluginsPage(t, { local });
  p.expectError(/Failed to load resource/); // the thumbnail's address leads nowhere
  await openTab(p);
  assert.deepEqual(libraryCalls(p, "/api/library"), [{ workspaceId: "00000000-0000-0000-0000-000000000000", pageLimit: 100, tag: "oq_plugin" }]);
  assert.deepEqual(await p.eval(() => pluginsState.items.map((r) => [r.id, r.version, r.fileId, r.files, r.renamed, r.name])), [
    ["com.example.delay", "1.10.0", "d2", [{ id: "d2", version: "1.10.0" }, { id: "d1", version: "1.2.0" }], null, "Fixture Delay"],
    ["pad", "2.0.0", "p1", [{ id: "p1", version: "2.0.0" }], null, "Soft Pad"],
    ["wobble", "0.2.0", "w2", [{ id: "w2", version: "0.2.0" }, { id: "w1", version: "0.1.0" }], "Wobbly", "Wobbly"],
  ]);
  assert.deepEqual(await cards(p), [
    { id: "com.example.delay", name: "Fixture Delay", summary: "Synced delay", foot: "Effect", load: "Load" },
    { id: "wobble", name: "Wobbly", summary: "Warbly tape", foot: "Effect", load: "Load" },
    { id: "pad", name: "Soft Pad", summary: "Lush", foot: "Instrument | by Grace", load: "Load" },
  ]);
  assert.deepEqual(await p.eval(() => [
    Array.from(document.querySelectorAll(".plug-section-title"), (e) => e.textContent),
    Array.from(document.querySelectorAll('[data-act="plugins-seg"]'), (e) => `${e.textContent}:${e.getAttribute("aria-pressed")}`),
  ]), [["Effects · 2", "Instruments · 1"], ["Your Plugins (3):true", "All Plugins:false"]]);

  // Thumbnails: the package's image, else the synced faceplate (inert, at
  // 560 px scaled to the card), else a plain panel with the name.
  await p.until(() => p.eval(() => {
    const face = document.querySelector('.plug-card[data-id="com.example.delay"] .plug-face');
    return face && face.style.getPropertyValue("--fp-s") !== "";
  }), "the faceplate's scale");
  // A thumbnail address that does not load gives way to the plain panel.
  await p.until(() => p.eval(() => !document.querySelector(".plug-img")), "the failed thumbnail replaced");
  const thumbs = await p.eval(() => Array.from(document.querySelectorAll(".plug-card"), (c) => {
    const face = c.querySelector(".plug-face");
    if (face) {
      return { face: face.querySelector(".oqfp").getAttribute("aria-label"), inert: face.inert, hidden: face.getAttribute("aria-hidden"),
        scale: Number(face.style.getPropertyValue("--fp-s")) === Number((face.clientWidth / 560).toFixed(4)) };
    }
    return (c.querySelector(".plug-img") || {}).src || c.querySelector(".plug-plain").textContent;
  }));
  assert.deepEqual(thumbs, [{ face: "Fixture Delay controls", inert: true, hidden: "true", scale: true }, "Wobbly",
    "Soft Pad"]);
  // A redraw moves the same faceplate element instead of drawing it again.
  const same = await p.eval(() => {
    const before = document.querySelector(".plug-face");
    renderPlugins();
    return before === document.querySelector(".plug-face");
  });
  assert.equal(same, true);

  // Five pages of 100 at most, each after the last item of the one before.
  const many = Array.from({ length: 700 }, (_, i) => pkgItem(`m${i}`, { plugin_id: `m${i}`, name: `M${i}`, version: "1.0.0" },
    { createdAt: new Date(Date.parse("2025-01-01T00:00:00Z") - i * 1000).toISOString() }));
  const q = await pluginsPage(t, { items: many });
  await openTab(q);
  const pagesAsked = libraryCalls(q, "/api/library");
  assert.equal(pagesAsked.length, 5);
  assert.deepEqual([pagesAsked[1].afterId, pagesAsked[4].afterId], ["m99", "m399"]);
  assert.equal(await q.eval(() => pluginsState.items.length), 500);
  // A redraw keeps the view where it was scrolled to.
  assert.deepEqual(await q.eval(() => {
    const view = document.getElementById("viewPlugins");
    view.scrollTop = 800;
    renderPlugins();
    return [view.scrollTop, view.scrollHeight > 2000];
  }), [800, true]);
});

test("synced packages are read again while the tab shows; a list older than 5 s reloads when the tab opens", async (t) => {
  const local = [];
  const p = await pluginsPage(t, { local, clock: true });
  p.expectError(/Failed to load resource/);
  await openTab(p);
  const localCalls = () => p.callsOf("plugins_local").length;
  assert.equal(localCalls(), 1);
  await p.tick(2000);
  assert.equal(localCalls(), 1, "not before 3 s");
  local.push({ ...effectPlugin(), version: "1.10.0", description: "Now synced" });
  await p.tick(1000);
  assert.equal(localCalls(), 2);
  await p.until(() => p.eval(() => !!document.querySelector('.plug-card[data-id="com.example.delay"] .plug-face')), "the faceplate");
  assert.equal((await cards(p))[0].summary, "Now synced");
  await p.page.click("#tab-sounds");
  await p.tick(6000);
  assert.equal(localCalls(), 2, "not while another tab shows");
  const lists = libraryCalls(p, "/api/library").length;
  await p.page.click("#tab-plugins");
  await p.until(() => libraryCalls(p, "/api/library").length === lists + 1, "the background reload");
  assert.equal((await cards(p)).length, 3, "the old list stays meanwhile");
  // The window's focus coming back does the same while the tab shows, once
  // the list is 5 s old.
  await p.until(() => p.eval(() => !pluginsState.loading), "the reload's end");
  await p.eval(() => window.dispatchEvent(new Event("focus")));
  await p.settle();
  assert.equal(libraryCalls(p, "/api/library").length, lists + 1);
  await p.tick(5001);
  await p.eval(() => window.dispatchEvent(new Event("focus")));
  await p.until(() => libraryCalls(p, "/api/library").length === lists + 2, "the reload on focus");
  // Another user's sign-in forgets this one's list and loads the new one's.
  await p.until(() => p.eval(() => !pluginsState.loading), "the reload's end");
  await p.emit("auth", { state: "signed-in", user: { id: "u-7", name: "Bo" } });
  await p.until(() => libraryCalls(p, "/api/library").length === lists + 3, "the new user's list");
});

// Tests that count toasts stop the clock: a toast leaves after three seconds.
test("rename: the field takes the name, Enter keeps it on every version file, Escape cancels, a failure is undone", async (t) => {
  const p = await pluginsPage(t, { clock: true });
  p.expectError(/Failed to load resource/);
  const renames = [];
  p.route("POST /api/library/rename", (req) => {
    renames.push(req.body);
    return { status: 200, body: {} };
  });
  await openTab(p);
  await more(p, "com.example.delay");
  assert.deepEqual(await menuItems(p), ["Details / false", "Change with Quillmate / false", "Rename / false", "---", "Delete / false"]);
  await p.page.click('#layer .menu-item:has-text("Rename")');
  assert.deepEqual(await p.eval(() => {
    const f = document.getElementById("plugRename");
    return [document.activeElement === f, f.value, f.selectionStart, f.selectionEnd, f.maxLength];
  }), [true, "Fixture Delay", 0, 13, 60]);
  await p.page.keyboard.type("  Echo   Chamber ");
  // A redraw while typing keeps what was typed.
  await p.eval(() => renderPlugins());
  assert.equal(await p.eval(() => document.getElementById("plugRename").value), "  Echo   Chamber ");
  await p.page.keyboard.press("Enter");
  await p.until(async () => (await toasts(p)).length === 1, "the toast");
  assert.deepEqual(renames, [{ fileId: "d2", name: "Echo Chamber v1.10.0" }, { fileId: "d1", name: "Echo Chamber v1.2.0" }]);
  assert.deepEqual([(await cards(p))[0].name, await toasts(p)], ["Echo Chamber", ["Renamed to Echo Chamber"]]);
  assert.equal(await p.eval(() => document.querySelector(".toast b").textContent), "Echo Chamber");

  // Escape, an unchanged name and an empty one send nothing.
  for (const keys of [["x", "Escape"], ["Enter"], ["Control+a", "Backspace", "Enter"]]) {
    await more(p, "com.example.delay", "Rename");
    for (const k of keys) await (k.length === 1 ? p.page.keyboard.type(k) : p.page.keyboard.press(k));
    await p.settle();
  }
  assert.equal(renames.length, 2);
  assert.equal((await cards(p))[0].name, "Echo Chamber");

  // Losing the focus keeps the name; a failed rename restores the old one.
  p.route("POST /api/library/rename", { status: 500, body: { message: "Rename refused" } });
  await more(p, "wobble", "Rename");
  await p.page.keyboard.type("Warble");
  await p.page.click("#viewPlugins .view-title");
  await p.until(async () => (await toasts(p)).length === 2, "the failure's toast");
  assert.deepEqual([(await cards(p))[1].name, (await toasts(p))[1]], ["Wobbly", "Couldn’t rename it: Rename refused"]);
  // Someone else's package has no Rename or Delete.
  await more(p, "pad");
  assert.deepEqual(await menuItems(p), ["Details / false", "Change with Quillmate / false"]);
});

test("delete: a dialog asks first; every version file goes; a failure part-way puts back only the versions still there", async (t) => {
  let server = ITEMS.slice();
  const p = await pluginsPage(t, { clock: true });
  p.expectError(/Failed to load resource/);
  p.route("GET /api/library", (req) => libraryRoute(server)(req));
  const removes = [];
  let failOn = null;
  p.route("POST /api/library/delete", (req) => {
    removes.push(req.body.fileId);
    if (req.body.fileId === failOn) return { status: 503, body: { message: "Try later" } };
    server = server.filter((i) => i.id !== req.body.fileId);
    return { status: 200, body: {} };
  });
  await openTab(p);
  await more(p, "wobble", "Delete");
  assert.deepEqual(await p.eval(() => {
    const d = document.querySelector("#layer .dialog");
    return [d.getAttribute("role"), d.querySelector(".dlg-title").textContent, Array.from(d.querySelectorAll("p"), (e) => e.textContent),
      document.activeElement.getAttribute("aria-label") || document.activeElement.textContent];
  }), ["dialog", "Delete Wobbly?", ["It’s removed from your plugins on every computer you sign in on.",
    "You can restore it from Recently deleted in your library on the Orquilo website for 30 days."], "Close"]);
  await p.page.keyboard.press("Escape");
  assert.equal(await p.eval(() => document.querySelector("#layer .dialog")), null);
  assert.deepEqual(removes, []);

  await more(p, "wobble", "Delete");
  await p.page.click('#layer [data-act="plugin-delete"]');
  assert.deepEqual((await cards(p)).map((c) => c.id), ["com.example.delay", "pad"], "gone at once");
  await p.until(async () => (await toasts(p)).length === 1, "the toast");
  assert.deepEqual([removes, await toasts(p)], [["w2", "w1"], ["Deleted Wobbly"]]);

  // The newest version goes, the older one fails: the card comes back in
  // its place with the older version alone, even when the re-read fails.
  failOn = "d1";
  p.route("GET /api/library", { status: 500, body: { message: "Down" } });
  await more(p, "com.example.delay", "Delete");
  await p.page.click('#layer [data-act="plugin-delete"]');
  await p.until(async () => (await toasts(p)).length === 2, "the failure's toast");
  assert.equal((await toasts(p))[1], "Couldn’t delete Fixture Delay: Try later");
  await p.until(() => p.eval(() => !pluginsState.loading), "the re-read");
  assert.deepEqual(await p.eval(() => pluginsState.items.map((r) => [r.id, r.version, r.fileId, r.fileIds])),
    [["com.example.delay", "1.2.0", "d1", ["d1"]], ["pad", "2.0.0", "p1", ["p1"]]]);
  assert.deepEqual((await cards(p)).map((c) => c.id), ["com.example.delay", "pad"]);
  // When the first file already fails, nothing is gone and the card is whole.
  removes.length = 0;
  failOn = "p1";
  await p.eval(() => { pluginsState.items[1].author = ""; pluginsState.items[1].authorId = ""; });
  await more(p, "pad", "Delete");
  await p.page.click('#layer [data-act="plugin-delete"]');
  await p.until(async () => (await toasts(p)).length === 3, "the third toast");
  assert.deepEqual(await p.eval(() => pluginsState.items.map((r) => [r.id, r.fileIds])), [["com.example.delay", ["d1"]], ["pad", ["p1"]]]);
});

const SLOTS = () => [
  { id: "s-fx1", kind: "fx", track: "Vox", colour: "#ff0000", pluginId: "", pluginName: "", version: "", seen: 1, since: 1, req: "", result: "" },
  { id: "s-fx2", kind: "fx", track: "", colour: "url(https://evil.example/x.png)", pluginId: "com.example.delay", pluginName: "Fixture Delay",
    version: "1.2.0", seen: 1, since: 2, req: "", result: "ok" },
  { id: "s-in1", kind: "instrument", track: "", colour: "#00ff00", pluginId: "pad", pluginName: "Soft Pad", version: "2.0.0", seen: 1,
    since: 3, req: "", result: "ok" },
];

test("the DAW strip and the send menu: slots of the package's kind, slots_load, pending until the beacon's result", async (t) => {
  const slots = SLOTS();
  const p = await pluginsPage(t, { slots, clock: true });
  p.expectError(/Failed to load resource/);
  await openTab(p);
  const strip = () => p.eval(() => {
    const s = document.querySelector(".daw-strip");
    return [s.querySelector(".daw-strip-count").textContent,
      ...Array.from(s.querySelectorAll(".daw-chip"), (c) => `${c.querySelector(".daw-dot").style.background} ${c.textContent}`)];
  });
  assert.deepEqual(await strip(), ["3 Orquilo slots on your tracks", "rgb(255, 0, 0) VoxOrquilo FX · empty",
    "rgb(147, 211, 251) Unnamed trackFixture Delay", "rgb(0, 255, 0) Unnamed MIDI trackSoft Pad"]);
  assert.deepEqual((await cards(p)).map((c) => c.foot), ["Effect | On Unnamed track", "Effect", "Instrument | by Grace | On Unnamed MIDI track"]);

  await p.page.click('.plug-card[data-id="com.example.delay"] .plug-load');
  assert.deepEqual(await menuItems(p), ["# Load Fixture Delay on…", "Vox / Empty Orquilo FX / false",
    "Unnamed track / Already here · reload it / true"]);
  await p.page.keyboard.press("Escape");
  await p.page.click('.plug-card[data-id="wobble"] .plug-load');
  assert.deepEqual(await menuItems(p), ["# Load Wobbly on…", "Vox / Empty Orquilo FX / false",
    "Unnamed track / Replaces Fixture Delay / false"]);
  p.takeCalls();
  p.natives.slots_load = () => ({ ok: true, req: "r-1" });
  await p.page.click('#layer .menu-item:has-text("Vox")');
  await p.settle();
  const load = p.callsOf("slots_load");
  assert.deepEqual(load.map((c) => c.params), [["s-fx1", { pluginId: "wobble", version: "0.2.0", name: "Wobbly" }]]);
  assert.ok(p.callsOf("slots_list").length >= 1, "the slots are polled at once");
  assert.equal((await cards(p))[1].load, "Loading…");
  assert.match((await strip())[1], /VoxLoading Wobbly…$/);

  // The beacon takes the request: "loading" keeps it pending, "ok" ends it.
  Object.assign(slots[0], { req: "r-0", result: "ok" }); // an earlier request's outcome
  await p.tick(700);
  assert.equal((await cards(p))[1].load, "Loading…");
  Object.assign(slots[0], { req: "r-1", result: "loading" });
  await p.tick(700);
  assert.equal((await cards(p))[1].load, "Loading…");
  Object.assign(slots[0], { result: "ok", pluginId: "wobble", pluginName: "Wobbly", seen: 2 });
  await p.tick(700);
  assert.deepEqual(await toasts(p), ["Wobbly is on Vox"]);
  assert.deepEqual([(await cards(p))[1].load, (await cards(p))[1].foot], ["Load", "Effect | On Vox"]);

  // Only newer `seen` times: no redraw. Another track name: a redraw.
  await p.eval(() => { document.querySelector(".daw-strip").dataset.mark = "kept"; });
  for (const s of slots) s.seen += 700;
  await p.tick(700);
  assert.equal(await p.eval(() => document.querySelector(".daw-strip").dataset.mark), "kept");
  slots[0].track = "Lead Vox";
  await p.tick(700);
  assert.equal(await p.eval(() => document.querySelector(".daw-strip").dataset.mark), undefined);

  // An error result, then a request nobody takes within 15 s.
  p.natives.slots_load = () => ({ ok: true, req: "r-2" });
  await p.page.click('.plug-card[data-id="com.example.delay"] .plug-load');
  await p.page.click('#layer .menu-item:has-text("Unnamed track")');
  await p.settle();
  Object.assign(slots[1], { req: "r-2", result: "That package is damaged" });
  await p.tick(700);
  assert.equal((await toasts(p)).at(-1), "Couldn’t load Fixture Delay on Unnamed track: That package is damaged");
  p.natives.slots_load = () => ({ ok: true, req: "r-3" });
  await p.page.click('.plug-card[data-id="pad"] .plug-load');
  await p.page.click('#layer .menu-item:has-text("Unnamed MIDI track")');
  await p.settle();
  await p.tick(14000);
  assert.equal((await cards(p))[2].load, "Loading…");
  await p.tick(1400);
  assert.equal((await toasts(p)).at(-1), "Couldn’t reach that track’s Orquilo Instrument. Is the project still open?");
  assert.equal((await cards(p))[2].load, "Load");
  // A late result for a forgotten request is ignored.
  const before = (await toasts(p)).length;
  Object.assign(slots[2], { req: "r-3", result: "ok" });
  await p.tick(700);
  assert.equal((await toasts(p)).length, before);

  // A refusal of slots_load.
  p.natives.slots_load = { ok: false, error: "That plugin slot is gone" };
  await p.page.click('.plug-card[data-id="wobble"] .plug-load');
  await p.page.click('#layer .menu-item:has-text("Lead Vox")');
  await p.settle();
  assert.equal((await toasts(p)).at(-1), "Couldn’t reach Lead Vox: That plugin slot is gone");
  assert.deepEqual(await p.eval(() => Object.keys(slotState.pending)), []);
});

test("without slots: the strip says how to add one, the send menu says none is there; polling stops on other tabs", async (t) => {
  const p = await pluginsPage(t, { clock: true });
  p.expectError(/Failed to load resource/);
  await openTab(p);
  assert.deepEqual(await p.eval(() => [document.querySelector(".daw-strip-count").textContent, document.querySelector(".daw-hint").textContent,
    Array.from(document.querySelectorAll(".daw-hint b"), (b) => b.textContent)]), ["0 Orquilo slots on your tracks",
    "Put Orquilo FX on an audio track, or Orquilo Instrument on a MIDI track, and it shows up here. Then load any plugin below straight onto that track.",
    ["Orquilo FX", "Orquilo Instrument"]]);
  await p.page.click('.plug-card[data-id="pad"] .plug-load');
  assert.deepEqual(await menuItems(p), ["# No Orquilo Instrument on a track yet",
    "Add Orquilo Instrument to a MIDI track in your DAW / It appears here a second later / false"]);
  await p.page.click("#layer .menu-item");
  assert.deepEqual(p.callsOf("slots_load"), []);
  await p.page.click("#tab-sounds");
  const polls = p.callsOf("slots_list").length;
  await p.tick(7000);
  assert.equal(p.callsOf("slots_list").length, polls);
});

test("details, change with the assistant, new packages, All Plugins, load errors with Try again, and an empty list", async (t) => {
  const p = await pluginsPage(t, { slots: SLOTS(), local: [effectPlugin()] });
  p.expectError(/Failed to load resource/);
  await openTab(p);
  await more(p, "pad", "Details");
  const details = await p.eval(() => {
    const d = document.querySelector("#layer .dialog");
    return [d.querySelector(".dlg-title").textContent, d.querySelector(".dlg-text").textContent,
      Array.from(d.querySelectorAll(".blk-kv"), (r) => `${r.children[0].textContent}: ${r.children[1].textContent}`),
      Array.from(d.querySelectorAll(".dlg-actions button"), (b) => b.textContent), document.activeElement.getAttribute("aria-label")];
  });
  const created = await p.eval(() => new Date("2025-02-04T10:00:00Z").toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" }));
  assert.deepEqual(details, ["Soft Pad", "Lush", ["Type: Instrument · runs in Orquilo Instrument", "Made by: Grace", `Created: ${created}`,
    "Visibility: Private · only you", "On your tracks: Unnamed MIDI track"], ["Load", "Change with Quillmate"], "Close"]);
  // Its Load opens the send menu at the card's button.
  await p.page.click('#layer .dialog [data-act="plugin-send"]');
  assert.deepEqual(await p.eval(() => [!!document.querySelector("#layer .dialog"), openMenuState.anchor.closest(".plug-card").dataset.id]),
    [false, "pad"]);
  await p.page.keyboard.press("Escape");
  // The synced package's own faceplate is drawn for the dialog.
  await more(p, "com.example.delay", "Details");
  assert.deepEqual(await p.eval(() => [document.querySelectorAll(".plug-face").length, document.querySelector("#layer .dialog .blk-kv dd").textContent]),
    [2, "Effect · runs in Orquilo FX"]);

  // Change with Quillmate and New: the chat's composer holds the request.
  await p.eval(() => document.getElementById("viewAgent").append(h("textarea", { id: "prompt", "aria-label": "Message" })));
  await p.page.click('#layer .dialog [data-act="plugin-edit"]');
  assert.deepEqual(await p.eval(() => [state.tab, document.activeElement.id, document.getElementById("prompt").value]),
    ["agent", "prompt", "Change my Fixture Delay plugin (oq:com.example.delay): "]);
  await p.page.click("#tab-plugins");
  await p.page.click('[data-act="plugin-new"][data-kind="instrument"]');
  assert.equal(await p.eval(() => document.getElementById("prompt").value), "Build me an instrument plugin: ");
  await p.page.click("#tab-plugins");
  await p.page.click('[data-act="plugin-new"][data-kind="effect"]');
  assert.equal(await p.eval(() => document.getElementById("prompt").value), "Build me an effect plugin: ");

  await p.page.click("#tab-plugins");
  await p.page.click('[data-act="plugins-seg"][data-v="all"]');
  assert.deepEqual(await p.eval(() => document.querySelector(".soon").textContent),
    "Coming soonAll PluginsEffects and instruments made by the Orquilo community. Audition any of them on your track and load it in one click.Back to your plugins");
  await p.page.click('.soon [data-act="plugins-seg"]');
  assert.equal((await cards(p)).length, 3);

  const q = await pluginsPage(t, { items: [] });
  q.route("GET /api/library", { status: 500, body: { message: "Library is resting" } });
  await q.page.click("#tab-plugins");
  await q.until(() => q.eval(() => !!document.querySelector(".plug-error")), "the error");
  assert.equal(await q.eval(() => document.querySelector(".plug-error").textContent), "Couldn’t load your pluginsLibrary is restingTry again");
  q.route("GET /api/library", libraryRoute([]));
  await q.page.click('[data-act="plugins-reload"]');
  await q.until(() => q.eval(() => !!document.querySelector(".plug-none")), "the empty list");
  assert.equal(await q.eval(() => document.querySelector(".plug-none").textContent),
    "No plugins yet. Ask Quillmate for one — “a warm tape saturation effect” or “a soft pad synth”.");
});

test("a package from the chat: Load adds its card and opens the send menu; Open in Plugins reloads and shows the tab", async (t) => {
  const p = await pluginsPage(t, { slots: SLOTS(), items: [] });
  await p.eval(() => {
    const r = blocksFromOutput({ assets: [{ mimeType: "application/zip", fileId: "k9", metadataJson: JSON.stringify({ oq_plugin: {
      plugin_id: "grit", name: "Grit", kind: "effect", version: "1.0.0" } }) }] });
    fill(document.getElementById("viewSounds"), r.blocks.map(blockHTML));
  });
  await p.page.click('[data-act="chat-plugin-load"]');
  await p.until(() => p.eval(() => !!document.querySelector("#layer .menu")), "the send menu");
  assert.deepEqual(await menuItems(p), ["# Load Grit on…", "Vox / Empty Orquilo FX / false", "Unnamed track / Replaces Fixture Delay / false"]);
  await p.page.click('#layer .menu-item:has-text("Vox")');
  await p.settle();
  assert.deepEqual(p.callsOf("slots_load").map((c) => c.params), [["s-fx1", { pluginId: "grit", version: "1.0.0", name: "Grit" }]]);
  await p.page.click('[data-act="chat-plugin-open"]');
  await p.until(() => p.eval(() => state.tab === "plugins" && !!pluginsState.items && !pluginsState.loading), "the Plugins tab");
  assert.ok(p.requests.some((r) => r.path === "/api/library" && r.query.tag === "oq_plugin"));
});

test("package, author and track names from outside are shown as text in cards, menus, dialogs and toasts", async (t) => {
  const items = HOSTILE.slice(0, 5).map((text, i) => pkgItem(`h${i}`, { plugin_id: `h${i}`, name: text, kind: "effect", version: "1.0.0",
    description: text, author: text, author_id: "u-9" }, { createdAt: `2025-02-1${i}T10:00:00Z` }));
  const slots = HOSTILE.slice(0, 5).map((text, i) => ({ id: `s${i}`, kind: "fx", track: text, pluginId: i ? "" : "h0", pluginName: text,
    seen: 1, since: i, req: "", result: "" }));
  const p = await pluginsPage(t, { items, slots, clock: true, natives: { slots_load: { ok: false, error: HOSTILE[1] } } });
  await openTab(p);
  await checkShownAsText(p, "cards and the strip", HOSTILE.slice(0, 5));
  await more(p, "h2", "Details");
  await checkShownAsText(p, "details", [HOSTILE[2]]);
  await p.page.keyboard.press("Escape");
  await p.page.click('.plug-card[data-id="h3"] .plug-load');
  await checkShownAsText(p, "send menu", HOSTILE.slice(0, 5));
  await p.page.click('#layer .menu-item[data-v="slot:s4"]');
  await p.settle();
  await checkShownAsText(p, "toast", [`Couldn’t reach ${HOSTILE[4]}: ${HOSTILE[1]}`]);
});

test("the Library and Plugins tabs, their menus and dialogs have no serious or critical accessibility violation", async (t) => {
  const library = [
    { id: "a", mimeType: "audio/mpeg", originalFilename: "a.mp3", displayName: "Groove", blobHash: "bha", metadataJson: '{"duration_seconds":75}' },
    { id: "i", mimeType: "image/png", originalFilename: "i.png", displayName: "Cover", blobHash: "bhi" },
    { id: "m", mimeType: "audio/midi", originalFilename: "m.mid", displayName: "Chords", blobHash: "bhm" },
  ].map((it) => ({ tags: [], createdAt: "2025-02-20T10:00:00Z", ...it }));
  const p = await pluginsPage(t, { items: [...ITEMS, ...library], slots: SLOTS(), local: [effectPlugin()] });
  p.expectError(/Failed to load resource/);
  const check = async (where) => {
    const found = await seriousViolations(p.page);
    assert.deepEqual(found, [], where);
    const dir = path.join(artefactsDir, "assistant");
    fs.mkdirSync(dir, { recursive: true });
    await p.page.screenshot({ path: path.join(dir, `${where.replace(/[^a-z0-9]+/gi, "-")}.png`) });
  };
  await p.page.click("#tab-library");
  await p.until(() => p.eval(() => document.querySelectorAll("#libRows .lib-row").length === 3), "the library rows");
  await check("library tab");
  await openTab(p);
  await check("plugins tab");
  await more(p, "com.example.delay");
  await check("plugins more menu");
  await p.page.click('#layer .menu-item:has-text("Details")');
  // The whole faceplate, its header too, fills the picture's box once laid
  // out: no band left under it.
  const fit = () => p.eval(() => {
    const box = document.querySelector("#layer .dialog .plug-thumb");
    const inner = box && box.querySelector(".plug-face-inner");
    const header = inner && inner.querySelector(".oq-header");
    if (!box.style.height || !header) return null;
    const [b, i, hd] = [box, inner, header].map((e) => e.getBoundingClientRect());
    // (The box's height is rounded up to a whole pixel.)
    return { snug: b.bottom - i.bottom <= 1, whole: i.top >= b.top - 0.5 && i.bottom <= b.bottom + 0.5, header: hd.height > 0 };
  });
  await p.until(async () => (await fit())?.snug, "the faceplate filling its box");
  assert.deepEqual(await fit(), { snug: true, whole: true, header: true });
  await check("plugins details dialog");
  await p.page.keyboard.press("Escape");
  await p.page.click('.plug-card[data-id="wobble"] .plug-load');
  await check("plugins send menu");
  await p.page.keyboard.press("Escape");
  await more(p, "wobble", "Delete");
  await check("plugins delete dialog");
  await p.page.keyboard.press("Escape");
  await more(p, "wobble", "Rename");
  await check("plugins rename field");
});
