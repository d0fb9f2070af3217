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
  registry().then(
    () => {
      if (state.screen === "app" && state.tab === "tools") renderTools();
    },
    () => {},
  );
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
    projectId: null,
    sessionName: "",
    library: [],
    libCursor: null,
    libDone: false,
    libLoading: false,
    libAutoPages: 0,
    kindraMine: [],
    kindraLib: [],
    kindraSaved: new Set(),
    kindraLoaded: false,
    kindraFailed: false,
    thread: [],
    attachments: [],
    viewingChat: null,
    sessionProjectId: null,
    chatTitle: "New chat",
    sounds: [],
    kit: [],
    toolRuns: {},
    kindraRuns: {},
    soundKindra: null,
    liked: new Set(),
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
    step: expired ? "expired" : "choose",
    error: !expired && message ? String(message) : "",
    code: "",
    url: "",
    provider: null,
    email,
  };
  state.user = null;
  renderAll();
}

function onAuth(s) {
  if (!s || typeof s !== "object") return;
  if (s.state === "pending") {
    // A card already showing a code keeps what is on it.
    if (state.login.step === "browser") return;
    state.login = {
      ...state.login,
      step: "browser",
      error: "",
      code: String(s.code || ""),
      url: String(s.completeUrl || s.url || ""),
    };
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
