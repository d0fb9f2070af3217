// The preset bar (S02): previous, the current preset's name (opening the
// list), next. Stepping is cyclic; from no current preset "next" selects the
// first and "previous" the last.

function presetList(plugin) {
  const list = Array.isArray(plugin.presets) ? plugin.presets : [];
  return list.filter(function (x) { return isPlainObject(x) && (typeof x.id === "string" || typeof x.id === "number"); })
    .map(function (x) { return { id: String(x.id), name: typeof x.name === "string" && x.name !== "" ? x.name : String(x.id) }; });
}

function presetStep(count, current, dir) {
  if (count <= 0) return -1;
  if (current < 0) return dir > 0 ? 0 : count - 1;
  return ((current + dir) % count + count) % count;
}

function buildPresetBar(ctx, presets) {
  const doc = ctx.doc;
  const indexOf = function (id) {
    for (let i = 0; i < presets.length; i++) if (presets[i].id === id) return i;
    return -1;
  };
  const current = h(doc, "span", { class: "oq-preset-current" });
  const name = h(doc, "button", { type: "button", class: "oq-preset-name", "aria-haspopup": "menu" },
    h(doc, "span", { class: "oq-preset-kicker" }, "Preset"), current);
  const prev = h(doc, "button", { type: "button", class: "oq-preset-step oq-preset-prev", "aria-label": "Previous preset", title: "Previous preset" }, chevronIcon(doc, "left"));
  const next = h(doc, "button", { type: "button", class: "oq-preset-step oq-preset-next", "aria-label": "Next preset", title: "Next preset" }, chevronIcon(doc, "right"));
  const bar = h(doc, "div", { class: "oq-preset oq-screen", "data-code": "S02" }, prev, name, next);
  const show = function (id) {
    ctx.preset = id === null || id === undefined || id === "" ? null : String(id);
    const i = indexOf(ctx.preset);
    const text = i >= 0 ? presets[i].name : "Custom";
    setText(current, text);
    name.setAttribute("title", i >= 0 ? presets[i].name : "Edited");
    name.setAttribute("aria-label", "Preset: " + text);
  };
  const choose = function (i) {
    if (i < 0) return;
    show(presets[i].id);
    if (typeof ctx.onPreset === "function") ctx.onPreset(presets[i].id);
  };
  prev.addEventListener("click", function () { choose(presetStep(presets.length, indexOf(ctx.preset), -1)); });
  next.addEventListener("click", function () { choose(presetStep(presets.length, indexOf(ctx.preset), 1)); });
  name.addEventListener("click", function () {
    toggleMenu(ctx, name, function () {
      const cur = indexOf(ctx.preset);
      openMenu(ctx, name, presets.map(function (pr, i) {
        return { label: pr.name, current: i === cur, run: function () { choose(i); } };
      }), "Presets");
    });
  });
  ctx.presetBar = { show: show };
  show(ctx.preset);
  return bar;
}
