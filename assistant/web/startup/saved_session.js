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
    sounds: assets(state.sounds)
      .filter((a) => !a.skeleton && a.fileId)
      .slice(0, SAVED_SESSION_LIMITS.sounds)
      .map(savedAsset),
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
  OQHost.state.save(JSON.parse(text)).then(
    (r) => {
      if (r && r.ok !== false && !r.error) lastSavedText = text;
    },
    () => {},
  );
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
  state.manualTempo =
    typeof v.manualTempo === "number" && v.manualTempo >= 40 && v.manualTempo <= 300 ? v.manualTempo : null;
  if (CAPTURE_BARS.includes(v.captureBars)) state.capture.bars = v.captureBars;
  state.araOn = false;
  const records = (list) => [
    ...new Set(
      (Array.isArray(list) ? list : [])
        .map(restoredAsset)
        .filter(Boolean)
        .map((a) => a.id),
    ),
  ];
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
  OQHost.files.importPaths([a.path]).then(
    (r) => {
      const item = Array.isArray(r) ? r[0] : null;
      if (item && typeof item === "object" && !item.error) return;
      delete a.path;
      if (state.screen === "app") renderSessionList();
    },
    () => {},
  );
}
