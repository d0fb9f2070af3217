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
        id: "loginEmail", class: "field", type: "email", name: "email", autocomplete: "email", placeholder: "you@example.com",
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
  loadKindraCatalogues();
  OQ.tools().then(() => {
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
  state.playingId = null;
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

/* --- Stand-ins ---
   Functions of the generation core and the preview region that the start-up
   and rail regions call. Those regions define them in full later in the
   page's load order, which replaces these; until then nothing uploads, runs
   or is prepared. */

function localAsset(item) {
  const a = {
    id: item.id, name: item.name, kind: item.kind, path: item.path, fileName: item.fileName, mime: item.mime,
    size: item.size, dur: item.duration || item.seconds || undefined, sampleRate: item.sampleRate, channels: item.channels,
    bpm: item.tempo || undefined, bars: item.bars, sig: item.sig, source: item.source || "file", text: item.text,
  };
  if (Array.isArray(item.peaks) && item.peaks.length) a.peaks = item.peaks;
  if (a.kind === "audio") {
    const n = String(item.name || "").toLowerCase();
    if (a.source === "capture") a.inst = "vocals";
    else if (/drum|kick|snare|hat|perc/.test(n)) a.inst = "drums";
    else if (/bass/.test(n)) a.inst = "bass";
    else if (/vox|vocal|voice|hum|sing/.test(n)) a.inst = "vocals";
    else if (/key|piano|rhodes|chord/.test(n)) a.inst = "keys";
    else a.inst = "song";
  }
  return decorate(addAsset(a));
}

function uploadSessionItem() {
  return Promise.reject(new Error("Uploads aren’t available yet"));
}

function fileIdOf(asset) {
  return Promise.reject(new Error(`${(asset && asset.name) || "This file"} isn’t in your library yet`));
}

function runOp() {
  return Promise.reject(new Error("Key detection isn’t available right now"));
}

function parseKey(text) {
  if (typeof text !== "string") return null;
  const roots = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
  const m = /^([A-Ga-g])([#b]?)\s*(minor|major|min|maj|m(?![a-z])|M(?![a-z]))?(?![a-z])/i
    .exec(text.replace(/♭/g, "b").replace(/♯/g, "#").trim());
  if (!m) return null;
  const root = mod12(roots[m[1].toUpperCase()] + (m[2] === "#" ? 1 : m[2] === "b" ? -1 : 0));
  const q = m[3] || "";
  return { root, mode: /^(minor|min)$/i.test(q) || q === "m" ? "min" : "maj" };
}

function schedulePrepRefresh() {}

function forgetSignedAddresses() {}

// The session project being created, signed addresses, the grouped tool
// registry and loaded workflows: all the signed-in account's.
function forgetAccountCaches() {}

/* ===== End of region: Start-up ===== */

/* ===== Region: Preview, drag-out preparation and drag and drop ===== */
// Selection, preview playback, the player bar, drag-out files and drops.
// Until previews are built nothing plays and the player says so.

function select(id) {
  state.sel = id;
}

function togglePlay() {}

function moveSel() {}

async function pickFiles() {
  return [];
}

function renderPlayer() {
  fill(document.getElementById("player"),
    h("div", { class: "player-empty", text: "Pick a sound to hear it in time with your project." }));
}

/* ===== End of region: Preview and drag ===== */
