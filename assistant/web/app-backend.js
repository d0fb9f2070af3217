// The page's link to the plug-in around the views: start-up, sign-in, host
// events and the saved session; previews, drag-out preparation and drag and
// drop. Two regions, each replaced as a whole by its own work (README.md).

/* ===== Region: Start-up, sign-in, host events and saved session ===== */
// boot() is called once by main.js. Outside the plug-in the sign-in section
// shows only a card. Inside, this first form reads the build, the settings
// and the host context, then shows the app when signed in and the sign-in
// screen otherwise; the sign-in card itself, the account popover and the
// saved session are not built yet.

function renderOutsideCard() {
  fill(document.getElementById("login"),
    h("div", { class: "login-card login-card--outside" },
      h("img", { class: "login-logo", src: "logo-full.png", alt: "Orquilo", width: 320, height: 73 }),
      h("h1", { class: "login-title", text: "Open Orquilo in your DAW" }),
      h("p", { class: "login-lead", text: "This page is the Orquilo plugin’s window. Load the plugin on a track in your DAW or video editor to use it." })));
}

function renderLogin() {
  fill(document.getElementById("login"),
    h("div", { class: "login-card" },
      h("h1", { class: "login-title", text: "Sign in to Orquilo" }),
      h("p", { class: "login-lead", text: state.login.error || "Sign-in opens in your browser." })));
}

function enterApp() {
  state.screen = "app";
  renderAll();
}

function saveSession() {}

function onContext(ctx) {
  if (!ctx || typeof ctx !== "object") return;
  state.ctx = {
    ...state.ctx, ...ctx, hasTempo: typeof ctx.tempo === "number",
    tempo: typeof ctx.tempo === "number" ? ctx.tempo : state.manualTempo || state.ctx.tempo || 120,
    sig: Array.isArray(ctx.sig) && ctx.sig.length === 2 ? ctx.sig : [4, 4],
    track: ctx.track && typeof ctx.track === "object" ? ctx.track : { name: "This track", color: "#93d3fb" },
  };
  updateHeaderLive();
}

function onAuth(s) {
  if (!s || typeof s !== "object") return;
  if (s.state === "signed-in") {
    state.user = s.user || state.user;
    if (state.screen === "app") renderHeader();
    else enterApp();
  } else if (s.state === "signed-out") {
    closeMenu();
    removeCoach();
    state.user = null;
    state.screen = "login";
    state.login = { ...state.login, step: "choose", error: s.message && s.message !== "expired" ? s.message : "" };
    renderAll();
  }
}

OQHost.on("context", onContext);
OQHost.on("auth", onAuth);

async function boot() {
  if (!OQHost.native) {
    state.screen = "login";
    root().dataset.screen = "login";
    renderHeader();
    fill(document.getElementById("hdrLogin"));
    renderOutsideCard();
    return;
  }
  try {
    const info = await OQHost.info();
    if (info && typeof info === "object") {
      if (httpsUrl(info.apiBase)) WEBSITE = httpsUrl(info.apiBase).replace(/\/$/, "");
      state.version = String(info.version || "");
      state.uiVersion = String(info.uiVersion || "");
      state.dragOutFolder = String(info.dragOutFolder || "");
      if (info.sessionId) state.localSessionId = String(info.sessionId);
      const os = String(info.os || "").toLowerCase();
      state.os = os.includes("mac") ? "mac" : os.includes("win") ? "win" : "linux";
    }
  } catch (e) {
    // Every start-up step is on its own; the next one runs.
  }
  try {
    const s = await OQHost.settings.get();
    if (s && typeof s === "object") {
      applyUiScale(Number(s.uiScale) || 1);
      state.format = s.dragOutFormat || "WAV";
      state.previewOutput = s.previewOutput || "host";
      state.coachSeen = !!s.coachSeen;
    }
  } catch (e) {
    // As above.
  }
  try {
    const ctx = await OQHost.getContext();
    if (ctx) OQHost.emit("context", ctx);
  } catch (e) {
    // As above.
  }
  let auth;
  try {
    auth = await OQHost.auth.state();
  } catch (e) {
    auth = null;
  }
  if (!auth || typeof auth !== "object") auth = { state: "signed-out" };
  if (auth.configured === false) state.login.error = "This build has no Orquilo sign-in app configured.";
  if (auth.state === "signed-in") {
    state.user = auth.user || null;
    enterApp();
  } else {
    if (auth.message && auth.message !== "expired") state.login.error = auth.message;
    renderAll();
  }
}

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
