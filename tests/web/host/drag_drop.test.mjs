// The host page's own drags and drops in Chromium: on Linux a saved audio
// row with a DAW file carries its "file://" address and path; elsewhere (and
// without the file) the native side drags. Dropped addresses, plain text and
// address-less files; nothing dropped ever navigates the page.
import { test, before, after } from "../support/page_test.mjs";
import assert from "node:assert/strict";
import { launchBrowser } from "../support/browser.mjs";
import { hostContext, openHostPage, calls, setAnswers, settle } from "../support/host_page.mjs";
import { initState, account } from "../support/host_fixtures.mjs";

let browser, context;
before(async () => {
  browser = await launchBrowser();
  context = await hostContext(browser);
  await context.addInitScript(RECORDING_TRANSFER);
});
after(() => browser.close());

async function done(page) {
  assert.deepEqual(page.errors, [], "page errors");
  assert.deepEqual(await page.evaluate(() => window.__oqTest.violations), [], "policy violations");
  await page.close();
}

const saved = (id, dawFile) => ({ id, title: `Take ${id}`, detail: "", prompt: "", local: true, playing: false, downloading: false, ...(dawFile ? { dawFile } : {}) });

async function audioPage(platform, rows) {
  const page = await openHostPage(context, { platform, answers: { oqInit: initState({ acct: account.signedIn }), oqAudioSearch: rows } });
  await page.locator("#tabLibrary").click();
  await page.locator("#modeAudio").click();
  await settle(page);
  await calls(page);
  return page;
}

// A DataTransfer made by a script ignores effects set outside a real drag:
// this one records them.
const RECORDING_TRANSFER = `window.recordingTransfer = function () {
  const dt = new DataTransfer();
  for (const name of ["effectAllowed", "dropEffect"]) {
    let v = name === "dropEffect" ? "none" : "uninitialized";
    Object.defineProperty(dt, name, { get: () => v, set: (x) => { v = x; } });
  }
  return dt;
};`;

// Starts a drag on row i the way the browser does and reads what it carries.
const dragStart = (page, i) => page.evaluate((index) => {
  const row = document.querySelectorAll("#list .row")[index];
  const dt = window.recordingTransfer();
  const go = row.dispatchEvent(new DragEvent("dragstart", { dataTransfer: dt, bubbles: true, cancelable: true }));
  const out = { started: go, uris: dt.getData("text/uri-list"), text: dt.getData("text/plain"), effect: dt.effectAllowed };
  row.dispatchEvent(new DragEvent("dragend", { bubbles: true }));
  return out;
}, i);

async function pressAndMove(page, i, dx) {
  const b = await page.locator("#list .row").nth(i).locator(".name").boundingBox();
  await page.mouse.move(b.x + 5, b.y + 5);
  await page.mouse.down();
  await page.mouse.move(b.x + 5 + dx, b.y + 5);
  await page.mouse.up();
  await settle(page);
  return calls(page);
}

test("Linux drag-out: the file's address with each segment encoded, and its path, as a copy", async () => {
  const paths = [
    ["/home/ana/Orquilo/Audio/My Song - 1a2b3c4d.wav", "file:///home/ana/Orquilo/Audio/My%20Song%20-%201a2b3c4d.wav"],
    ["/tmp/#1 take.wav", "file:///tmp/%231%20take.wav"],
    ["/tmp/100% wet.aiff", "file:///tmp/100%25%20wet.aiff"],
    ["/home/zo\u00eb/Caf\u00e9 \u2615/bass \u{1d11e}.mid", "file:///home/zo%C3%AB/Caf%C3%A9%20%E2%98%95/bass%20%F0%9D%84%9E.mid"],
    ["/tmp/a?b&c=d.wav", "file:///tmp/a%3Fb%26c%3Dd.wav"],
  ];
  const page = await audioPage("linux", paths.map(([p], i) => saved(`s${i}`, p)));
  for (let i = 0; i < paths.length; i++) {
    assert.equal(await page.locator("#list .row").nth(i).getAttribute("draggable"), "true");
    assert.deepEqual(await dragStart(page, i), { started: true, uris: paths[i][1], text: paths[i][0], effect: "copy" }, paths[i][0]);
  }
  // Neither the native drag nor a click follows the page's own drag.
  assert.deepEqual(await pressAndMove(page, 0, 40), []);
  await done(page);
});

test("the native side drags a saved row without a DAW file, and every row off Linux", async () => {
  const rows = [saved("plain"), saved("daw", "/tmp/x.wav"), { ...saved("online", "/tmp/y.wav"), local: false }];
  for (const [platform, want] of [
    ["linux", [[null, [["oqAudioDrag", "plain"]]], ["true", null], [null, [["oqAudioClick", "online"]]]]],
    ["mac", [[null, [["oqAudioDrag", "plain"]]], [null, [["oqAudioDrag", "daw"]]], [null, [["oqAudioClick", "online"]]]]],
  ]) {
    const page = await audioPage(platform, rows);
    for (let i = 0; i < rows.length; i++) {
      const [draggable, drag] = want[i];
      assert.equal(await page.locator("#list .row").nth(i).getAttribute("draggable"), draggable, `${platform} row ${i}`);
      if (drag) assert.deepEqual(await pressAndMove(page, i, 7), drag, `${platform} row ${i}`);
    }
    await done(page);
  }
});

// Dispatches a drag over the page and a drop carrying the given data;
// returns whether each was prevented and whether the card lit up.
const dropOn = (page, data, { files = false, target = "#list" } = {}) => page.evaluate(([d, f, sel]) => {
  const dt = window.recordingTransfer();
  for (const [type, value] of Object.entries(d)) dt.setData(type, value);
  if (f) dt.items.add(new File(["x"], "pad.oq"));
  const at = document.querySelector(sel);
  const ev = (type) => new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
  const overAllowed = at.dispatchEvent(ev("dragover"));
  const lit = document.getElementById("emptyCard").classList.contains("drop");
  const effect = dt.dropEffect;
  const dropAllowed = at.dispatchEvent(ev("drop"));
  return { overPrevented: !overAllowed, dropPrevented: !dropAllowed, lit, effect, litAfter: document.getElementById("emptyCard").classList.contains("drop") };
}, [data, files, target]);

test("drops: file addresses with or without localhost, plain text, files without an address", async () => {
  const page = await openHostPage(context, { platform: "linux", answers: { oqInit: initState(), oqLibrary: [], oqLoadFile: "" } });
  await calls(page);
  const rows = [
    [{ "text/uri-list": "file:///tmp/My%20Synth%20%231.oq" }, false, "/tmp/My Synth #1.oq"],
    [{ "text/uri-list": "file://localhost/home/zo%C3%AB/pad%20%F0%9D%84%9E.oq" }, true, "/home/zo\u00eb/pad \u{1d11e}.oq"],
    [{ "text/uri-list": "# from a file manager\r\n\r\n  file:///a.oq\r\nfile:///b.oq\r\n" }, true, "/a.oq"],
    [{ "text/uri-list": "FILE://LOCALHOST/up.oq" }, false, "/up.oq"],
    [{ "text/uri-list": "file:///bad%zz.oq" }, false, "/bad%zz.oq"],
    [{ "text/plain": "  /tmp/typed path.oq \n" }, false, "/tmp/typed path.oq"],
    [{ "text/plain": "file:///tmp/from%20text.oq" }, false, "/tmp/from text.oq"],
  ];
  for (const [data, files, path] of rows) {
    assert.deepEqual(await dropOn(page, data, { files, target: "#emptyCard" }),
      { overPrevented: true, dropPrevented: true, lit: true, effect: "copy", litAfter: false }, JSON.stringify(data));
    await settle(page);
    assert.deepEqual(await calls(page), [["oqLoadFile", path], ["oqView", "plugin"]], JSON.stringify(data));
  }

  // Text that is no address goes to the native side as a path; its refusal
  // is toasted and the view stays.
  await page.locator("#tabLibrary").click();
  await settle(page);
  await calls(page);
  await setAnswers(page, { oqLoadFile: "Couldn't open not a path: no such file." });
  await dropOn(page, { "text/plain": "not a path" });
  await settle(page);
  assert.deepEqual(await calls(page), [["oqLoadFile", "not a path"]]);
  assert.equal(await page.locator("#toast").textContent(), "Couldn't open not a path: no such file.");
  assert.equal(await page.locator("#libraryView").isVisible(), true);

  // Files with no address: the error toast on Linux, nothing loaded.
  assert.equal((await dropOn(page, {}, { files: true })).dropPrevented, true);
  await settle(page);
  assert.deepEqual(await calls(page), []);
  assert.equal(await page.locator("#toast").textContent(), "Drop a .oq file from your file manager.");
  assert.ok(await page.locator("#toast").evaluate((t) => t.classList.contains("error")));

  // Anything else is refused, yet prevented, so nothing navigates.
  assert.deepEqual(await dropOn(page, { "text/html": "<b>x</b>" }),
    { overPrevented: true, dropPrevented: true, lit: false, effect: "none", litAfter: false });
  await settle(page);
  assert.deepEqual(await calls(page), []);
  // Plain text dragged into the search field is typed there.
  assert.equal((await dropOn(page, { "text/plain": "pad" }, { target: "#search" })).dropPrevented, false);
  assert.deepEqual(await calls(page), []);
  await done(page);
});

test("drops: the highlight leaves with the drag; off Linux address-less files do nothing; the page's own drag is no drop", async () => {
  const mac = await openHostPage(context, { platform: "mac", answers: { oqInit: initState(), oqLibrary: [] } });
  await calls(mac);
  const lit = () => mac.evaluate(() => document.getElementById("emptyCard").classList.contains("drop"));
  await mac.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData("text/uri-list", "file:///x.oq");
    document.body.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  assert.equal(await lit(), true);
  await mac.evaluate(() => document.body.dispatchEvent(new DragEvent("dragleave", { bubbles: true, relatedTarget: document.getElementById("list") })));
  assert.equal(await lit(), true, "moving between elements keeps the highlight");
  await mac.evaluate(() => document.body.dispatchEvent(new DragEvent("dragleave", { bubbles: true, relatedTarget: null })));
  assert.equal(await lit(), false, "leaving the window clears it");
  assert.equal((await dropOn(mac, {}, { files: true })).dropPrevented, true);
  await settle(mac);
  assert.deepEqual(await calls(mac), []);
  assert.equal(await mac.locator("#toast").evaluate((t) => t.classList.contains("show")), false);
  await done(mac);

  const page = await audioPage("linux", [saved("own", "/tmp/own take.wav")]);
  const result = await page.evaluate(() => {
    const row = document.querySelector("#list .row");
    const dt = window.recordingTransfer();
    row.dispatchEvent(new DragEvent("dragstart", { dataTransfer: dt, bubbles: true, cancelable: true }));
    const over = new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true });
    document.body.dispatchEvent(over);
    const lit = document.getElementById("emptyCard").classList.contains("drop");
    const dropped = !document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    row.dispatchEvent(new DragEvent("dragend", { bubbles: true }));
    return { lit, effect: dt.dropEffect, dropped };
  });
  assert.deepEqual(result, { lit: false, effect: "none", dropped: true });
  await settle(page);
  assert.deepEqual(await calls(page), []);
  await done(page);
});
