// One mounted keyboard: its elements, user notes from the pointer and the
// computer keyboard, outside lights, and the handle the page holds.

const STYLE_ID = "oqkb-style-1";
const DEFAULT_ACCENT = "#4ad1e0";
const SILENCED = "silenced";
const HOST_REQUIRED = "OQKeyboard.mountKeyboard: host element required";

function injectKeyboardStyles(doc) {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement("style");
  style.setAttribute("id", STYLE_ID);
  style.textContent = STYLESHEET;
  (doc.head || doc.documentElement).appendChild(style);
}

function el(doc, tag, cls, text) {
  const n = doc.createElement(tag);
  if (cls) n.setAttribute("class", cls);
  if (text !== undefined) n.textContent = text;
  return n;
}

function setStyleVar(node, name, value) { node.style.setProperty(name, String(value), "important"); }

// A callback's error must not stop the keyboard: it surfaces later, on its own.
function callSafely(fn, args) {
  if (typeof fn !== "function") return;
  try {
    fn.apply(null, args);
  } catch (e) {
    setTimeout(function () { throw e; }, 0);
  }
}

function accentValue(v) {
  const s = themeValue(v);
  return s === null ? null : s;
}

function mountKeyboard(host, options) {
  if (!host || typeof host !== "object" || host.nodeType !== 1) throw new Error(HOST_REQUIRED);
  const opts = options || {};
  const doc = host.ownerDocument;
  const win = doc.defaultView;
  injectKeyboardStyles(doc);

  const range = normaliseRange(opts.low, opts.high);
  let low = range.low, high = range.high;
  let base = defaultBase(low, high);
  let accent = accentValue(opts.accent) || DEFAULT_ACCENT;
  let themeAccent = null;
  let alive = true;
  let layout = null;
  const held = new Map();      // note → user holds
  const external = new Map();  // note → velocity 1..127
  const pointers = new Map();  // pointer id → note, null or SILENCED
  const keysDown = new Map();  // key code → note
  let keyEls = new Map();      // note → element

  // Elements.
  const root = el(doc, "div", "oqkb");
  root.setAttribute("tabindex", "0");
  root.setAttribute("role", "group");
  root.setAttribute("aria-label", "Piano keyboard");
  const bar = el(doc, "div", "oqkb-bar");
  const down = el(doc, "button", "oqkb-oct", "\u2212");
  down.setAttribute("type", "button");
  down.setAttribute("aria-label", "Octave down");
  const up = el(doc, "button", "oqkb-oct", "+");
  up.setAttribute("type", "button");
  up.setAttribute("aria-label", "Octave up");
  const rangeText = el(doc, "span", "oqkb-range");
  const hint = el(doc, "span", "oqkb-hint", "Z / X");
  hint.setAttribute("title", "Z / X shift the computer-keyboard octave");
  const kbd = el(doc, "span", "oqkb-kbd", "Kbd");
  const kbdNote = el(doc, "span", "oqkb-kbd-note");
  kbd.appendChild(kbdNote);
  bar.appendChild(el(doc, "span", "oqkb-dot"));
  bar.appendChild(el(doc, "span", "oqkb-title", "Keys"));
  bar.appendChild(down);
  bar.appendChild(rangeText);
  bar.appendChild(up);
  bar.appendChild(el(doc, "span", "oqkb-space"));
  bar.appendChild(hint);
  bar.appendChild(kbd);
  const bed = el(doc, "div", "oqkb-bed");
  const rail = el(doc, "div", "oqkb-rail");
  const octLine = el(doc, "div", "oqkb-octline");
  rail.appendChild(octLine);
  const area = el(doc, "div", "oqkb-keys");
  bed.appendChild(rail);
  bed.appendChild(area);
  root.appendChild(bar);
  root.appendChild(bed);

  function applyAccent() { setStyleVar(root, "--oqkb-accent", themeAccent || accent); }

  function applyTheme(theme) {
    for (const k in THEME_VARS) root.style.removeProperty(THEME_VARS[k]);
    const t = themeVars(theme);
    const on = !!theme && typeof theme === "object";
    for (const name in t.vars) setStyleVar(root, name, t.vars[name]);
    themeAccent = t.accent;
    root.classList.toggle("oqkb-themed", on);
    applyAccent();
  }

  function paint(note) {
    const k = keyEls.get(note);
    if (!k) return;
    k.classList.toggle("oqkb-on", held.has(note));
    const v = external.get(note);
    if (v) setStyleVar(k, "--oqkb-lit", (0.2 + 0.25 * v / 127).toFixed(4));
    else k.style.removeProperty("--oqkb-lit");
    k.classList.toggle("oqkb-lit", !!v);
  }

  function showBase() {
    kbdNote.textContent = noteName(base);
    const a = Math.max(base, low), b = Math.min(base + 12, high);
    let first = -1, last = -1;
    if (a <= b && layout) {
      for (let i = 0; i < layout.whites.length; i++) {
        const n = layout.whites[i].note;
        if (n >= a && first < 0) first = i;
        if (n <= b) last = i;
      }
    }
    if (first < 0 || last < first) {
      octLine.classList.add("oqkb-empty");
      return;
    }
    octLine.classList.remove("oqkb-empty");
    setStyleVar(octLine, "left", (first / layout.count * 100).toFixed(4) + "%");
    setStyleVar(octLine, "width", ((last + 1 - first) / layout.count * 100).toFixed(4) + "%");
  }

  function build() {
    layout = keyLayout(low, high);
    while (area.firstChild) area.removeChild(area.firstChild);
    keyEls = new Map();
    layout.whites.forEach(function (w, i) {
      const k = el(doc, "div", "oqkb-key oqkb-white" + (i === layout.count - 1 ? " oqkb-last" : ""));
      k.setAttribute("data-note", String(w.note));
      setStyleVar(k, "left", (w.left * 100).toFixed(4) + "%");
      setStyleVar(k, "width", (w.width * 100).toFixed(4) + "%");
      if (w.note % 12 === 0) k.appendChild(el(doc, "span", "oqkb-clabel", noteName(w.note)));
      area.appendChild(k);
      keyEls.set(w.note, k);
    });
    layout.blacks.forEach(function (b) {
      const k = el(doc, "div", "oqkb-key oqkb-black");
      k.setAttribute("data-note", String(b.note));
      setStyleVar(k, "left", (b.left * 100).toFixed(4) + "%");
      setStyleVar(k, "width", (b.width * 100).toFixed(4) + "%");
      area.appendChild(k);
      keyEls.set(b.note, k);
    });
    keyEls.forEach(function (k, note) { paint(note); });
    rangeText.textContent = noteName(low) + "-" + noteName(high);
    down.disabled = low - 12 < 0;
    up.disabled = high + 12 > 127;
    showBase();
    size();
  }

  function size() {
    const width = area.getBoundingClientRect().width;
    if (!(width > 0)) return;
    setStyleVar(area, "height", Math.min(90, Math.max(72, Math.round(width * 0.11))) + "px");
    root.classList.toggle("oqkb-narrow", width / layout.count < 13);
  }

  // User holds: pointer and computer keys together, one on and one off per note.
  function hold(note, velocity) {
    const n = held.get(note) || 0;
    held.set(note, n + 1);
    if (n > 0) return;
    paint(note);
    callSafely(opts.onNoteOn, [note, Math.min(127, Math.max(1, Math.round(velocity)))]);
  }

  function release(note) {
    const n = held.get(note) || 0;
    if (n === 0) return;
    if (n > 1) { held.set(note, n - 1); return; }
    held.delete(note);
    paint(note);
    callSafely(opts.onNoteOff, [note]);
  }

  // Focus loss, a hidden page, destroy: every user note ends, audibly.
  function releaseAll() {
    keysDown.clear();
    pointers.forEach(function (v, id) { pointers.set(id, SILENCED); });
    const notes = Array.from(held.keys());
    held.clear();
    notes.forEach(function (n) { paint(n); callSafely(opts.onNoteOff, [n]); });
  }

  function hitAt(e) {
    const r = area.getBoundingClientRect();
    return hitTest(layout, e.clientX - r.left, e.clientY - r.top, r.width, r.height);
  }

  function moveBase(delta) {
    const nb = base + delta;
    if (nb < 0 || nb > 120) return;
    if (!octaveFits(nb, low, high) && low + delta >= 0 && high + delta <= 127) {
      base = nb;
      low += delta;
      high += delta;
      build();
      return;
    }
    base = nb;
    showBase();
  }

  function shiftRange(delta) {
    if (low + delta < 0 || high + delta > 127) return;
    low += delta;
    high += delta;
    if (base + delta >= 0 && base + delta <= 120) base += delta;
    build();
  }

  // Listeners.
  function onPointerDown(e) {
    if (e.pointerType === "mouse" && e.button !== 0) return;
    e.preventDefault();
    try { root.focus({ preventScroll: true }); } catch (err) { /* focus is a courtesy */ }
    try { area.setPointerCapture(e.pointerId); } catch (err) { /* the pointer may be gone already */ }
    const was = pointers.get(e.pointerId);
    if (typeof was === "number") release(was);
    const hit = hitAt(e);
    pointers.set(e.pointerId, hit ? hit.note : null);
    if (hit) hold(hit.note, hit.velocity);
  }

  function onPointerMove(e) {
    if (!pointers.has(e.pointerId)) return;
    const was = pointers.get(e.pointerId);
    if (was === SILENCED) return;
    const hit = hitAt(e);
    const now = hit ? hit.note : null;
    if (now === was) return;
    if (typeof was === "number") release(was);
    pointers.set(e.pointerId, now);
    if (hit) hold(hit.note, hit.velocity);
  }

  function onPointerEnd(e) {
    if (!pointers.has(e.pointerId)) return;
    const was = pointers.get(e.pointerId);
    pointers.delete(e.pointerId);
    if (typeof was === "number") release(was);
  }

  function onContextMenu(e) { e.preventDefault(); }

  function onKeyDown(e) {
    if (e.ctrlKey || e.metaKey || e.altKey || isEditableTarget(e.target)) return;
    const code = keyCodeOf(e);
    if (code === "KeyZ" || code === "KeyX") {
      e.preventDefault();
      if (!e.repeat) moveBase(code === "KeyZ" ? -12 : 12);
      return;
    }
    if (!Object.prototype.hasOwnProperty.call(KEY_SEMITONES, code)) return;
    e.preventDefault();
    if (e.repeat || keysDown.has(code)) return;
    const note = base + KEY_SEMITONES[code];
    if (note < 0 || note > 127) return;
    keysDown.set(code, note);
    hold(note, 100);
  }

  function onKeyUp(e) {
    const code = keyCodeOf(e);
    if (!keysDown.has(code)) return;
    const note = keysDown.get(code);
    keysDown.delete(code);
    release(note);
  }

  function onVisibility() { if (doc.visibilityState === "hidden") releaseAll(); }
  function onDown() { shiftRange(-12); }
  function onUp() { shiftRange(12); }

  area.addEventListener("pointerdown", onPointerDown);
  area.addEventListener("pointermove", onPointerMove);
  area.addEventListener("pointerup", onPointerEnd);
  area.addEventListener("pointercancel", onPointerEnd);
  area.addEventListener("lostpointercapture", onPointerEnd);
  area.addEventListener("contextmenu", onContextMenu);
  down.addEventListener("click", onDown);
  up.addEventListener("click", onUp);
  win.addEventListener("keydown", onKeyDown);
  win.addEventListener("keyup", onKeyUp);
  win.addEventListener("blur", releaseAll);
  doc.addEventListener("visibilitychange", onVisibility);
  const observer = typeof win.ResizeObserver === "function" ? new win.ResizeObserver(function () { if (alive) size(); }) : null;

  applyTheme(opts.theme);
  host.appendChild(root);
  build();
  if (observer) observer.observe(area);

  function noteArg(note) {
    if (typeof note !== "number" || isNaN(note)) return null;
    const n = Math.round(note);
    return n >= 0 && n <= 127 ? n : null;
  }

  return {
    noteOn: function (note, velocity) {
      if (!alive) return;
      const n = noteArg(note);
      if (n === null) return;
      const v = velocity === undefined ? 100
        : (typeof velocity === "number" && !isNaN(velocity) ? Math.min(127, Math.max(0, Math.round(velocity))) : null);
      if (v === null) return;
      if (v === 0) external.delete(n);
      else external.set(n, v);
      paint(n);
    },
    noteOff: function (note) {
      if (!alive) return;
      const n = noteArg(note);
      if (n === null) return;
      external.delete(n);
      paint(n);
    },
    allOff: function () {
      if (!alive) return;
      const notes = Array.from(held.keys()).concat(Array.from(external.keys()));
      held.clear();
      external.clear();
      keysDown.clear();
      pointers.forEach(function (v, id) { pointers.set(id, SILENCED); });
      notes.forEach(paint);
    },
    setRange: function (lo, hi) {
      if (!alive) return;
      const r = normaliseRange(lo, hi);
      low = r.low;
      high = r.high;
      if (!octaveFits(base, low, high)) base = defaultBase(low, high);
      build();
    },
    setAccent: function (colour) {
      if (!alive) return;
      const a = accentValue(colour);
      if (a === null) return;
      accent = a;
      applyAccent();
    },
    setTheme: function (theme) {
      if (!alive) return;
      applyTheme(theme);
    },
    destroy: function () {
      if (!alive) return;
      releaseAll();
      alive = false;
      pointers.clear();
      if (observer) observer.disconnect();
      area.removeEventListener("pointerdown", onPointerDown);
      area.removeEventListener("pointermove", onPointerMove);
      area.removeEventListener("pointerup", onPointerEnd);
      area.removeEventListener("pointercancel", onPointerEnd);
      area.removeEventListener("lostpointercapture", onPointerEnd);
      area.removeEventListener("contextmenu", onContextMenu);
      down.removeEventListener("click", onDown);
      up.removeEventListener("click", onUp);
      win.removeEventListener("keydown", onKeyDown);
      win.removeEventListener("keyup", onKeyUp);
      win.removeEventListener("blur", releaseAll);
      doc.removeEventListener("visibilitychange", onVisibility);
      if (root.parentNode) root.parentNode.removeChild(root);
    },
  };
}
