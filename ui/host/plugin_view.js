// The plug-in view: the loaded package's faceplate and, for instruments, the
// on-screen keyboard under it; the empty card while nothing is loaded.
function setAccent(colour) { document.documentElement.style.setProperty("--accent", textOf(colour)); }

function unmount() {
  if (fp) fp.destroy();
  if (kb) kb.destroy();
  fp = null;
  kb = null;
}

function skinNameOf(p) {
  const json = isObject(p.skin) && isObject(p.skin.json) ? p.skin.json : null;
  return json && typeof json.name === "string" ? json.name : "";
}

async function init() {
  const serial = ++initSerial;
  const s = await call("oqInit");
  if (serial !== initSerial || !isObject(s)) return;
  state = s;
  setAccent(PAGE_ACCENT);
  $("product").textContent = textOf(s.product) || "Orquilo";
  $("emptySub").textContent = s.instrument ? SUB_INSTRUMENT : SUB_EFFECT;
  unmount();
  const p = isObject(s.plugin) ? s.plugin : null;
  $("loaded").textContent = p ? textOf(p.name) + "  v" + textOf(p.version) : "";
  $("empty").hidden = p !== null;
  $("fpArea").hidden = p === null;
  $("lookBtn").hidden = true;
  // The keys' area shows before the keyboard mounts into it, so that the
  // keyboard takes its height at once and the faceplate is fitted below
  // to the room the keys leave, not to a window without them.
  $("kbArea").hidden = !(p && p.kind === "instrument");
  if (p) mountPlugin(s, p);
  $("kbArea").hidden = kb === null;
  fitChassisShadow();
  fitFaceplate();
  renderAccount(s.account);
  if (view === "library") refreshLibrary();
}

function mountPlugin(s, p) {
  const skinName = skinNameOf(p);
  const classic = skinName !== "" && readLook(p.id) === "classic";
  if (skinName) {
    const look = $("lookBtn");
    look.textContent = classic ? "Look: Orquilo" : "Look: " + skinName;
    look.hidden = false;
  }
  try {
    fp = OQFaceplate.mountFaceplate($("fpHost"), {
      plugin: p,
      values: s.values,
      preset: s.preset || null,
      skin: classic ? null : p.skin || null,
      layout: p.layout || null,
      bypassed: !!s.bypassed,
      level: function () { return level; },
      onChange: function (id, value, phase) { call("oqSet", id, value, phase); },
      onPreset: function (id) { call("oqPreset", id); },
      onBypass: function (b) { call("oqBypass", b); },
    });
  } catch (e) {
    // A package the faceplate cannot draw leaves the rest of the window
    // working: the library, the account and (for instruments) the keys.
    console.error(e);
    fp = null;
  }
  const accent = fp ? fp.accent : PAGE_ACCENT;
  setAccent(accent);
  if (p.kind === "instrument") {
    kb = OQKeyboard.mountKeyboard($("kbArea"), {
      low: 36,
      high: 96,
      accent: accent,
      theme: fp ? fp.keyboardTheme() : null,
      onNoteOn: function (note, velocity) { call("oqNoteOn", note, velocity); },
      onNoteOff: function (note) { call("oqNoteOff", note); },
    });
  }
}

function toggleLook() {
  const p = state.plugin;
  if (!isObject(p)) return;
  writeLook(p.id, readLook(p.id) === "classic" ? "" : "classic");
  init();
}
