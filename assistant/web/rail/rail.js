/* ===== Region: DAW rail, capture and key detection ===== */
// The left rail, "From your DAW": the host and the track, the live input
// meter, the readouts, the Capture control, the drop zone and the session's
// inputs; the capture flow on the page, the manual tempo and the session
// key. The rail is redrawn whole on structural context changes and refreshed
// in place otherwise (the start-up region decides which).

const CAPTURE_BARS = [1, 2, 4, 8, 16];
const CAPTURE_SECONDS = [5, 10, 15, 30, 60];
const MANUAL_TEMPO_MIN = 40;
const MANUAL_TEMPO_MAX = 300;
const KEY_STRENGTH_MIN = 0.6;
const METER_SIZE = 200;
const METER_FLOOR = 0.015;
const METER_COLORS = {
  rec: "rgba(255, 120, 112, 0.92)",
  live: "rgba(147, 211, 251, 0.72)",
  centre: "rgba(147, 211, 251, 0.16)",
};

// The last 200 input peaks (as √peak, 0..1) and whether each was recorded.
const meterRing = { values: new Float32Array(METER_SIZE), rec: new Uint8Array(METER_SIZE), head: 0, dirty: true };
let meterDrawn = { w: 0, h: 0, dpr: 0 };
let meterFrame = 0;
// A canvas that changes size is drawn again at its new size.
const meterResize = new ResizeObserver(() => requestMeterFrame());

function captureSeconds() {
  return state.modeVideo && !tempoKnown();
}

function trackName() {
  return (state.ctx.track && state.ctx.track.name) || "This track";
}

function keyReadout() {
  if (state.keyState === "detecting") return "Detecting…";
  if (!state.key) return "Capture to detect";
  return keyLabel(state.key, true);
}

function tempoText() {
  return tempoKnown() ? Number(state.ctx.tempo).toFixed(2) : "—";
}

function sigText() {
  return `${state.ctx.sig[0]} / ${state.ctx.sig[1]}`;
}

function positionParts() {
  const ctx = state.ctx;
  return [
    String(ctx.pos || ""),
    ctx.loop && typeof ctx.loop === "object" ? `Loop ${ctx.loop.from}–${ctx.loop.to}` : "",
    state.modeVideo && ctx.fps ? `${ctx.fps} fps` : "",
  ];
}

// The line under the meter and whether it is in the recording style.
function meterNote() {
  const c = state.capture;
  if (c.state === "armed")
    return [state.ctx.playing ? "Starts on the next bar" : "Press play in your DAW to start", true];
  if (c.state === "recording") {
    const done = (Number(c.done) || 0).toFixed(1);
    return [captureSeconds() ? `REC  ${done} / ${c.seconds} s` : `REC  ${done} / ${barsLabel(c.bars)}`, true];
  }
  if (state.araOn) return ["Following the selected clip", false];
  return [
    state.ctx.playing ? `Listening to ${state.ctx.track.name || "this track"}` : "Play your DAW to see this track",
    false,
  ];
}

// Cancel and Stop as icons beside the state, their words for assistive
// technology and the tooltip: the state's own text needs the room.
function stopButton(icon, label) {
  return h(
    "button",
    { type: "button", class: "btn capture-side capture-side--icon", dataset: { act: "capture" }, title: label },
    ic(icon),
    h("span", { class: "vh", text: label }),
  );
}

function captureInner() {
  const c = state.capture;
  if (c.state === "armed") {
    return [
      h(
        "button",
        { type: "button", class: "btn capture-btn is-armed", dataset: { act: "capture" } },
        h("span", { class: "rec-dot", "aria-hidden": "true" }),
        "Armed — press play",
      ),
      stopButton("x", "Cancel"),
    ];
  }
  if (c.state === "recording") {
    const text = captureSeconds()
      ? `Capturing ${Math.floor(Number(c.done) || 0)} of ${c.seconds} s`
      : `Capturing ${Math.min(Math.floor(Number(c.done) || 0) + 1, c.bars)} of ${barsLabel(c.bars)}`;
    return [
      h(
        "button",
        { type: "button", class: "btn capture-btn is-recording", dataset: { act: "capture" } },
        h("span", { class: "rec-dot", "aria-hidden": "true" }),
        text,
      ),
      stopButton("square", "Stop"),
    ];
  }
  const length = captureSeconds() ? `${c.seconds} s` : barsLabel(c.bars);
  return [
    h(
      "button",
      { type: "button", class: "btn capture-btn", dataset: { act: "capture" } },
      h("span", { class: "rec-dot", "aria-hidden": "true" }),
      "Capture",
    ),
    h(
      "button",
      {
        type: "button",
        class: "btn capture-side",
        dataset: { act: "capture-len" },
        "aria-haspopup": "menu",
        "aria-label": `Capture length: ${length}`,
      },
      length,
      ic("chevron-down"),
    ),
  ];
}

function renderCaptureControl() {
  fill(document.getElementById("captureCtl"), captureInner());
}

function readout(label, id, value, ...extra) {
  return h(
    "div",
    { class: "readout" },
    h("span", { class: "readout-label", text: label }),
    h("div", { class: "readout-value" }, h("span", { id, class: "readout-text", text: value }), extra),
  );
}

// "Detected" names where a key came from; without one there is only
// setting it.
function keyButtonText() {
  return state.key && state.keyState !== "manual" ? "Detected" : "Set";
}

function keyButton() {
  return h("button", {
    type: "button",
    class: "readout-btn",
    id: "keyBtn",
    dataset: { act: "key-menu" },
    "aria-haspopup": "menu",
    text: keyButtonText(),
  });
}

// The line under the track's name: "This track" only under a name the DAW
// gave, which it then stands beside; a track without one is already called
// "This track" above.
function trackLine(ctx) {
  const format = `${ctx.channels} · ${Number(ctx.sampleRate) / 1000} kHz`;
  return ctx.track.known ? `This track · ${format}` : format;
}

// The track card, tinted with the track's colour: name, format line, the
// follow-clip switch, meter and the Capture control.
function trackCard(ctx, ara) {
  const card = h(
    "div",
    { class: "track-card" },
    h(
      "div",
      { class: "track-head" },
      h("span", { class: "track-swatch", "aria-hidden": "true" }),
      h(
        "div",
        { class: "track-text" },
        h("div", { class: "track-name", text: ctx.track.name }),
        h("div", { class: "track-line", text: trackLine(ctx) }),
      ),
      h(
        "button",
        {
          type: "button",
          class: "icon-btn follow-btn",
          dataset: { act: "ara" },
          disabled: !ara,
          "aria-pressed": String(state.araOn),
          "aria-label": "Follow clip",
          title: ara
            ? "Follow the selected clip (ARA 2): reads it directly, no recording needed"
            : `Follow clip needs ARA 2, which ${ctx.host} doesn’t support. Use Capture instead.`,
        },
        ic("link-2"),
      ),
    ),
    h("canvas", { class: "meter", id: "meter", "aria-hidden": "true" }),
    h("p", { class: "meter-note", id: "meterNote" }),
    h("div", { class: "capture-ctl", id: "captureCtl" }, captureInner()),
  );
  card.style.setProperty("--track", ctx.track.color);
  return card;
}

function renderRail() {
  const ctx = state.ctx;
  const rail = document.getElementById("rail");
  if (!rail) return;
  const ara = !!ctx.araSupported;
  const [pos, loop, fps] = positionParts();
  fill(
    rail,
    h(
      "div",
      { class: "rail-head" },
      h("span", { class: "rail-label", text: "From your DAW" }),
      h(
        "span",
        { class: "host-chip", title: `Plugin format ${ctx.format || ""}` },
        h("span", { class: "host-dot", id: "hostDot" }),
        h("span", { class: "host-name", text: ctx.host }),
      ),
    ),
    trackCard(ctx, ara),
    h(
      "div",
      { class: "readouts" },
      readout(
        "Tempo",
        "roTempo",
        tempoText(),
        h("span", { class: "readout-unit", text: "BPM" }),
        ctx.hasTempo
          ? null
          : h("button", {
              type: "button",
              class: "readout-btn",
              dataset: { act: "set-tempo" },
              "aria-haspopup": "dialog",
              text: "Set",
            }),
      ),
      readout("Key", "roKey", keyReadout(), keyButton()),
      readout("Time signature", "roSig", sigText()),
      readout(
        "Position",
        "roPos",
        pos,
        h("span", { class: "readout-sub", id: "roLoop", text: loop }),
        h("span", { class: "readout-sub", id: "roFps", text: fps }),
      ),
    ),
    h(
      "div",
      {
        class: "drop-zone",
        role: "button",
        tabindex: "0",
        dataset: { drop: "session", act: "pick-file" },
      },
      ic("upload"),
      h("span", { class: "drop-title", text: "Drop clips or files" }),
      h("span", { class: "drop-line", text: "Audio, MIDI, video, images or text" }),
    ),
    h(
      "div",
      { class: "session-head" },
      h("span", { class: "rail-label", text: "In this session" }),
      h("span", { class: "session-count", id: "sessCount" }),
    ),
    h("div", { class: "session-list", id: "sessionList" }),
  );
  updateRailLive();
  updateKeyReadout();
  renderSessionList();
  meterRing.dirty = true;
  meterResize.disconnect();
  meterResize.observe(document.getElementById("meter"));
  requestMeterFrame();
}

// Changes only texts that differ, so a playing DAW's 15 updates a second
// touch little.
function setRailText(id, text) {
  const el = document.getElementById(id);
  if (el && el.textContent !== text) el.textContent = text;
}

function updateRailLive() {
  if (!document.getElementById("captureCtl")) return;
  const ctx = state.ctx;
  const [pos, loop, fps] = positionParts();
  setRailText("roTempo", tempoText());
  setRailText("roSig", sigText());
  setRailText("roPos", pos);
  setRailText("roLoop", loop);
  setRailText("roFps", fps);
  const dot = document.getElementById("hostDot");
  if (dot) {
    dot.classList.toggle("is-playing", !!ctx.playing);
    dot.style.setProperty("--beat", `${60 / (Number(ctx.tempo) || 120)}s`);
  }
  const [note, rec] = meterNote();
  setRailText("meterNote", note);
  const noteEl = document.getElementById("meterNote");
  if (noteEl) noteEl.classList.toggle("is-rec", rec);
}

function updateKeyReadout() {
  const value = document.getElementById("roKey");
  if (!value) return;
  setRailText("roKey", keyReadout());
  value.classList.toggle("is-pending", state.keyState === "detecting" || !state.key);
  const btn = document.getElementById("keyBtn");
  if (btn) btn.textContent = keyButtonText();
}
