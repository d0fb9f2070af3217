/* --- Session key --- */

function keyMenuContent() {
  const key = state.key;
  const mode = key && key.mode === "maj" ? "maj" : "min";
  return [
    h("div", { class: "menu-head", text: "Session key" }),
    h(
      "div",
      { class: "key-grid", role: "radiogroup", "aria-label": "Root" },
      NOTE.map((name, root) =>
        h("button", {
          type: "button",
          class: "key-root",
          role: "radio",
          "aria-checked": String(!!key && key.root === root),
          dataset: { act: "key-root", root: String(root) },
          text: name,
        }),
      ),
    ),
    h(
      "div",
      { class: "seg key-mode", role: "radiogroup", "aria-label": "Mode" },
      [
        ["Minor", "min"],
        ["Major", "maj"],
      ].map(([label, m]) =>
        h("button", {
          type: "button",
          class: "seg-btn",
          role: "radio",
          "aria-checked": String(m === mode),
          dataset: { act: "key-mode", mode: m },
          text: label,
        }),
      ),
    ),
    h(
      "button",
      { type: "button", class: "menu-item", dataset: { act: "key-auto" } },
      ic("scan-search"),
      h("span", { class: "menu-label", text: "Detect again" }),
    ),
  ];
}

function setSessionKey(key) {
  state.key = key;
  state.keyState = "manual";
  onKeyChange();
  saveSession();
  // The open menu shows the key in force, keeping the focus where it is.
  for (const b of $$("#layer .key-root")) b.setAttribute("aria-checked", String(Number(b.dataset.root) === key.root));
  for (const b of $$('#layer [data-act="key-mode"]'))
    b.setAttribute("aria-checked", String(b.dataset.mode === key.mode));
}

function onKeyChange() {
  updateHeaderLive();
  updateKeyReadout();
  if (document.getElementById("viewSounds").childElementCount) renderSounds();
  renderAttachments();
  renderPlayer();
}

function firstSessionAudio() {
  return state.session.map(getA).find((a) => a && a.kind === "audio") || null;
}

function keyFromText(text) {
  const m = /\bkey\b[\s:]*([A-G][#b♯♭]?\s*(?:minor|major|min|maj))/i.exec(text);
  return m ? parseKey(m[1]) : null;
}

function outputMetadata(out) {
  const raw =
    out.metadataJson !== undefined
      ? out.metadataJson
      : out.metadata_json !== undefined
        ? out.metadata_json
        : out.metadata;
  if (raw && typeof raw === "object" && !Array.isArray(raw)) return raw;
  if (typeof raw === "string") {
    try {
      const parsed = JSON.parse(raw);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed;
    } catch (e) {
      // No metadata: the text may still say it.
    }
  }
  return {};
}

// Reads a clip's key (and tempo) through the service. The session takes the
// key only when the service is sure enough and nobody set one by hand
// meanwhile.
async function detectKey(asset, { force = false } = {}) {
  const a = asset || getA(state.selSession) || firstSessionAudio();
  if (!a) {
    toast("Capture or drop a clip first to detect the key", "circle-alert");
    return;
  }
  if (state.keyState === "manual" && !force) return;
  const settle = () => {
    if (state.keyState === "detecting") state.keyState = state.key ? "detected" : "none";
  };
  a.keyChecked = true;
  state.keyState = "detecting";
  onKeyChange();
  try {
    const id = await fileIdOf(a);
    const out = (await runOp({ operation: "tempo_key", version: "v5" }, { song: `<@file:${id}>`, audio: id })) || {};
    const meta = outputMetadata(out);
    const text = typeof out.text === "string" ? out.text : "";
    const key = parseKey(meta.key) || keyFromText(text);
    const strength = typeof meta.key_strength === "number" ? meta.key_strength : 1;
    const bpmInText = /(\d+(?:\.\d+)?)\s*BPM/i.exec(text);
    const tempo = Number(meta.tempo) > 0 ? Number(meta.tempo) : bpmInText ? Number(bpmInText[1]) : 0;
    if (tempo > 0 && !a.bpm) a.bpm = tempo;
    if (key) a.key = key;
    if (key && strength >= KEY_STRENGTH_MIN && state.keyState !== "manual") {
      state.key = { root: key.root, mode: key.mode };
      state.keyState = "detected";
    } else {
      settle();
    }
    renderSessionList();
    saveSession();
  } catch (e) {
    settle();
    toast(failureToast("Couldn’t detect the key", e), "circle-alert");
  }
  onKeyChange();
}
