// Enum controls: segmented buttons (B06), radio list (B07), dropdown (S01)
// and the rotary selector (S05). The stepper (S03) is in stepper.js.

function optionIndex(opts, v) {
  for (let i = 0; i < opts.length; i++) if (opts[i].value === v) return i;
  return -1;
}

function buildSegments(ctx, p, code) {
  const doc = ctx.doc;
  const opts = optionsOf(p);
  const group = h(doc, "div", { class: code === "B07" ? "oq-radios" : "oq-seg", role: "radiogroup", "aria-label": paramName(p), "data-code": code });
  const buttons = opts.map(function (o) {
    const b = h(doc, "button", { type: "button", class: code === "B07" ? "oq-radio" : "oq-seg-btn", role: "radio", title: o.label },
      code === "B07" ? h(doc, "span", { class: "oq-radio-dot" }) : null, h(doc, "span", { class: "oq-opt-label" }, o.label));
    b.addEventListener("click", function () {
      gesture(ctx, p, o.value);
      showStatus(ctx, p);
    });
    group.appendChild(b);
    return b;
  });
  hoverStatus(ctx, p, group, function () { return false; });
  const cell = h(doc, "div", { class: "oq-cell oq-cell-choice", "data-code": code, title: p.description || null },
    h(doc, "div", { class: "oq-label" }, paramName(p)), group);
  const draw = function () {
    const cur = optionIndex(opts, ctx.values[p.id]);
    buttons.forEach(function (b, i) {
      b.classList.toggle("on", i === cur);
      b.setAttribute("aria-checked", i === cur ? "true" : "false");
    });
  };
  ctx.controls[p.id] = draw;
  draw();
  return cell;
}

function buildDropdown(ctx, p) {
  const doc = ctx.doc;
  const opts = optionsOf(p);
  const text = h(doc, "span", { class: "oq-dd-label" });
  const btn = h(doc, "button", { type: "button", class: "oq-dd oq-screen", "aria-haspopup": "menu", "aria-label": paramName(p), "data-code": "S01" },
    text, chevronIcon(doc, "down"));
  btn.addEventListener("click", function () {
    toggleMenu(ctx, btn, function () {
      const cur = ctx.values[p.id];
      openMenu(ctx, btn, opts.map(function (o) {
        return { label: o.label, current: o.value === cur, run: function () { gesture(ctx, p, o.value); showStatus(ctx, p); } };
      }), paramName(p));
    });
  });
  hoverStatus(ctx, p, btn, function () { return false; });
  const cell = h(doc, "div", { class: "oq-cell oq-cell-choice", "data-code": "S01", title: p.description || null },
    h(doc, "div", { class: "oq-label" }, paramName(p)), btn);
  const draw = function () { setText(text, formatValue(p, ctx.values[p.id])); };
  ctx.controls[p.id] = draw;
  draw();
  return cell;
}

const ROTARY_LABEL_RADIUS = 0.8;

function buildRotary(ctx, p) {
  const doc = ctx.doc;
  const opts = optionsOf(p);
  const n = opts.length;
  const face = knobFace(doc, "S05", "l", Math.max(n, 2), true);
  face.el.setAttribute("role", "listbox");
  face.el.setAttribute("tabindex", "0");
  face.el.setAttribute("aria-label", paramName(p));
  const labels = opts.map(function (o, i) {
    const t = n > 1 ? i / (n - 1) : 0;
    const pt = knobPoint(50 * ROTARY_LABEL_RADIUS, t);
    const l = h(doc, "span", { class: "oq-rotary-opt", role: "option", id: null }, o.label);
    setVar(l, "left", fmt2(pt[0]) + "%");
    setVar(l, "top", fmt2(pt[1]) + "%");
    face.el.appendChild(l);
    return l;
  });
  const cell = h(doc, "div", { class: "oq-cell oq-cell-rotary", "data-code": "S05", title: p.description || null },
    face.el, h(doc, "div", { class: "oq-label" }, paramName(p)), h(doc, "div", { class: "oq-value" }));
  const value = cell.lastChild;
  const move = function (dir, wrap) {
    if (!n) return;
    const i = optionIndex(opts, ctx.values[p.id]);
    let j = i + dir;
    j = wrap ? (j >= n ? 0 : j < 0 ? n - 1 : j) : Math.max(0, Math.min(n - 1, j));
    gesture(ctx, p, opts[j].value);
    showStatus(ctx, p);
  };
  face.el.addEventListener("click", function () { face.el.focus({ preventScroll: true }); move(1, true); });
  face.el.addEventListener("keydown", function (e) {
    const dir = e.key === "ArrowUp" || e.key === "ArrowRight" ? 1 : e.key === "ArrowDown" || e.key === "ArrowLeft" ? -1 : 0;
    if (!dir) return;
    e.preventDefault();
    move(dir, false);
  });
  hoverStatus(ctx, p, face.el, function () { return false; });
  const draw = function () {
    const i = optionIndex(opts, ctx.values[p.id]);
    face.draw(n > 1 && i >= 0 ? i / (n - 1) : 0);
    labels.forEach(function (l, k) {
      l.classList.toggle("on", k === i);
      l.setAttribute("aria-selected", k === i ? "true" : "false");
    });
    setText(value, formatValue(p, ctx.values[p.id]));
  };
  ctx.controls[p.id] = draw;
  draw();
  return cell;
}
