/* --- Meter --- */

function onMeter(ev) {
  if (!ev || typeof ev !== "object") return;
  const peak = Number(ev.peak);
  meterRing.values[meterRing.head] = Math.min(1, Math.sqrt(peak > 0 ? peak : 0));
  meterRing.rec[meterRing.head] = ev.rec ? 1 : 0;
  meterRing.head = (meterRing.head + 1) % METER_SIZE;
  meterRing.dirty = true;
  requestMeterFrame();
}

// The newest min(200, width / 3) values, oldest on the left: bars 2 px
// wide every 3 px ending at the right edge, centred on a faint line.
function drawMeter(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const hgt = canvas.clientHeight;
  if (!w || !hgt) return;
  const resized = w !== meterDrawn.w || hgt !== meterDrawn.h || dpr !== meterDrawn.dpr;
  if (!resized && !meterRing.dirty) return;
  if (resized) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(hgt * dpr);
    meterDrawn = { w, h: hgt, dpr };
  }
  meterRing.dirty = false;
  const g = canvas.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, hgt);
  const mid = (hgt - 14) / 2 + 2;
  g.fillStyle = METER_COLORS.centre;
  g.fillRect(0, mid - 0.5, w, 1);
  const n = Math.min(METER_SIZE, Math.floor(w / 3));
  for (let k = 0; k < n; k++) {
    // k = 0 is the newest value, drawn at the right edge.
    const at = (meterRing.head - 1 - k + METER_SIZE) % METER_SIZE;
    const v = meterRing.values[at];
    if (v < METER_FLOOR) continue;
    const barH = Math.max(1, v * (hgt - 18));
    g.fillStyle = meterRing.rec[at] ? METER_COLORS.rec : METER_COLORS.live;
    g.fillRect(w - 2 - 3 * k, mid - barH / 2, 2, barH);
  }
}

// The meter is drawn on the next animation frame after a value arrives or
// the canvas changes size, and only on the app screen; frames with nothing
// new cost nothing.
function requestMeterFrame() {
  if (!meterFrame) {
    meterFrame = requestAnimationFrame(() => {
      meterFrame = 0;
      drawLive();
    });
  }
}

function drawLive() {
  if (state.screen !== "app") return;
  const canvas = document.getElementById("meter");
  if (canvas) drawMeter(canvas);
}

/* --- Capture --- */

// A training capture whose clock has ended and whose file has not arrived.
const trainingTake = { awaiting: false };

function onCapture(ev) {
  if (!ev || typeof ev !== "object") return;
  if (ev.discarded) {
    toast("Capture stopped before a whole bar — nothing was kept", "circle-alert");
    trainingTake.awaiting = false;
  }
  const prev = state.capture.state;
  const next = ev.state === "armed" || ev.state === "recording" ? ev.state : "idle";
  state.capture.state = next;
  state.capture.done = Number(ev.done) || 0;
  if (next !== prev || next === "recording") renderCaptureControl();
  updateRailLive();
  if (ev.state === "done" && ev.item && typeof ev.item === "object" && !ev.item.error) addCapture(ev.item);
  const train = state.train;
  if (next === "idle" && prev !== "idle" && train.captureInto) {
    // The training take ends with the clock; its file arrives afterwards as
    // the "done" item and still belongs to the training recordings.
    train.captureInto = false;
    trainingTake.awaiting = !ev.discarded && ev.state !== "done";
  }
  if (next !== prev && state.kindraView && state.kindraView.kind === "train") renderKindra();
}

function addCapture(item) {
  const a = localAsset({ ...item, source: "capture" });
  a.fresh = true;
  if (Number(item.bars) > 0) a.bars = Number(item.bars);
  else delete a.bars;
  a.sig = normSig(item.sig);
  state.session = [a.id, ...state.session.filter((id) => id !== a.id)];
  state.selSession = a.id;
  select(a.id);
  renderSessionList();
  const bars = Number(item.bars) || 0;
  const length = bars > 0 ? barsLabel(bars) : `${Math.round(Number(item.seconds) || Number(item.duration) || 0)} s`;
  toast(`Captured ${length} from ${trackName()}`, "mic");
  if (item.overflowed) toast("Some audio was dropped while capturing. Try a larger buffer size.", "circle-alert");
  uploadSessionItem(a).catch(() => {});
  if (state.train.captureInto || trainingTake.awaiting) {
    if (!state.train.recs.includes(a.id)) state.train.recs.push(a.id);
    trainingTake.awaiting = false;
  }
  saveSession();
}

async function startCapture() {
  const captures = state.session.filter((id) => getA(id) && getA(id).source === "capture").length;
  const name = `${trackName()} — capture ${captures + 1}`;
  const c = state.capture;
  const length = captureSeconds() ? { seconds: c.seconds } : { bars: c.bars };
  let r;
  try {
    r = await OQHost.capture.start({ ...length, name });
  } catch (e) {
    r = { error: e && e.message };
  }
  // The control follows the "capture" events, not this answer.
  if (r && typeof r.error === "string" && r.error) toast(r.error, "circle-alert");
}

function openCaptureLength(anchor) {
  const seconds = captureSeconds();
  const items = seconds
    ? CAPTURE_SECONDS.map((n) => ({ v: `s${n}`, label: `${n} seconds`, checked: n === state.capture.seconds }))
    : CAPTURE_BARS.map((n) => ({ v: `b${n}`, label: barsLabel(n), checked: n === state.capture.bars }));
  openMenu(anchor, [{ header: "Capture length" }, ...items], (v) => {
    const n = Number(v.slice(1));
    if (v[0] === "s" && CAPTURE_SECONDS.includes(n)) {
      state.capture.seconds = n;
    } else if (v[0] === "b" && CAPTURE_BARS.includes(n)) {
      state.capture.bars = n;
      saveSession();
    }
    renderCaptureControl();
  });
}

/* --- Manual tempo --- */

// A popover of settings rather than a menu of choices: a dialog to
// assistive technology.
function asDialog(menu, label) {
  menu.setAttribute("role", "dialog");
  menu.setAttribute("aria-label", label);
  return menu;
}

function openTempo(anchor) {
  const content = h(
    "form",
    { id: "tempoForm", class: "pop-form" },
    h("label", { class: "pop-title", for: "tempoInput", text: "Tempo" }),
    h("input", {
      id: "tempoInput",
      class: "text-field",
      type: "number",
      min: MANUAL_TEMPO_MIN,
      max: MANUAL_TEMPO_MAX,
      step: "0.01",
      placeholder: "120",
      value: state.manualTempo === null ? "" : String(state.manualTempo),
    }),
    h(
      "div",
      { class: "pop-actions" },
      h("button", { type: "button", class: "btn btn--small btn--primary", dataset: { act: "tempo-ok" }, text: "Set" }),
      state.manualTempo === null
        ? null
        : h("button", { type: "button", class: "btn btn--small", dataset: { act: "tempo-clear" }, text: "Clear" }),
    ),
  );
  asDialog(openPopover(anchor, content, { cls: "pop", width: 220 }), "Tempo");
  setTimeout(() => {
    const field = document.getElementById("tempoInput");
    if (field) field.focus({ preventScroll: true });
  }, 30);
}

function tempoChanged() {
  renderRail();
  renderHeader();
  renderAttachments();
  // Drag-out files are stretched to the tempo in force.
  schedulePrepRefresh();
  saveSession();
}

function setTempo() {
  const field = document.getElementById("tempoInput");
  const raw = field ? field.value.trim() : "";
  const value = Number(raw);
  closeMenu();
  if (raw === "" || !(value >= MANUAL_TEMPO_MIN && value <= MANUAL_TEMPO_MAX)) return;
  state.manualTempo = value;
  if (!state.ctx.hasTempo) state.ctx.tempo = value;
  tempoChanged();
}
