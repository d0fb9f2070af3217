// A walk through the window with the keyboard alone, as a user without a
// mouse takes it: sign in with an e-mail address, reach the Sounds tab,
// generate sounds, play one and work the player. At every step the focus is
// checked (a visible focus ring on the control named, by role and name) and
// so is what the step did (the natives called, what the window shows).
import assert from "node:assert/strict";
import { SIGNED_IN, assistantPages } from "../support/assistant_page.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
const schema = (...names) => JSON.stringify({ properties: Object.fromEntries(names.map((n) => [n, { type: "string" }])) });
const TOOLS = [{ id: "generate_music", operation: "generate_music", model: "v7",
  inputSchemaJson: schema("prompt", "duration_seconds", "versions") }];
// The last session was left on the chat tab.
const SAVED = { schema: 1, localSessionId: "sess-1", tab: "agent", userId: "u-1" };

// The focused element: its role (explicit or the native one), its
// accessible name, and whether its focus shows: it matches :focus-visible
// and it or one of its two nearest ancestors looks different without the
// focus (transitions held off while both looks are taken).
const focused = (p) => p.eval(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const implicit = { BUTTON: "button", A: "link", TEXTAREA: "textbox", SELECT: "combobox" };
  const inputRole = { search: "searchbox", email: "textbox", text: "textbox", checkbox: "checkbox" };
  const role = el.getAttribute("role") || (el.tagName === "INPUT" ? inputRole[el.type] : implicit[el.tagName]) || el.tagName;
  const label = el.id ? document.querySelector(`label[for="${el.id}"]`) : null;
  const name = (el.getAttribute("aria-label") || (label && label.textContent) || el.textContent || "").trim();
  const chain = [el, el.parentElement, el.parentElement && el.parentElement.parentElement].filter(Boolean);
  const look = () => chain.map((e) => {
    const s = getComputedStyle(e);
    return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.boxShadow, s.borderColor, s.backgroundColor].join(" ");
  }).join(";");
  const transitions = chain.map((e) => e.style.transition);
  chain.forEach((e) => { e.style.transition = "none"; });
  const visible = el.matches(":focus-visible");
  const on = look();
  el.blur();
  const off = look();
  el.focus({ focusVisible: true, preventScroll: true });
  chain.forEach((e, i) => { e.style.transition = transitions[i]; });
  return { role, name, ring: visible && on !== off };
});

// Presses `key` until the focus reaches the control, at most `max` times;
// the control must then show its focus ring.
async function moveTo(p, key, role, name, max = 40) {
  for (let i = 0; i < max; i++) {
    await p.page.keyboard.press(key);
    await p.settle(1);
    const f = await focused(p);
    if (f && f.role === role && f.name === name) {
      assert.ok(f.ring, `${role} "${name}" shows its focus`);
      return;
    }
  }
  assert.fail(`${key} never reached ${role} "${name}"; the focus is on ${JSON.stringify(await focused(p))}`);
}

async function press(p, key, role, name) {
  await p.page.keyboard.press(key);
  await p.settle();
  assert.deepEqual(await focused(p), { role, name, ring: true }, `after ${key}`);
}

// Enter on the focused control starts the second generated sound's preview
// with these options, and nothing else is asked of the preview engine.
async function enterPlaysSecondSound(p, options) {
  p.takeCalls();
  await p.page.keyboard.press("Enter");
  await p.until(() => p.callsOf("preview_play").length === 1, "the preview");
  await p.settle();
  assert.deepEqual(natives(p, "preview_"), [["preview_play", { id: "f-f11", kind: "audio", shape: "loop", bpm: 124, loop: true,
    url: "https://cdn.example/bh11" }, options]]);
}

const natives = (p, prefix) => p.takeCalls().filter((c) => c.name.startsWith(prefix)).map((c) => [c.name, ...c.params]);

test("signing in, generating, playing and working the player with the keyboard alone", async (t) => {
  const p = await pages.open(t, { clock: true, natives: { state_load: SAVED } });
  p.route("GET /api/v2/tools", { status: 200, body: { tools: TOOLS } });
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Jam" } } });
  p.route("POST /api/library/mint-url", (req) => ({ status: 200, body: { url: `https://cdn.example/${req.body.blobHash}` } }));
  let runs = 0;
  p.route("POST /api/generation", (req) => {
    const n = ++runs;
    const takes = Number(JSON.parse(req.body.payloadJson).versions);
    p.task(`task-${n}`, [{ data: { type: TERMINAL, terminalStatus: "GENERATION_STATUS_COMPLETED", output: { assets:
      Array.from({ length: takes }, (_, i) => ({ fileId: `f${n}${i}`, blobHash: `bh${n}${i}`, mimeType: "audio/wav",
        metadataJson: JSON.stringify({ title: `Glass ${n}.${i}` }) })) } } }]);
    return { status: 200, body: { taskId: `task-${n}` } };
  });

  // Sign in: the e-mail field, the address, Enter; the browser confirms.
  await p.eval(() => document.activeElement.blur());
  await moveTo(p, "Tab", "textbox", "Email");
  await p.page.keyboard.type("ada@example.com");
  await p.page.keyboard.press("Enter");
  await p.until(() => p.callsOf("auth_signInBrowser").length === 1, "the sign-in");
  assert.deepEqual(p.callsOf("auth_signInBrowser").map((c) => c.params), [[{ email: "ada@example.com" }]]);
  await p.tick(0);
  assert.equal(await p.eval(() => document.querySelector(".login-card").dataset.step), "browser");
  await p.emit("auth", SIGNED_IN);
  await p.tick(600);
  assert.equal(await p.eval(() => state.screen), "app");
  await p.tick(500);

  // The tab list: Tab reaches the chosen tab, the arrows move along the
  // tabs (round the ends), Enter opens one.
  await p.eval(() => document.activeElement && document.activeElement.blur());
  await moveTo(p, "Tab", "tab", "Quillmate");
  const tabs = [["ArrowRight", "Library"], ["ArrowLeft", "Quillmate"], ["ArrowLeft", "Plugins"], ["End", "Plugins"],
    ["Home", "Quillmate"], ["ArrowLeft", "Plugins"], ["ArrowRight", "Quillmate"], ["ArrowLeft", "Plugins"], ["ArrowLeft", "Sounds"]];
  for (const [key, name] of tabs) await press(p, key, "tab", name);
  assert.equal(await p.eval(() => state.tab), "agent", "moving along the tabs opens none");
  await press(p, "Enter", "tab", "Sounds");
  assert.deepEqual(await p.eval(() => [state.tab, document.getElementById("viewSounds").classList.contains("is-active"),
    document.getElementById("tab-sounds").getAttribute("aria-selected")]), ["sounds", true, "true"]);

  // Generate: the prompt field, a description, Enter.
  await moveTo(p, "Tab", "searchbox", "Describe or search sounds");
  await p.page.keyboard.type("glass pluck");
  await p.page.keyboard.press("Enter");
  await p.until(() => p.eval(() => document.querySelectorAll("#soundsList .sound-row:not(.is-skeleton)").length === 4), "the sounds");
  assert.deepEqual(await p.eval(() => Array.from(document.querySelectorAll("#soundsList .sound-row"),
    (r) => r.querySelector(".res-name > span").textContent)),
    ["Glass 1.0", "Glass 1.1", "Glass 2.0", "Glass 2.1"]);
  assert.equal(runs, 2);

  // The second row's play button, forward then back; Enter plays it.
  await moveTo(p, "Tab", "button", "Play Glass 1.1");
  await moveTo(p, "Tab", "button", "Play Glass 2.0", 10);
  await moveTo(p, "Shift+Tab", "button", "Play Glass 1.1", 10);
  await enterPlaysSecondSound(p, { sync: true, semitones: 0 });
  assert.deepEqual(await focused(p), { role: "button", name: "Pause Glass 1.1", ring: true }, "the row's button says Pause");
  assert.equal(await p.eval(() => document.querySelector("#player .res-name").textContent), "Glass 1.1");

  // The player: Pause with Space, the key up a semitone with Enter, Sync
  // off with Space, Play again with Enter.
  await moveTo(p, "Tab", "button", "Pause");
  await press(p, " ", "button", "Play");
  assert.deepEqual(natives(p, "preview_"), [["preview_stop"]]);
  assert.equal(await p.eval(() => state.playingId), null);
  await moveTo(p, "Tab", "button", "Up a semitone");
  await press(p, "Enter", "button", "Up a semitone");
  assert.equal(await p.eval(() => document.getElementById("semiValue").textContent), "+1");
  await moveTo(p, "Shift+Tab", "switch", "Sync to DAW");
  await press(p, " ", "switch", "Sync to DAW");
  assert.deepEqual(natives(p, "preview_"), [["preview_set", { sync: false }]]);
  assert.equal(await p.eval(() => document.querySelector('[data-act="sync-toggle"]').getAttribute("aria-checked")), "false");
  await moveTo(p, "Shift+Tab", "button", "Play");
  await enterPlaysSecondSound(p, { sync: false, semitones: 1 });
  assert.deepEqual(await focused(p), { role: "button", name: "Pause", ring: true }, "the player's button keeps the focus");

  // Escape leaves the preview playing and the focus where it was.
  await press(p, "Escape", "button", "Pause");
  assert.equal(await p.eval(() => state.playingId), "f-f11");
});
