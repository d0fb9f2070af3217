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

// The page's three faces. Text waits invisible for its face (font-display
// block), and the plug-in's window hands out files through its message
// thread, after the page's first calls: asked for only when the first
// screen needs them, the serif arrives after that screen is drawn and its
// tagline is a gap meanwhile. Asked for at once instead, and the first
// screen waits for them, a little at most.
const PAGE_FACES = ['500 13px "Manrope"', '400 22px "Instrument Serif"', 'italic 400 22px "Instrument Serif"'];
const FACE_WAIT_MS = 1500;

function loadFaces() {
  const fonts = document.fonts;
  if (!fonts || typeof fonts.load !== "function") return Promise.resolve();
  const loaded = Promise.all(PAGE_FACES.map((f) => fonts.load(f))).catch(() => {});
  return Promise.race([loaded, wait(FACE_WAIT_MS)]);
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
  const faces = loadFaces();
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
  await bootStep(() => faces);
  drawLive();
  if (auth.configured === false) state.login.error = "This build has no Orquilo sign-in app configured.";
  if (auth.state === "signed-in") {
    if (auth.user && typeof auth.user === "object") state.user = auth.user;
    enterApp();
    return;
  }
  if (auth.state === "pending") {
    state.login = {
      ...state.login,
      step: "browser",
      code: String(auth.code || ""),
      url: String(auth.completeUrl || auth.url || ""),
    };
  } else if (isString(auth.message) && auth.message && auth.message !== "expired") {
    state.login.error = auth.message;
  }
  renderAll();
}

/* ===== End of region: Start-up, sign-in, host events and saved session ===== */
