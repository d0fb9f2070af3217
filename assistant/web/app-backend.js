// The page's link to the plug-in around the views: start-up, sign-in, host
// events and the saved session; previews, drag-out preparation and drag and
// drop. Two regions, each replaced as a whole by its own work (README.md).

/* ===== Region: Start-up, sign-in, host events and saved session ===== */
// boot() runs once, from main.js. Each start-up step stands on its own: a
// step that fails is skipped and the next one runs, so the page always
// reaches the sign-in screen or the app. Sign-in itself (device code,
// tokens, keychain) is the plug-in's; the page starts it, shows the code and
// follows the "auth" events. The session the page keeps in the DAW project
// is saved here and restored once, before the sign-in state is read, so a
// reopened project's inputs are in place when the app first draws.

const SAVE_DELAY_MS = 400;
// The plug-in refuses a state of more than 65536 bytes outright; the page
// keeps its part well under that.
const SAVED_SESSION_MAX_BYTES = 60000;
const SAVED_SESSION_MIN_ENTRIES = 5;
const SAVED_SESSION_LIMITS = { session: 60, sounds: 40, liked: 100, kindraSaved: 100 };
const SAVED_ASSET_FIELDS = ["id", "name", "kind", "path", "fileId", "blobHash", "source", "bars", "bpm", "dur", "key", "sig",
  "mime", "size", "type", "inst", "isStem", "stemName"];
const ENTER_APP_DELAY_MS = 600; // the "done" step shows before the app
const WELCOME_DELAY_MS = 500;
const FOCUS_DELAY_MS = 30;
const RETRY_TOAST_MIN_SECONDS = 2;
const UI_SCALES = [["S", 0.85], ["M", 1], ["L", 1.25]];
const EMAIL_SHAPE = /^\S+@\S+\.\S+$/;

let saveTimer = null;
let lastSavedText = null; // the text the plug-in holds; an unchanged save is skipped
let enterTimer = null;
let welcomeTimer = null;

/* --- Sign-in screen --- */

function renderOutsideCard() {
  fill(document.getElementById("login"),
    h("div", { class: "login-card login-card--outside" },
      h("img", { class: "login-logo", src: "logo-full.png", alt: "Orquilo", width: 320, height: 73 }),
      h("h1", { class: "login-title", text: "Open Orquilo in your DAW" }),
      h("p", { class: "login-lead", text: "This page is the Orquilo plugin’s window. Load the plugin on a track in your DAW or video editor to use it." })));
}

// The host line under the brand panel: host, format (when it differs) and rate.
function loginHostText() {
  const ctx = state.ctx;
  return [ctx.host, ctx.format && ctx.format !== ctx.host ? ctx.format : "",
    ctx.sampleRate ? `${Number(ctx.sampleRate) / 1000} kHz` : ""].filter(Boolean).join(" · ");
}

function updateLoginHost() {
  const el = document.getElementById("loginHost");
  if (el && el.textContent !== loginHostText()) el.textContent = loginHostText();
}

// The picture of the flow: a clip from the DAW, the chat, a clip made for it.
function loginBrand() {
  const clip = (id, shape, name, line, hue, icon) => h("div", { class: "flow-clip" },
    h("span", { class: "tile tile--sm", dataset: { hue } }, ic(icon)),
    h("div", { class: "flow-text" }, h("div", { class: "flow-name", text: name }), h("div", { class: "flow-line", text: line })),
    waveHTML({ id, seed: id, shape }, 40));
  return h("section", { class: "login-brand", "aria-label": "Orquilo" },
    h("div", { class: "login-flow", "aria-hidden": "true" },
      clip("login-vox", "vocal", "Vox Lead", "From your DAW · 4 bars", "blue", "mic"),
      h("div", { class: "flow-chat" }, h("span", { class: "tile tile--sm tile--qm" }, ic("sparkles")),
        h("span", { class: "flow-name", text: "Quillmate" })),
      clip("login-sub", "bass", "Sub bass line", "F minor · 124 BPM", "indigo", "audio-waveform")),
    h("h2", { class: "login-headline", text: "Your AI music team, inside your DAW." }),
    h("p", { class: "login-tagline", text: "Capture a part. Describe a sound. Drag it back in." }),
    h("p", { class: "login-host", id: "loginHost", text: loginHostText() }));
}

// The device code in boxes, split in two halves: at its first hyphen, else
// after ceil(length / 2) characters.
function codeHalves(code) {
  const text = String(code || "").toUpperCase();
  if (!text) return ["---", "---"];
  const at = text.indexOf("-");
  const cut = at >= 0 ? at : Math.ceil(text.length / 2);
  return [text.slice(0, cut), text.slice(cut)].map((half) => half.replace(/-/g, ""));
}

function codeBoxes(code) {
  const [first, second] = codeHalves(code);
  const boxes = (half) => h("span", { class: "code-half" },
    Array.from(half).map((c) => h("span", { class: "code-box", text: c })));
  return h("div", { class: "login-code", role: "img", "aria-label": `Code ${first} ${second}` },
    boxes(first), boxes(second));
}

function spinnerLine(text) {
  return h("p", { class: "login-wait" }, h("span", { class: "spinner", "aria-hidden": "true" }), h("span", { text }));
}

function backButton() {
  return h("button", { type: "button", class: "login-back", dataset: { act: "login-back" } }, ic("chevron-left"), "Back");
}

function loginChoose() {
  const l = state.login;
  return [
    h("h1", { class: "login-title", text: "Sign in to Orquilo" }),
    h("button", { type: "button", class: "btn btn--primary btn--wide", dataset: { act: "login-browser" } },
      ic("external-link"), "Continue in browser"),
    h("div", { class: "login-providers" },
      ["Google", "Apple"].map((p) => h("button", {
        type: "button", class: "btn btn--wide", dataset: { act: "login-browser", provider: p }, text: `Continue with ${p}`,
      }))),
    h("div", { class: "login-divider", role: "separator", text: "or use email" }),
    h("form", { id: "loginForm", class: "login-form", novalidate: true },
      h("div", { class: "login-field-head" },
        h("label", { for: "loginEmail", text: "Email" }),
        h("button", { type: "button", class: "link-btn", dataset: { act: "login-forgot" }, text: "Forgot password?" })),
      h("input", {
        id: "loginEmail", class: "text-field", type: "email", name: "email", autocomplete: "email", placeholder: "you@example.com",
        value: l.email, "aria-invalid": l.error ? "true" : null, "aria-describedby": l.error ? "loginError" : null,
      }),
      l.error ? h("p", { class: "login-error", id: "loginError", role: "alert", text: l.error }) : null,
      h("button", { type: "submit", class: "btn btn--wide", text: "Continue with email" }),
      h("p", { class: "login-note", text: "You’ll enter your password on the Orquilo page in your browser, so it never passes through your DAW." })),
    h("p", { class: "login-alt" }, "New to Orquilo? ",
      h("button", { type: "button", class: "link-btn", dataset: { act: "login-signup" }, text: "Create a free account" })),
    h("p", { class: "login-legal", text: "By continuing you agree to the Orquilo Terms and Privacy Policy." }),
  ];
}

function loginBrowser() {
  const l = state.login;
  return [
    backButton(),
    h("h1", { class: "login-title", text: "Finish in your browser" }),
    h("p", { class: "login-lead" }, "We opened Orquilo sign-in",
      l.provider ? ` — choose ${l.provider} there` : "", ". Check that it shows this code, then confirm there."),
    codeBoxes(l.code),
    spinnerLine("Waiting for you to confirm…"),
    h("div", { class: "login-actions" },
      h("button", { type: "button", class: "btn", dataset: { act: "login-reopen" } }, ic("external-link"), "Open the page again"),
      h("button", { type: "button", class: "btn", dataset: { act: "login-copy" } }, ic("copy"), "Copy link")),
    h("p", { class: "login-note", text: "You can sign in with Google, Apple or your email on that page." }),
  ];
}

const LOGIN_STEPS = {
  choose: loginChoose,
  starting: () => [spinnerLine("Opening your browser…")],
  browser: loginBrowser,
  expired: () => [
    backButton(),
    h("h1", { class: "login-title", text: "That code expired" }),
    h("p", { class: "login-lead", text: "Codes last a few minutes. Get a new one and confirm it in your browser." }),
    h("button", { type: "button", class: "btn btn--primary btn--wide", dataset: { act: "login-browser" }, text: "Get a new code" }),
  ],
  done: () => [
    h("span", { class: "login-check" }, ic("check")),
    h("h1", { class: "login-title", text: "You’re signed in" }),
    h("p", { class: "login-lead", text: "Opening Orquilo…" }),
  ],
};

function renderLogin() {
  const step = LOGIN_STEPS[state.login.step] ? state.login.step : "choose";
  fill(document.getElementById("login"),
    h("div", { class: "login-wrap" },
      loginBrand(),
      h("div", { class: "login-card", dataset: { step } }, LOGIN_STEPS[step]())));
  if (step === "choose" && !state.login.error) {
    setTimeout(() => {
      if (document.hasFocus()) focusEmail();
    }, FOCUS_DELAY_MS);
  }
}

function focusEmail() {
  const field = document.getElementById("loginEmail");
  if (field) field.focus({ preventScroll: true });
}

async function startSignIn(provider, extra = {}) {
  state.login = { ...state.login, step: "starting", provider: provider || null, error: "" };
  renderLogin();
  let r;
  try {
    r = await OQHost.auth.startBrowserSignIn({ provider: provider || undefined, ...extra });
  } catch (e) {
    r = { error: e && e.message };
  }
  // An "auth" event (signed in elsewhere, or the code itself) may have moved on.
  if (state.screen !== "login" || state.login.step !== "starting") return;
  if (!r || typeof r !== "object" || r.error) {
    state.login = { ...state.login, step: "choose", error: (r && typeof r.error === "string" && r.error) || "Sign-in couldn’t start." };
  } else {
    state.login = { ...state.login, step: "browser", code: String(r.code || ""), url: String(r.completeUrl || r.url || "") };
  }
  renderLogin();
}

function submitEmail(form) {
  const field = form.querySelector("#loginEmail");
  const email = String(field ? field.value : "").trim();
  state.login.email = email;
  let error = "";
  if (!email) error = "Enter your email.";
  else if (!EMAIL_SHAPE.test(email)) error = "That email doesn’t look right. Check it and try again.";
  if (error) {
    state.login.error = error;
    renderLogin();
    focusEmail();
    return;
  }
  startSignIn(null, { email });
}

Object.assign(ACTIONS, {
  "login-browser": (el) => startSignIn(el.dataset.provider || null),
  "login-signup": () => startSignIn(null, { signup: true }),
  "login-back": () => {
    OQHost.auth.cancel().catch(() => {});
    state.login = { ...state.login, step: "choose", error: "", code: "", url: "" };
    renderLogin();
  },
  // Only a web address leaves for the browser.
  "login-reopen": () => {
    const url = httpsUrl(state.login.url);
    if (!url) return;
    OQHost.openExternal(url).catch(() => {});
    toast("Opened the sign-in page in your browser", "external-link");
  },
  "login-copy": () => {
    if (!state.login.url) return;
    copyText(state.login.url).then(() => toast("Link copied", "copy"), () => {});
  },
  "login-forgot": () => {
    OQHost.openExternal(`${WEBSITE}/`).catch(() => {});
    toast("Opened in your browser", "external-link");
  },
});
FORMS.loginForm = (form) => submitEmail(form);
INPUTS.loginEmail = (el) => {
  state.login.email = el.value;
};

/* --- Entering and leaving the app --- */

// Who owns the account data on the page: the user's id, else the e-mail.
function userKey(user) {
  if (!user || typeof user !== "object") return "";
  return String(user.id || user.email || "");
}

function enterApp() {
  clearTimeout(enterTimer);
  enterTimer = null;
  const key = userKey(state.user);
  if (state.lastUserId && key !== state.lastUserId) resetUserState();
  if (key) state.lastUserId = key;
  state.screen = "app";
  renderAll();
  loadKindra();
  registry().then(() => {
    if (state.screen === "app" && state.tab === "tools") renderTools();
  }, () => {});
  clearTimeout(welcomeTimer);
  welcomeTimer = setTimeout(() => {
    if (state.screen !== "app") return;
    const u = state.user || {};
    toast(`Signed in as ${u.name || u.email || "you"}`, "circle-check");
    showCoach();
  }, WELCOME_DELAY_MS);
}

// Drops what belongs to the signed-in account; the host project's own
// items (captures, imported files) stay.
function resetUserState() {
  Object.assign(state, {
    projectId: null, sessionName: "", library: [], libCursor: null, libDone: false, libLoading: false, libAutoPages: 0,
    kindraMine: [], kindraLib: [], kindraSaved: new Set(), kindraLoaded: false, kindraFailed: false,
    thread: [], attachments: [], viewingChat: null, sessionProjectId: null, chatTitle: "New chat",
    sounds: [], kit: [], toolRuns: {}, kindraRuns: {}, soundKindra: null, liked: new Set(),
  });
  forgetAccountCaches();
  forgetWorkflows();
  forgetKindraWatches();
  const kept = [];
  for (const id of state.session) {
    const a = getA(id);
    if (!a) continue;
    for (const k of ["fileId", "uploading", "uploadPromise", "uploadError"]) delete a[k];
    if (a.path) {
      delete a.blobHash;
      kept.push(id);
    } else {
      delete a.prep;
      delete a.prepError;
    }
  }
  state.session = kept;
  if (!kept.includes(state.selSession)) state.selSession = null;
  if (state.sel && !kept.includes(state.sel)) state.sel = null;
  saveSession();
}

function signedOut(message) {
  clearTimeout(enterTimer);
  clearTimeout(welcomeTimer);
  enterTimer = null;
  OQHost.preview.stop().catch(() => {});
  setPlaying(null);
  resetUserState();
  closeMenu();
  removeCoach();
  const email = (state.user && typeof state.user.email === "string" && state.user.email) || state.login.email;
  const expired = message === "expired";
  state.screen = "login";
  state.login = {
    step: expired ? "expired" : "choose", error: !expired && message ? String(message) : "", code: "", url: "",
    provider: null, email,
  };
  state.user = null;
  renderAll();
}

function onAuth(s) {
  if (!s || typeof s !== "object") return;
  if (s.state === "pending") {
    // A card already showing a code keeps what is on it.
    if (state.login.step === "browser") return;
    state.login = { ...state.login, step: "browser", error: "", code: String(s.code || ""), url: String(s.completeUrl || s.url || "") };
    if (state.screen === "login") renderLogin();
  } else if (s.state === "signed-in") {
    if (s.user && typeof s.user === "object") state.user = s.user;
    if (state.screen === "app") {
      renderHeader();
      return;
    }
    if (enterTimer) return;
    state.login = { ...state.login, step: "done", error: "" };
    renderLogin();
    enterTimer = setTimeout(enterApp, ENTER_APP_DELAY_MS);
  } else if (s.state === "signed-out") {
    signedOut(typeof s.message === "string" ? s.message : "");
  }
}

/* --- Host events --- */

// A time signature as the page uses it: a value of 0 or less reads as 4,
// as the plug-in's own musical time does, so no bar is ever 0 long.
function normSig(sig) {
  const part = (v) => (Number.isInteger(v) && v > 0 ? v : 4);
  return Array.isArray(sig) ? [part(sig[0]), part(sig[1])] : [4, 4];
}

// A track colour the style sheet may take: a hex colour, else the DAW's.
function trackColor(color) {
  return typeof color === "string" && /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(color) ? color : "#93d3fb";
}

function onContext(ev) {
  if (!ev || typeof ev !== "object" || Array.isArray(ev)) return;
  const prev = state.ctx;
  const hasTempo = typeof ev.tempo === "number" && ev.tempo > 0;
  const track = ev.track && typeof ev.track === "object" ? ev.track : {};
  const fps = Number(ev.fps);
  state.ctx = {
    ...ev,
    host: typeof ev.host === "string" ? ev.host : prev.host,
    sampleRate: Number(ev.sampleRate) > 0 ? Number(ev.sampleRate) : prev.sampleRate,
    channels: ev.channels === "Mono" ? "Mono" : "Stereo",
    hasTempo,
    tempo: hasTempo ? ev.tempo : state.manualTempo || prev.tempo || 120,
    sig: normSig(ev.sig),
    track: { ...track, name: typeof track.name === "string" && track.name ? track.name : "This track", color: trackColor(track.color) },
    fps: fps > 0 ? Math.round(fps * 1000) / 1000 : null,
  };
  const ctx = state.ctx;
  if (ctx.videoHost && !state.modeChosen) state.modeVideo = true;
  if (state.screen !== "app") {
    updateHeaderLive();
    updateLoginHost();
    return;
  }
  const structural = ctx.host !== prev.host || !!ctx.araSupported !== !!prev.araSupported
    || ctx.track.name !== prev.track.name || ctx.track.color !== prev.track.color || ctx.sampleRate !== prev.sampleRate
    || !!ctx.loop !== !!prev.loop || ctx.hasTempo !== prev.hasTempo;
  if (structural) {
    if (!ctx.araSupported) state.araOn = false;
    renderRail();
  } else {
    updateRailLive();
  }
  updateHeaderLive();
  if (ctx.tempo !== prev.tempo || ctx.sig[0] !== prev.sig[0] || ctx.sig[1] !== prev.sig[1]) {
    renderSounds();
    renderAttachments();
    renderPlayer();
    if (state.toolOpen) renderTools();
    schedulePrepRefresh();
  }
}

function onRetry(ev) {
  const seconds = ev && Number(ev.seconds);
  if (seconds >= RETRY_TOAST_MIN_SECONDS) toast(`Busy, retrying in ${seconds} s`, "clock");
}

function onOffline(offline) {
  state.offline = !!offline;
  const banner = document.getElementById("offlineBanner");
  if (state.offline && !banner) {
    root().prepend(h("div", { id: "offlineBanner", class: "offline-banner", role: "status" },
      ic("cloud"), "You’re offline. Previews and prepared files still work."));
  } else if (!state.offline && banner) {
    banner.remove();
  }
}

OQHost.on("context", onContext);
OQHost.on("auth", onAuth);
OQHost.on("retry", onRetry);
OQ.on("offline", onOffline);

/* --- The saved session --- */

function savedAsset(a) {
  const out = {};
  for (const k of SAVED_ASSET_FIELDS) if (a[k] !== undefined) out[k] = a[k];
  return out;
}

function savedSession() {
  const assets = (ids) => ids.map(getA).filter(Boolean);
  return {
    schema: 1,
    localSessionId: state.localSessionId,
    projectId: state.projectId,
    sessionName: state.sessionName,
    key: state.key,
    // A detection cannot outlive the page.
    keyState: state.keyState === "detecting" ? (state.key ? "detected" : "none") : state.keyState,
    tab: state.tab,
    araOn: state.araOn,
    sync: state.sync,
    semis: state.semis,
    linkKey: state.linkKey,
    linkTempo: state.linkTempo,
    manualTempo: state.manualTempo,
    captureBars: state.capture.bars,
    session: assets(state.session).slice(0, SAVED_SESSION_LIMITS.session).map(savedAsset),
    sounds: assets(state.sounds).filter((a) => !a.skeleton && a.fileId).slice(0, SAVED_SESSION_LIMITS.sounds).map(savedAsset),
    liked: [...state.liked].slice(0, SAVED_SESSION_LIMITS.liked),
    kindraSaved: [...state.kindraSaved].slice(0, SAVED_SESSION_LIMITS.kindraSaved),
    // Whose account data this is: another user's restore resets it.
    userId: userKey(state.user) || state.lastUserId || null,
  };
}

// The bytes the plug-in stores for a JSON text. It writes every character
// outside printable ASCII, and "<", as a six-byte \u escape (a character
// outside the basic plane as two), so a name in Japanese takes six bytes a
// character there, twice its UTF-8 length.
function storedBytes(text) {
  const escaped = text.match(/[^\x20-\x7e]|</g);
  return text.length + 5 * (escaped ? escaped.length : 0);
}

// The text of the saved session, shortened from the end of both lists
// (never below a few session entries) until it fits.
function savedSessionText() {
  const value = savedSession();
  let text = JSON.stringify(value);
  while (storedBytes(text) > SAVED_SESSION_MAX_BYTES && value.session.length > SAVED_SESSION_MIN_ENTRIES) {
    value.session.pop();
    value.sounds.pop();
    text = JSON.stringify(value);
  }
  return text;
}

// Every change of a saved field calls this; only the last call of a burst
// saves, and only a text that differs from the one the plug-in holds (an
// unchanged save would still tell the DAW its project changed).
function saveSession() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, SAVE_DELAY_MS);
}

function saveNow() {
  clearTimeout(saveTimer);
  saveTimer = null;
  const text = savedSessionText();
  if (text === lastSavedText) return;
  OQHost.state.save(JSON.parse(text)).then((r) => {
    if (r && r.ok !== false && !r.error) lastSavedText = text;
  }, () => {});
}

// A window closing within the save delay still keeps its last change.
window.addEventListener("pagehide", () => {
  if (saveTimer) saveNow();
});

// The saved session and the plug-in's answers are outside input.
function isString(v) {
  return typeof v === "string";
}

function restoredKey(key) {
  if (!key || typeof key !== "object" || !Number.isInteger(key.root)) return null;
  return ["min", "maj", "note"].includes(key.mode) ? { root: mod12(key.root), mode: key.mode } : null;
}

// A saved asset record as an asset again; anything malformed is left out.
function restoredAsset(rec) {
  if (!rec || typeof rec !== "object" || !isString(rec.id) || !rec.id) return null;
  const a = {};
  for (const k of SAVED_ASSET_FIELDS) if (rec[k] !== undefined && rec[k] !== null) a[k] = rec[k];
  for (const k of ["name", "kind", "path", "fileId", "blobHash", "source", "mime", "type", "inst", "stemName"]) {
    if (a[k] !== undefined && !isString(a[k])) delete a[k];
  }
  for (const k of ["bars", "bpm", "dur", "size"]) if (a[k] !== undefined && !(Number(a[k]) > 0)) delete a[k];
  if (a.key !== undefined) a.key = restoredKey(a.key) || undefined;
  if (a.sig !== undefined) a.sig = normSig(a.sig);
  return decorate(addAsset(a));
}

function restoreSession(value) {
  if (!value || typeof value !== "object" || Array.isArray(value) || value.schema !== 1) return;
  const v = value;
  if (isString(v.localSessionId) && v.localSessionId) state.localSessionId = v.localSessionId;
  state.projectId = isString(v.projectId) && v.projectId ? v.projectId : null;
  state.sessionName = isString(v.sessionName) ? v.sessionName : "";
  state.key = restoredKey(v.key);
  const keyState = ["detected", "manual"].includes(v.keyState) ? v.keyState : "detected";
  state.keyState = state.key ? keyState : "none";
  if (TABS.some((t) => t.key === v.tab)) state.tab = v.tab;
  state.sync = typeof v.sync === "boolean" ? v.sync : true;
  state.semis = Number.isInteger(v.semis) ? Math.max(-12, Math.min(12, v.semis)) : 0;
  state.linkKey = typeof v.linkKey === "boolean" ? v.linkKey : true;
  state.linkTempo = typeof v.linkTempo === "boolean" ? v.linkTempo : true;
  state.manualTempo = typeof v.manualTempo === "number" && v.manualTempo >= 40 && v.manualTempo <= 300 ? v.manualTempo : null;
  if (CAPTURE_BARS.includes(v.captureBars)) state.capture.bars = v.captureBars;
  state.araOn = false;
  const records = (list) => [...new Set((Array.isArray(list) ? list : []).map(restoredAsset).filter(Boolean).map((a) => a.id))];
  state.session = records(v.session);
  state.sounds = records(v.sounds);
  const ids = (list) => new Set((Array.isArray(list) ? list : []).filter(isString));
  state.liked = ids(v.liked);
  state.kindraSaved = ids(v.kindraSaved);
  if (isString(v.userId) && v.userId) state.lastUserId = v.userId;
  // What the plug-in holds now, so that drawing it again saves nothing.
  lastSavedText = savedSessionText();
  for (const id of state.session) {
    const a = getA(id);
    if (a.path) reimport(a);
  }
}

// A restored file is offered to the plug-in again; one that is gone keeps
// its asset without a path (a library copy, if any, still serves).
function reimport(a) {
  OQHost.files.importPaths([a.path]).then((r) => {
    const item = Array.isArray(r) ? r[0] : null;
    if (item && typeof item === "object" && !item.error) return;
    delete a.path;
    if (state.screen === "app") renderSessionList();
  }, () => {});
}

/* --- Account popover and settings --- */

function radioButtons(act, label, options, current) {
  return h("div", { class: "seg", role: "radiogroup", "aria-label": label }, options.map(([text, value]) => h("button", {
    type: "button", class: "seg-btn", role: "radio", "aria-checked": String(value === current),
    dataset: { act, v: String(value) }, text,
  })));
}

function markChecked(act, value) {
  for (const b of $$(`#layer [data-act="${act}"]`)) b.setAttribute("aria-checked", String(b.dataset.v === String(value)));
}

function accountRow(label, ...content) {
  return h("div", { class: "acct-row" }, h("span", { class: "acct-label", text: label }), h("div", { class: "acct-value" }, content));
}

function revealLabel() {
  if (state.os === "mac") return "Show in Finder";
  if (state.os === "win") return "Show in Explorer";
  return "Show folder";
}

function accountContent() {
  const u = state.user || {};
  const fmt = state.format;
  return [
    h("div", { class: "acct-user" },
      h("span", { class: "acct-initial", "aria-hidden": "true", text: userInitial(u) }),
      h("div", { class: "acct-who" }, h("div", { class: "acct-name", text: u.name || "Signed in" }),
        u.email ? h("div", { class: "acct-email", text: u.email }) : null)),
    accountRow("UI size", radioButtons("ui-scale", "UI size", UI_SCALES, state.uiScale)),
    accountRow("Drag-out format", h("button", {
      type: "button", class: "btn btn--small", dataset: { act: "format-menu" },
      text: fmt === "MP3" ? fmt : `${fmt} · 24-bit`,
    })),
    accountRow("Preview output", radioButtons("preview-out", "Preview output", [["Host track", "host"], ["System audio", "system"]],
      state.previewOutput)),
    accountRow("Mode", radioButtons("mode-switch", "Mode", [["Music", "music"], ["Video", "video"]], state.modeVideo ? "video" : "music")),
    h("div", { class: "acct-folder" },
      h("span", { class: "acct-label", text: "Drag-out folder" }),
      h("div", { class: "acct-path", id: "acctFolder", title: state.dragOutFolder, text: state.dragOutFolder }),
      h("div", { class: "acct-folder-actions" },
        h("button", { type: "button", class: "link-btn", dataset: { act: "dragout-change" }, text: "Change…" }),
        h("button", { type: "button", class: "link-btn", dataset: { act: "dragout-show" }, text: revealLabel() }))),
    accountRow("Preview cache", h("span", { class: "acct-cache", id: "acctCache", text: "…" }),
      h("button", { type: "button", class: "link-btn", dataset: { act: "cache-clear" }, text: "Clear" })),
    h("div", { class: "menu-sep", role: "separator" }),
    h("button", { type: "button", class: "menu-item", dataset: { act: "open-web", url: `${WEBSITE}/` } },
      ic("globe"), h("span", { class: "menu-label", text: "Your Orquilo account" })),
    h("button", { type: "button", class: "menu-item", dataset: { act: "open-web", url: `${WEBSITE}/help` } },
      ic("circle-help"), h("span", { class: "menu-label", text: "Help and shortcuts" })),
    h("button", { type: "button", class: "menu-item", dataset: { act: "sign-out" } },
      ic("log-out"), h("span", { class: "menu-label", text: "Sign out" })),
    h("p", { class: "acct-version", text: `Orquilo plugin ${state.version} · ${state.ctx.format} · UI ${state.uiVersion}` }),
  ];
}

function openAccount(anchor) {
  const menu = asDialog(openPopover(anchor, accountContent(), { cls: "acct", width: 300, align: "end" }), "Account");
  OQHost.cache.size().then((r) => {
    const bytes = r && Number(r.bytes);
    const el = document.getElementById("acctCache");
    if (el && menu.isConnected && Number.isFinite(bytes) && bytes >= 0) el.textContent = `${Math.round(bytes / 1048576)} MB`;
  }, () => {});
}

Object.assign(ACTIONS, {
  account: (el) => openAccount(el),
  "ui-scale": (el) => {
    const s = Number(el.dataset.v);
    if (!UI_SCALES.some(([, v]) => v === s)) return;
    applyUiScale(s);
    OQHost.setUiScale(s).catch(() => {});
    markChecked("ui-scale", s);
  },
  "preview-out": (el) => {
    const previewOutput = el.dataset.v === "system" ? "system" : "host";
    state.previewOutput = previewOutput;
    OQHost.settings.set({ previewOutput }).catch(() => {});
    markChecked("preview-out", previewOutput);
  },
  "mode-switch": (el) => {
    state.modeVideo = el.dataset.v === "video";
    state.modeChosen = true;
    closeMenu();
    renderAll();
  },
  "dragout-change": async () => {
    let r;
    try {
      r = await OQHost.files.chooseDragOut();
    } catch (e) {
      return;
    }
    if (r && typeof r.path === "string" && r.path && r.path !== state.dragOutFolder) {
      state.dragOutFolder = r.path;
      closeMenu();
      toast("Drag-out folder changed", "check");
    } else if (r && typeof r.error === "string" && r.error) {
      toast(r.error, "circle-alert");
    }
  },
  "dragout-show": () => {
    OQHost.files.reveal("dragOut").catch(() => {});
  },
  "cache-clear": () => {
    OQHost.cache.clear().catch(() => {});
    forgetSignedAddresses();
    const el = document.getElementById("acctCache");
    if (el) el.textContent = "0 MB";
    toast("Preview cache cleared. Files you dragged in are untouched.", "check");
  },
  "sign-out": () => {
    closeMenu();
    OQHost.auth.signOut().catch(() => {});
  },
});

/* --- Start-up --- */

// Runs one start-up step; whatever it throws is its own failure alone (and
// goes to the plug-in log), and the next step runs.
async function bootStep(fn) {
  try {
    await fn();
  } catch (e) {
    OQHost.log(`UI start-up: ${(e && e.message) || e}`).catch(() => {});
  }
}

async function boot() {
  if (!OQHost.native) {
    state.screen = "login";
    root().dataset.screen = "login";
    renderHeader();
    fill(document.getElementById("hdrLogin"));
    renderOutsideCard();
    return;
  }
  // All five questions go out at once (each a trip through the plug-in's
  // message thread); their answers are taken in order.
  const asked = [OQHost.info(), OQHost.settings.get(), OQHost.state.load(), OQHost.getContext(), OQHost.auth.state()];
  const [info, settings, saved, context, signIn] = asked;
  await bootStep(async () => {
    const r = await info;
    if (!r || typeof r !== "object") return;
    if (httpsUrl(r.apiBase)) WEBSITE = httpsUrl(r.apiBase).replace(/\/$/, "");
    state.version = String(r.version || "");
    state.uiVersion = String(r.uiVersion || "");
    state.dragOutFolder = String(r.dragOutFolder || "");
    if (isString(r.sessionId) && r.sessionId) state.localSessionId = r.sessionId;
    const os = String(r.os || "").toLowerCase();
    state.os = os.includes("mac") ? "mac" : os.includes("win") ? "win" : "linux";
  });
  await bootStep(async () => {
    const s = await settings;
    if (!s || typeof s !== "object") return;
    // The window takes 0.85 to 1.25; a hand-edited setting is held to that.
    const scale = Number(s.uiScale) || 1;
    applyUiScale(Math.max(UI_SCALES[0][1], Math.min(UI_SCALES[2][1], scale)));
    state.format = ["WAV", "AIFF", "FLAC", "MP3"].includes(s.dragOutFormat) ? s.dragOutFormat : "WAV";
    state.previewOutput = s.previewOutput === "system" ? "system" : "host";
    state.coachSeen = s.coachSeen === true;
  });
  await bootStep(async () => restoreSession(await saved));
  await bootStep(async () => {
    const ctx = await context;
    if (ctx) OQHost.emit("context", ctx);
  });
  let auth = { state: "signed-out" };
  await bootStep(async () => {
    const r = await signIn;
    if (r && typeof r === "object" && !Array.isArray(r)) auth = r;
  });
  drawLive();
  if (auth.configured === false) state.login.error = "This build has no Orquilo sign-in app configured.";
  if (auth.state === "signed-in") {
    if (auth.user && typeof auth.user === "object") state.user = auth.user;
    enterApp();
    return;
  }
  if (auth.state === "pending") {
    state.login = { ...state.login, step: "browser", code: String(auth.code || ""), url: String(auth.completeUrl || auth.url || "") };
  } else if (isString(auth.message) && auth.message && auth.message !== "expired") {
    state.login.error = auth.message;
  }
  renderAll();
}

/* ===== End of region: Start-up ===== */

/* ===== Region: Preview, drag-out preparation and drag and drop ===== */
// Selection and preview playback through the plug-in's preview engine, the
// player bar, the drag-out files each asset is prepared into (two
// preparations at a time, keyed by format, tempo factor and semitones), drags
// out of the window and files dropped into it.
//
// For the views: select(id), togglePlay(id), setPlaying(id), moveSel(dir),
// renderPlayer(); conformFor(a), prepKey(a), preparedPath(a),
// ensurePrepared(a) -> promise of the path (start it for every result that
// can be dragged), schedulePrepRefresh() (call it when the DAW's tempo
// changes), updateDragHandles(id), dragPreparing(ids); itemsToAssets(items),
// localAsset(item), addToSession(id), applyDrop(ids, target), pickFiles(opts).
// Markup contract: an element with data-drag drags the assets of data-ids
// (comma-separated) or data-id out; data-act="row" / "play" rows and buttons
// carry data-id; drop targets carry data-drop ("session", "composer", "tool"
// with data-tool, "tool-slot" with data-tool, data-mod and data-field,
// "kindra-slot" with data-id and data-mode, "train").

const PLAYABLE = new Set(["audio", "stems", "midi", "kindra"]);
const PREP_AT_ONCE = 2;
// A preparation whose answer never comes gives its place in the queue up
// after this long, so lost answers cannot stop every later drag.
const PREP_LOST_MS = 120000;
const PREP_REFRESH_MS = 300;
const DRAG_START_PX = 4;
const DRAG_TOAST_MS = 250;
const FORMATS = [
  { v: "WAV", sub: "24-bit, at your project rate" },
  { v: "AIFF", sub: "24-bit" },
  { v: "FLAC", sub: "Lossless, smaller" },
  { v: "MP3", sub: "320 kbps" },
];

let previewSysOut = false;
// Set from the moment a preview is marked playing until its preview_play is
// answered: meanwhile the engine reports "stopped" (without an id) for what
// it stopped to make room, which must not clear the preview that is about
// to start.
let previewStarting = null;
let previewTickets = 0;
const prepQueue = []; // {asset, key, resolve, reject}
let prepRunning = 0;
let prepRefreshTimer = null;
// The drag out of the window: its source element, ids, file count and name,
// whether the plug-in's drag is running (native) or the page's own (own),
// whether it landed on the window, and the "dragged into" toast waiting for
// a possible drop on the window.
const drag = { el: null, ids: [], count: 0, name: "", native: false, own: false, landed: false, pending: null };
let dragPress = null; // {ids, x, y, el, started}

const isObj = (v) => !!v && typeof v === "object" && !Array.isArray(v);

// Elements that show one asset, found by comparing ids (never by building
// a selector from an id).
function elementsOf(id, selector = "[data-id]") {
  return id ? $$(selector).filter((el) => el.dataset.id === id) : [];
}

/* --- Selection and preview --- */

function select(id) {
  state.sel = id || null;
  for (const el of $$('[data-act="row"]')) el.classList.toggle("is-selected", !!id && el.dataset.id === id);
  renderPlayer();
}

// The semitones that bring a generated sound to the session key by the
// smallest step (-5 to +6).
function matchShift(a) {
  if (!a || !state.linkKey || !state.key || !a.key || a.key.mode === "note" || a.source !== "ai") return 0;
  const d = mod12(state.key.root - a.key.root);
  return d > 6 ? d - 12 : d;
}

function setPlayed(id, pct) {
  for (const el of $$("[data-wf]")) if (el.dataset.wf === id) el.style.setProperty("--p", `${pct}%`);
}

function setSysOut(on) {
  previewSysOut = on;
  const note = document.getElementById("sysOut");
  if (note) note.hidden = !on;
}

function setPlaying(id) {
  const prev = state.playingId;
  if (prev && prev !== id) setPlayed(prev, 0);
  state.playingId = id || null;
  for (const el of $$("[data-id].is-playing")) el.classList.remove("is-playing");
  if (id) for (const el of elementsOf(id, '[data-act="row"], [data-act="kindra-open"]')) el.classList.add("is-playing");
  for (const b of $$('[data-act="play"]')) {
    const a = getA(b.dataset.id);
    const on = !!id && b.dataset.id === id;
    const use = b.querySelector("svg.ic use");
    if (use) use.setAttribute("href", on ? "#i-pause" : "#i-play");
    if (a) b.setAttribute("aria-label", `${on ? "Pause" : "Play"} ${rowName(a)}`);
  }
  if (!id) setSysOut(false);
  renderPlayer();
}

function previewShape(a) {
  if (a.type === "one-shot") return "one-shot";
  if (a.kind === "midi") return "midi";
  if ((a.type === "loop" || a.type === "stem") && a.bars) return "loop";
  return "song";
}

async function previewSource(a) {
  const shape = previewShape(a);
  const src = { kind: a.kind === "kindra" ? "audio" : a.kind, shape, bpm: Number(a.bpm) || 0,
    loop: shape === "loop" || shape === "midi" };
  if (a.path) return { ...src, path: a.path };
  const url = await assetPreviewUrl(a);
  return url ? { ...src, url } : null;
}

async function playVideo(a) {
  let url = null;
  try {
    url = await assetPreviewUrl(a);
  } catch (e) {
    url = null;
  }
  if (!url) {
    toast("This video isn’t ready yet", "circle-alert");
    return;
  }
  const anchor = elementsOf(a.id).find((el) => el.isConnected) || document.getElementById("player");
  openPopover(anchor, [
    h("video", { class: "video-pop-media", src: url, controls: true, autoplay: true, playsinline: true, width: 500 }),
    h("p", { class: "video-pop-note", text: "Playing through your computer’s speakers" }),
  ], { cls: "video-pop" });
}

function failPlay(id, message) {
  if (state.playingId === id) setPlaying(null);
  toast(message || "Couldn’t play this", "circle-alert");
}

// Stops what plays; plays `id` unless it was what played.
async function togglePlay(id) {
  const a = getA(id);
  if (!a) return;
  if (state.playingId) {
    const was = state.playingId;
    OQHost.preview.stop().catch(() => {});
    setPlaying(null);
    if (was === id) return;
  }
  if (state.sel !== id) select(id);
  if (a.kind === "video") {
    await playVideo(a);
    return;
  }
  if (!PLAYABLE.has(a.kind)) return;
  const target = a.kind === "stems" ? getA((a.stems || [])[0]) : a;
  setPlaying(id);
  const ticket = ++previewTickets;
  previewStarting = ticket;
  try {
    let source = null;
    try {
      source = target ? await previewSource(target) : null;
    } catch (e) {
      source = null;
    }
    if (!source) {
      if (state.playingId === id) setPlaying(null);
      toast(a.kind === "kindra" ? `${a.name} has no preview clip` : "This one has no audio to play yet", "circle-alert");
      return;
    }
    if (state.playingId !== id) return;
    let answer;
    try {
      answer = await OQHost.preview.play({ id: target.id, ...source }, { sync: state.sync, semitones: state.semis + matchShift(a) });
    } catch (e) {
      answer = { ok: false, error: e && e.message };
    }
    if (!answer || answer.ok !== true) failPlay(id, answer && answer.error);
  } finally {
    if (previewStarting === ticket) previewStarting = null;
  }
}

// The asset a preview id belongs to: the playing asset itself, or the
// stems asset whose stem it is. Ids are compared whole: "a1" is not "a10".
function previewOwner(id) {
  const playing = state.playingId;
  if (!playing || !id) return null;
  if (id === playing) return playing;
  const a = getA(playing);
  return a && a.kind === "stems" && Array.isArray(a.stems) && a.stems.includes(id) ? playing : null;
}

function onPreviewEvent(ev) {
  if (!isObj(ev)) return;
  const id = typeof ev.id === "string" ? ev.id : "";
  if (ev.state === "stopped") {
    if (!state.playingId || previewStarting) return;
    if (!id || previewOwner(id)) setPlaying(null);
    return;
  }
  if (!previewOwner(id)) return;
  const dur = Number(ev.dur);
  const pos = Number(ev.pos);
  const pct = dur > 0 && pos > 0 ? Math.min(100, Math.round((pos / dur) * 10000) / 100) : 0;
  setPlayed(state.playingId, pct);
  setSysOut(ev.systemOutput === true);
}

// Up and Down on the Sounds or Library tab: the next row is selected,
// focused and heard.
function selCandidates() {
  const library = state.tab === "library";
  const ids = $$(`${library ? "#viewLibrary" : "#viewSounds"} [data-act="row"]`).map((el) => el.dataset.id);
  return Array.from(new Set(ids)).filter((id) => {
    const a = getA(id);
    if (!a) return false;
    return library ? a.kind === "audio" || a.kind === "stems" || a.kind === "midi" : !a.skeleton;
  });
}

function moveSel(direction) {
  const list = selCandidates();
  if (!list.length) return;
  const at = list.indexOf(state.sel);
  const id = list[at < 0 ? 0 : Math.max(0, Math.min(list.length - 1, at + direction))];
  select(id);
  const row = elementsOf(id, `${state.tab === "library" ? "#viewLibrary" : "#viewSounds"} [data-act="row"]`)[0];
  if (row) {
    row.scrollIntoView({ block: "nearest" });
    const play = row.querySelector('[data-act="play"]');
    if (play) play.focus({ preventScroll: true });
  }
  if (state.playingId !== id) togglePlay(id);
}

/* --- The player bar --- */

const semisText = () => (state.semis > 0 ? `+${state.semis}` : String(state.semis));
const fromDaw = (a) => a.source === "capture" || a.source === "daw";

function playerArt(a) {
  if (a.kind === "kindra" && typeof kindraArt === "function") return kindraArt(a, 40);
  if (a.kind === "image" || a.kind === "video") {
    const art = h("span", { class: "tile player-art", dataset: { thumb: (a.kind === "image" ? a.blobHash : a.coverBlobHash) || null } });
    art.style.background = artStyle(a.seed || a.id);
    return art;
  }
  return tileHTML(a, "player-art");
}

function playerMeta(a) {
  if (a.kind === "kindra") {
    const type = a.kindraType ? a.kindraType[0].toUpperCase() + a.kindraType.slice(1) : "";
    return `${type} Kindra · ${a.desc || ""}`.trim();
  }
  if (fromDaw(a) || a.source === "file") return sessionMeta(a);
  return metaLine(a) || lenLabel(a);
}

function renderPlayer() {
  const el = document.getElementById("player");
  if (!el) return;
  // A control that had the focus keeps it across the redraw.
  const had = el.contains(document.activeElement) ? document.activeElement : null;
  const keep = had && had.dataset.act ? [had.dataset.act, had.dataset.step] : null;
  const a = getA(state.sel);
  const playing = !!a && state.playingId === a.id;
  const draggable = !!a && !["kindra", "image", "video", "text"].includes(a.kind);
  const info = a
    ? h("div", { class: ["player-info", draggable && dragPreparing([a.id]) && "is-preparing"],
      dataset: draggable ? { drag: "1", id: a.id } : null },
    playerArt(a),
    h("span", { class: "res-main" },
      h("span", { class: "res-name", text: a.name || fileName(a) }),
      h("span", { class: "res-meta", text: playerMeta(a) })))
    : h("div", { class: "player-info player-empty", text: "Pick a sound to hear it in time with your project." });
  const wave = h("div", { class: ["player-wave", a && fromDaw(a) && "is-daw"] },
    a && (a.kind === "midi" ? rollHTML(a) : waveHTML(a, 140)));
  fill(el,
    h("button", {
      type: "button", class: "player-play", id: "playerPlay", dataset: { act: "player-play" },
      disabled: !a || !PLAYABLE.has(a.kind), "aria-label": playing ? "Pause" : "Play",
    }, ic(playing ? "pause" : "play")),
    info,
    wave,
    h("div", { class: "player-controls" },
      h("button", {
        type: "button", class: "switch", role: "switch", "aria-checked": String(!!state.sync), dataset: { act: "sync-toggle" },
        title: "Starts on the next bar and plays at your DAW tempo",
      }, h("span", { class: "switch-knob", "aria-hidden": "true" }), h("span", { text: "Sync to DAW" })),
      h("span", { id: "sysOut", class: "sys-out", hidden: !previewSysOut, text: "Previewing through your computer’s speakers" }),
      h("div", { class: "stepper", role: "group", "aria-label": "Key" },
        h("span", { class: "stepper-label", text: "Key" }),
        h("button", { type: "button", class: "icon-btn", dataset: { act: "semi", step: "-1" }, "aria-label": "Down a semitone" }, ic("minus")),
        h("span", { class: "stepper-value", id: "semiValue", text: semisText() }),
        h("button", { type: "button", class: "icon-btn", dataset: { act: "semi", step: "1" }, "aria-label": "Up a semitone" }, ic("plus")))));
  if (keep) {
    const again = $$("[data-act]", el).find((b) => b.dataset.act === keep[0] && b.dataset.step === keep[1]);
    if (again) again.focus({ preventScroll: true });
  }
  hydrateThumbs(el);
}

// The drag-out format menu, opened from the account popover's format button.
function openFormatMenu(anchor) {
  const items = [{ header: "Drag-out format" }, ...FORMATS.map((f) => ({ v: f.v, label: f.v, sub: f.sub, checked: state.format === f.v }))];
  openMenu(anchor, items, (v) => {
    if (!FORMATS.some((f) => f.v === v)) return;
    state.format = v;
    OQHost.settings.set({ dragOutFormat: v }).catch(() => {});
    renderPlayer();
    schedulePrepRefresh();
  });
}

Object.assign(ACTIONS, {
  row: (el, e) => {
    if (e.target instanceof Element && e.target.closest(".grip")) return;
    const id = el.dataset.id;
    if (!getA(id)) return;
    if (state.sel !== id) select(id);
    togglePlay(id);
  },
  play: (el) => togglePlay(el.dataset.id),
  "player-play": () => {
    if (state.sel) togglePlay(state.sel);
  },
  "sync-toggle": () => {
    state.sync = !state.sync;
    OQHost.preview.set({ sync: state.sync }).catch(() => {});
    schedulePrepRefresh();
    saveSession();
    renderPlayer();
    toast(state.sync ? "Previews start on the next bar at your DAW tempo" : "Previews play at their own tempo", "link-2");
  },
  semi: (el) => {
    state.semis = Math.max(-12, Math.min(12, state.semis + (Number(el.dataset.step) || 0)));
    renderPlayer();
    const playing = getA(state.playingId);
    if (playing) OQHost.preview.set({ semitones: state.semis + matchShift(playing) }).catch(() => {});
    schedulePrepRefresh();
    saveSession();
  },
  "format-menu": (el) => openFormatMenu(el),
});

/* --- Drag-out files --- */

// How an asset's drag-out file follows the session: its shape, the tempo
// factor (songs only within 25 % of the DAW tempo) and the semitones.
function conformFor(a) {
  const shape = a.type === "one-shot" ? "one-shot" : a.type === "loop" || a.type === "stem" ? "loop" : "song";
  let factor = 1;
  if (state.sync && state.linkTempo && Number(a.bpm) > 0 && tempoKnown() && shape !== "one-shot") {
    const f = Number(state.ctx.tempo) / Number(a.bpm);
    if (shape === "loop" || Math.abs(f - 1) <= 0.25) factor = f;
  }
  return { shape, factor, semitones: state.semis + matchShift(a) };
}

const isAudioLike = (a) => a.kind === "audio" || a.kind === "stems";
const prepFormat = (a) => (isAudioLike(a) ? state.format : a.kind);

function prepKey(a) {
  if (a.path) return "local";
  const c = conformFor(a);
  return `${prepFormat(a)}|${c.factor.toFixed(4)}|${c.semitones}`;
}

function preparedPath(a) {
  if (!a) return null;
  if (a.path) return a.path;
  if (a.kind === "stems") return null;
  return a.prep && a.prep.path && a.prep.key === prepKey(a) ? a.prep.path : null;
}

// The assets a drag of these ids carries: a stems asset carries its stems.
function dragAssets(ids) {
  const out = [];
  for (const id of ids || []) {
    const a = getA(id);
    if (!a) continue;
    const parts = a.kind === "stems" && Array.isArray(a.stems) && a.stems.length ? a.stems.map(getA).filter(Boolean) : [a];
    for (const p of parts) if (!out.includes(p)) out.push(p);
  }
  return out;
}

function dragPreparing(ids) {
  const assets = dragAssets(ids);
  return !assets.length || assets.some((a) => !preparedPath(a));
}

function dragIdsOf(el) {
  if (el.dataset.ids) return el.dataset.ids.split(",").filter(Boolean);
  return el.dataset.id ? [el.dataset.id] : [];
}

function updateDragHandles(id) {
  for (const el of $$("[data-drag]")) {
    const ids = dragIdsOf(el);
    if (ids.includes(id) || dragAssets(ids).some((a) => a.id === id)) el.classList.toggle("is-preparing", dragPreparing(ids));
  }
}

function ensurePrepared(a) {
  if (!a || a.path || a.kind === "kindra" || a.kind === "stems" || (a.kind === "text" && !a.blobHash)) {
    return Promise.resolve(preparedPath(a));
  }
  const key = prepKey(a);
  if (a.prep && a.prep.key === key) return a.prep.path ? Promise.resolve(a.prep.path) : a.prep.promise;
  const promise = new Promise((resolve, reject) => prepQueue.push({ asset: a, key, resolve, reject }));
  a.prep = { key, promise };
  promise.catch((e) => {
    if (a.prep && a.prep.key === key && !a.prep.path) {
      a.prep = null;
      a.prepError = (e && e.message) || "Couldn’t prepare this file";
      updateDragHandles(a.id);
    }
  });
  updateDragHandles(a.id);
  runPrepQueue();
  return promise;
}

function runPrepQueue() {
  while (prepRunning < PREP_AT_ONCE && prepQueue.length) {
    const job = prepQueue.shift();
    if (prepKey(job.asset) !== job.key) {
      // Overtaken while waiting: no work, and no promise left to wait on.
      if (job.asset.prep && job.asset.prep.key === job.key && !job.asset.prep.path) job.asset.prep = null;
      job.resolve(null);
      continue;
    }
    prepRunning += 1;
    let freed = false;
    const free = () => {
      if (freed) return;
      freed = true;
      clearTimeout(lost);
      prepRunning -= 1;
      runPrepQueue();
    };
    const lost = setTimeout(() => {
      free();
      job.reject(new Error("Couldn’t prepare this file"));
    }, PREP_LOST_MS);
    prepareNow(job.asset, job.key).then((path) => {
      free();
      job.resolve(path);
    }, (e) => {
      free();
      job.reject(e);
    });
  }
}

const stemTitle = (name) => String(name || "").replace(/\s*\([^()]*\)\s*$/, "");

async function prepareNow(a, key) {
  const format = prepFormat(a);
  const role = !isAudioLike(a) ? "" : format === "MP3" ? "download_mp3" : "master";
  const url = a.blobHash ? await mintCached(a.blobHash, role) : httpsUrl(a.previewUrl);
  if (!url) throw new Error("Couldn’t prepare this file");
  // An MP3 is handed over as the service made it, so its name and tags
  // carry the asset's own tempo and key.
  const c = format === "MP3" ? { ...conformFor(a), factor: 1, semitones: 0 } : conformFor(a);
  const bpm = Number(a.bpm) > 0 ? Math.round(Number(a.bpm) * c.factor * 100) / 100 : 0;
  const shown = a.key && typeof a.key.root === "number"
    ? (c.semitones ? { root: mod12(a.key.root + c.semitones + 120), mode: a.key.mode } : a.key) : null;
  const sig = Array.isArray(a.sig) && Number(a.sig[0]) > 0 ? a.sig : state.ctx.sig;
  const num = Array.isArray(sig) && Number(sig[0]) > 0 ? Number(sig[0]) : 4;
  const bars = Number(a.bars) > 0 ? Number(a.bars) : 0;
  const mime = String(a.mime || "").split(";")[0];
  const request = {
    assetId: a.id,
    url,
    name: (a.isStem ? stemTitle(a.name) : String(a.name || "")).replace(/\.[A-Za-z0-9]{2,4}$/, ""),
    kind: a.kind === "stems" ? "audio" : a.kind,
    format,
    sourceExt: a.ext || (mime.includes("/") ? mime.split("/")[1] : ""),
    bpm,
    key: shown ? keyLabel(shown) : "",
  };
  if (shown) request.rootNote = 60 + shown.root;
  request.oneShot = a.type === "one-shot";
  request.stem = a.isStem ? String(a.stemName || "") : "";
  if (bars) request.beats = bars * num;
  request.sessionName = state.sessionName || "Orquilo";
  // A generated loop is cut to its bars at its own tempo before it is
  // stretched; anything else keeps its length.
  const loop = a.source === "ai" && a.kind === "audio" && c.shape === "loop" && bars && Number(a.bpm) > 0;
  request.conform = format === "MP3" ? { factor: 1, semitones: 0 }
    : { factor: c.factor, semitones: c.semitones, lengthSeconds: loop ? (bars * num * 60) / Number(a.bpm) : 0 };
  const r = await OQHost.assets.prepare(request);
  if (!r || r.ok !== true || !r.path) throw new Error((r && r.error) || "Couldn’t prepare this file");
  if (prepKey(a) === key) {
    a.prep = { key, path: String(r.path) };
    a.prepError = null;
  }
  updateDragHandles(a.id);
  return String(r.path);
}

// 300 ms after the last change of tempo, sync, semitones or format, the
// assets on show whose files were made for other values are made again.
function schedulePrepRefresh() {
  clearTimeout(prepRefreshTimer);
  prepRefreshTimer = setTimeout(() => {
    prepRefreshTimer = null;
    for (const id of new Set([state.sel, ...state.sounds.slice(0, 8), ...state.kit])) {
      const a = getA(id);
      if (a && a.prep && a.prep.key !== prepKey(a)) ensurePrepared(a).catch(() => {});
    }
  }, PREP_REFRESH_MS);
}

/* --- Drags out of the window --- */

// "file://" address of an absolute path, each segment URI-encoded, as file
// managers and DAWs take a dragged file list.
function fileUrl(path) {
  return "file://" + String(path).split("/").map(encodeURIComponent).join("/");
}

function dragToast(count, name) {
  const host = state.ctx.host || "your DAW";
  toast(count === 1 ? [{ b: name }, ` dragged into ${host}`] : `${count} files dragged into ${host}`, "circle-check");
}

function startDrag(el, assets, how) {
  closeMenu();
  hideCoach();
  el.classList.add("is-drag-source");
  dragGuard.active = true;
  Object.assign(drag, {
    el, ids: assets.map((a) => a.id), count: assets.length, name: fileName(assets[0]), native: false, own: how === "own",
    landed: false,
  });
}

function endDrag() {
  if (drag.el) drag.el.classList.remove("is-drag-source");
  Object.assign(drag, { el: null, ids: [], native: false, own: false });
  dragGuard.active = false;
  dragGuard.endedAt = Date.now();
}

async function beginNativeDrag(press) {
  const assets = dragAssets(press.ids);
  if (!assets.length) return;
  const waiting = assets.find((a) => !preparedPath(a));
  if (waiting) {
    closeMenu();
    hideCoach();
    toast(`${waiting.name || fileName(waiting)} is still preparing — try again in a moment`, "loader-circle");
    ensurePrepared(waiting).catch(() => {});
    return;
  }
  const paths = assets.map(preparedPath);
  startDrag(press.el, assets, "native");
  const one = assets.length === 1;
  let answer;
  try {
    answer = await OQHost.drag.begin({ paths, label: one ? fileName(assets[0]) : `${assets.length} files`, meta: one ? metaLine(assets[0]) : "" });
  } catch (e) {
    answer = { ok: false, error: e && e.message };
  }
  OQHost.log(`drag.begin ${paths.length} file(s) -> ${JSON.stringify(answer)}`).catch(() => {});
  if (!answer || answer.ok !== true) {
    endDrag();
    if (answer && answer.error) toast(answer.error, "circle-alert");
    return;
  }
  drag.native = true;
}

function onDragResult() {
  if (!drag.native) return;
  const pending = { count: drag.count, name: drag.name, landed: drag.landed };
  endDrag();
  drag.pending = pending;
  // A drop on the window itself arrives after the drag's end; wait for it.
  setTimeout(() => {
    if (drag.pending === pending) drag.pending = null;
    if (!pending.landed) dragToast(pending.count, pending.name);
  }, DRAG_TOAST_MS);
}

// Elsewhere than on Linux a press and a move of 4 pixels hands the drag to
// the plug-in, which starts the system's file drag.
function onPressForDrag(e) {
  if (e.button !== 0 || OQHost.platform === "linux" || !(e.target instanceof Element)) return;
  const el = e.target.closest("[data-drag]");
  if (!el || !root().contains(el)) return;
  const control = e.target.closest("button, input, textarea, select, .icon-btn, [data-act='play']");
  if (control && !control.classList.contains("drag-chip")) return;
  dragPress = { ids: dragIdsOf(el), x: e.clientX, y: e.clientY, el, started: false };
}

function onMoveForDrag(e) {
  const p = dragPress;
  if (!p || p.started) return;
  if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_START_PX) return;
  p.started = true;
  beginNativeDrag(p);
}

function onReleaseForDrag() {
  const p = dragPress;
  dragPress = null;
  if (p && p.started && !drag.native) dragGuard.endedAt = Date.now();
}

function fillGhost(assets) {
  const ghost = document.getElementById("dragGhost");
  if (!ghost) return null;
  const one = assets.length === 1;
  fill(ghost, tileHTML(assets[0]),
    h("span", { class: "ghost-text" },
      h("span", { class: "ghost-name", text: one ? fileName(assets[0]) : `${assets.length} files` }),
      one ? h("span", { class: "ghost-meta", text: metaLine(assets[0]) }) : null));
  return ghost;
}

// On Linux the page's own drag carries the prepared files; nothing else in
// the document may be dragged.
function onDragStart(e) {
  const el = e.target instanceof Element ? e.target.closest("[data-drag]") : null;
  if (OQHost.platform !== "linux" || !el || !root().contains(el) || !e.dataTransfer) {
    e.preventDefault();
    return;
  }
  const assets = dragAssets(dragIdsOf(el));
  const waiting = assets.filter((a) => !preparedPath(a));
  if (!assets.length || waiting.length) {
    e.preventDefault();
    if (!assets.length) return;
    for (const a of waiting) ensurePrepared(a).catch(() => {});
    const who = assets.length > 1 ? "These files are" : `${assets[0].name || fileName(assets[0])} is`;
    toast(`${who} still preparing — try again in a moment`, "loader-circle");
    return;
  }
  const paths = assets.map(preparedPath);
  let uris;
  try {
    uris = paths.map(fileUrl).join("\r\n");
  } catch (err) {
    e.preventDefault(); // a path no address can carry
    return;
  }
  const dt = e.dataTransfer;
  dt.effectAllowed = "copy";
  dt.setData("text/uri-list", uris);
  dt.setData("text/plain", paths.join("\n"));
  const ghost = fillGhost(assets);
  if (ghost) dt.setDragImage(ghost, 16, 17);
  startDrag(el, assets, "own");
}

function onDragEnd(e) {
  if (!drag.own) return;
  const effect = e.dataTransfer ? e.dataTransfer.dropEffect : "none";
  const { count, name, landed } = drag;
  endDrag();
  if (effect && effect !== "none" && !landed) dragToast(count, name);
}

/* --- Drops into the window --- */

function clearDropMarks() {
  root().classList.remove("is-dragging-in");
  for (const el of $$(".is-over")) el.classList.remove("is-over");
}

function markDropTarget(target) {
  root().classList.add("is-dragging-in");
  for (const el of $$(".is-over")) if (el !== target) el.classList.remove("is-over");
  if (target) target.classList.add("is-over");
}

// The drop target under a point of the viewport: the nearest data-drop
// element, else the rail's session drop zone.
function dropTargetAtClient(cx, cy) {
  const hit = document.elementFromPoint(cx, cy);
  const t = hit && hit.closest("[data-drop]");
  if (t && root().contains(t)) return t;
  return $('#rail [data-drop="session"]') || null;
}

// The plug-in reports points in the page's own (unzoomed) pixels.
function dropTargetAt(x, y) {
  const s = rootScale();
  return dropTargetAtClient((Number(x) || 0) * s, (Number(y) || 0) * s);
}

const dragTypes = (dt) => (dt && dt.types ? Array.from(dt.types) : []);

// The local paths of a dropped "text/uri-list": "file://" addresses, with
// or without the "localhost" host, decoded.
function droppedPaths(text) {
  const out = [];
  for (const line of String(text || "").split(/\r?\n/)) {
    const l = line.trim();
    if (!/^file:\/\//i.test(l)) continue;
    let rest = l.slice(7);
    if (/^localhost\//i.test(rest)) rest = rest.slice(9);
    if (!rest.startsWith("/")) continue;
    try {
      out.push(decodeURIComponent(rest));
    } catch (e) {
      out.push(rest);
    }
  }
  return out;
}

// Every drag over the document is taken here, so a drop nobody wants never
// makes the page navigate to the dropped file.
function onDocDragOver(e) {
  e.preventDefault();
  if (OQHost.platform !== "linux") return;
  const types = dragTypes(e.dataTransfer);
  const ok = drag.own || types.includes("Files") || types.includes("text/uri-list");
  if (e.dataTransfer) e.dataTransfer.dropEffect = ok ? "copy" : "none";
  if (ok) markDropTarget(dropTargetAtClient(e.clientX, e.clientY));
  else clearDropMarks();
}

function onDocDragLeave(e) {
  if (e.relatedTarget === null) clearDropMarks();
}

async function onDocDrop(e) {
  e.preventDefault();
  const linux = OQHost.platform === "linux";
  const target = linux ? dropTargetAtClient(e.clientX, e.clientY) : null;
  clearDropMarks();
  if (!linux) return;
  if (drag.own) {
    drag.landed = true;
    applyDrop(drag.ids.slice(), target);
    return;
  }
  const types = dragTypes(e.dataTransfer);
  if (!types.includes("Files") && !types.includes("text/uri-list")) return;
  const paths = droppedPaths(e.dataTransfer.getData("text/uri-list"));
  if (!paths.length) {
    if (types.includes("Files")) toast("Drop files from your file manager or DAW onto Orquilo", "circle-alert");
    return;
  }
  let items;
  try {
    items = await OQHost.files.importPaths(paths);
  } catch (err) {
    items = [];
  }
  const ids = itemsToAssets(Array.isArray(items) ? items : []);
  if (ids.length) applyDrop(ids, target);
}

function onNativeDragOver(ev) {
  if (!isObj(ev)) return;
  if (ev.active) markDropTarget(dropTargetAt(ev.x, ev.y));
  else clearDropMarks();
}

function onNativeDrop(ev) {
  clearDropMarks();
  if (!isObj(ev)) return;
  if (drag.native) drag.landed = true;
  if (drag.pending) drag.pending.landed = true;
  const ids = itemsToAssets(Array.isArray(ev.items) ? ev.items : []);
  if (ids.length) applyDrop(ids, dropTargetAt(ev.x, ev.y));
}

/* --- Items into assets, and where drops land --- */

function guessInst(name) {
  const n = String(name || "").toLowerCase();
  if (/drum|kick|snare|hat|perc/.test(n)) return "drums";
  if (/bass/.test(n)) return "bass";
  if (/vox|vocal|voice|hum|sing/.test(n)) return "vocals";
  if (/key|piano|rhodes|chord/.test(n)) return "keys";
  return "song";
}

const positive = (v) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);

// A local file the bridge handed over (an ImportedItem) as an asset.
function localAsset(item) {
  const it = isObj(item) ? item : {};
  const a = { name: String(it.name || it.fileName || "File"), source: typeof it.source === "string" && it.source ? it.source : "file" };
  if (it.id) a.id = String(it.id);
  for (const k of ["kind", "path", "fileName", "mime", "text"]) if (typeof it[k] === "string") a[k] = it[k];
  for (const [k, from] of [["size", "size"], ["sampleRate", "sampleRate"], ["channels", "channels"], ["bpm", "tempo"], ["bars", "bars"]]) {
    if (positive(it[from])) a[k] = it[from];
  }
  const dur = positive(it.duration) || positive(it.seconds);
  if (dur) a.dur = dur;
  if (Array.isArray(it.peaks) && it.peaks.length) a.peaks = it.peaks;
  if (Array.isArray(it.sig) && it.sig.length === 2) a.sig = it.sig;
  if (a.kind === "audio") a.inst = a.source === "capture" ? "vocals" : guessInst(a.name);
  return decorate(addAsset(a));
}

function addToSession(id) {
  const a = getA(id);
  if (!a) return;
  if (!state.session.includes(id)) state.session.unshift(id);
  a.fresh = true;
  redrawSessionList();
  saveSession();
}

// Imported items as assets: refusals toasted, files the page already knows
// (a drag-out file it prepared, or the same path) as those assets, the rest
// as new session items whose upload starts.
function itemsToAssets(items) {
  const ids = [];
  const made = [];
  for (const item of items || []) {
    if (!isObj(item)) continue;
    if (item.error) {
      toast(item.name ? [{ b: String(item.name) }, ` — ${item.error}`] : String(item.error), "circle-alert");
      continue;
    }
    let a = item.existingAssetId ? getA(String(item.existingAssetId)) : null;
    if (!a && item.path) a = Array.from(ASSETS.values()).find((x) => x.path && x.path === item.path) || null;
    if (!a) {
      a = localAsset(item);
      a.fresh = true;
      made.push(a);
    }
    if (!ids.includes(a.id)) ids.push(a.id);
  }
  if (made.length) {
    const fresh = made.map((a) => a.id);
    state.session = [...fresh, ...state.session.filter((id) => !fresh.includes(id))];
    for (const a of made) uploadSessionItem(a).catch(() => {});
  }
  redrawSessionList();
  if (made.length) {
    toast(`${made.length === 1 ? made[0].name : `${made.length} items`} added to this session`, "arrow-down-to-line");
    saveSession();
  }
  return ids;
}

const modWord = (m) => String((MOD[m] && MOD[m].label) || m).toLowerCase();

function toolCard(id) {
  if (typeof TOOL_BY_ID !== "object" || !TOOL_BY_ID) return null;
  if (TOOL_BY_ID instanceof Map) return TOOL_BY_ID.get(id) || null;
  return Object.prototype.hasOwnProperty.call(TOOL_BY_ID, id) ? TOOL_BY_ID[id] : null;
}

function applyDrop(ids, target) {
  const list = (ids || []).filter((id) => getA(id));
  if (!list.length) return;
  const where = (target && target.dataset && target.dataset.drop) || "session";
  const first = getA(list[0]);
  const d = (target && target.dataset) || {};
  switch (where) {
  case "composer":
    for (const id of list.slice().reverse()) addToSession(id);
    for (const id of list) if (!state.attachments.includes(id)) state.attachments.push(id);
    renderAttachments();
    return;
  case "tool": {
    const card = toolCard(d.tool);
    if (!card) return;
    const mods = Array.isArray(card.in) ? card.in : [];
    if (!mods.some((m) => kindMatches(first, m))) {
      toast(`${card.name} takes ${mods.map(modWord).join(" or ")}`, "circle-alert");
      return;
    }
    if (typeof openTool === "function") openTool(card.id || d.tool, first.id);
    return;
  }
  case "tool-slot": {
    const mod = d.mod || "audio";
    if (!kindMatches(first, mod)) {
      toast(`This slot takes ${modWord(mod)}`, "circle-alert");
      return;
    }
    if (typeof setToolInput === "function") setToolInput(d.tool, d.field || mod, first.id);
    return;
  }
  case "kindra-slot": {
    const want = (typeof KINDRA_MODE_IN === "object" && KINDRA_MODE_IN && KINDRA_MODE_IN[d.mode]) || (d.mode === "midi" ? "midi" : "audio");
    if (!kindMatches(first, want)) {
      toast(`This slot takes ${want === "midi" ? "MIDI" : "audio"}`, "circle-alert");
      return;
    }
    state.kindraInput = { ...(state.kindraInput || {}), [`${d.id}:${d.mode}`]: first.id };
    renderKindra();
    return;
  }
  case "train": {
    const audio = list.filter((id) => getA(id).kind === "audio");
    if (!audio.length) {
      toast("Kindra trains on audio recordings", "circle-alert");
      return;
    }
    for (const id of audio) if (!state.train.recs.includes(id)) state.train.recs.push(id);
    renderKindra();
    return;
  }
  default:
    // Each goes first in turn, so the drop keeps its order at the top.
    for (const id of list.slice().reverse()) addToSession(id);
    state.selSession = list[0];
    select(list[0]);
  }
}

async function pickFiles(options) {
  let items;
  try {
    items = await OQHost.files.pick({ multiple: true, ...(options || {}) });
  } catch (e) {
    toast((e && e.message) || "That didn’t work", "circle-alert");
    return [];
  }
  return itemsToAssets(Array.isArray(items) ? items : []);
}

function installPreviewListeners() {
  const r = root();
  r.addEventListener("pointerdown", onPressForDrag);
  r.addEventListener("pointermove", onMoveForDrag);
  r.addEventListener("pointerup", onReleaseForDrag);
  r.addEventListener("pointercancel", onReleaseForDrag);
  r.addEventListener("pointerover", (e) => {
    if (OQHost.platform !== "linux" || !(e.target instanceof Element)) return;
    const el = e.target.closest("[data-drag]");
    if (el && el.getAttribute("draggable") !== "true") el.setAttribute("draggable", "true");
  });
  document.addEventListener("dragstart", onDragStart);
  document.addEventListener("dragend", onDragEnd);
  document.addEventListener("dragenter", onDocDragOver);
  document.addEventListener("dragover", onDocDragOver);
  document.addEventListener("dragleave", onDocDragLeave);
  document.addEventListener("drop", onDocDrop);
  OQHost.on("preview", onPreviewEvent);
  OQHost.on("assetReady", (ev) => {
    if (isObj(ev) && ev.assetId) updateDragHandles(String(ev.assetId));
  });
  OQHost.on("dragOver", onNativeDragOver);
  OQHost.on("drop", onNativeDrop);
  OQHost.on("dragResult", onDragResult);
}

installPreviewListeners();

/* ===== End of region: Preview and drag ===== */
