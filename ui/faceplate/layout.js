// The panel list of a faceplate: explicit panels from "ui/layout.json", or
// one panel per parameter group; the advanced drawer's ids; where displays
// and the output meter go. Malformed parts are ignored piece by piece.

const TITLE_MAX = 32;
const METER_PANEL_TITLES = ["output", "out", "master", "mix", "level"];

function isPlainObject(x) {
  return x !== null && typeof x === "object" && !Array.isArray(x);
}

function readLayout(layout) {
  const l = isPlainObject(layout) ? layout : {};
  return {
    controls: isPlainObject(l.controls) ? l.controls : {},
    panels: Array.isArray(l.panels) ? l.panels : null,
    advanced: Array.isArray(l.advanced) ? l.advanced : [],
    displays: l.displays === false ? false : Array.isArray(l.displays) ? l.displays : null,
    meter: !(l.meter === false || l.meter === "none"),
  };
}

function cutTitle(t) {
  return typeof t === "string" ? Array.from(t).slice(0, TITLE_MAX).join("") : "";
}

// params: the non-hidden parameters in manifest order. Returns
// {panels: [{title, params, display, wide, meter}], advanced: [param]}.
// groupOrder: an old-format skin's order of the automatic groups, or null.
function planPanels(params, layout, hasLevel, groupOrder) {
  const L = readLayout(layout);
  const byId = {};
  params.forEach(function (p) { byId[p.id] = p; });
  const advanced = [], isAdvanced = {};
  L.advanced.forEach(function (id) {
    if (typeof id === "string" && byId[id] && !isAdvanced[id]) {
      isAdvanced[id] = true;
      advanced.push(byId[id]);
    }
  });
  let panels = [];
  if (L.panels) {
    const placed = {};
    L.panels.forEach(function (po) {
      if (!isPlainObject(po)) return;
      const list = [];
      (Array.isArray(po.controls) ? po.controls : []).forEach(function (id) {
        if (typeof id !== "string" || !byId[id] || placed[id] || isAdvanced[id]) return;
        placed[id] = true;
        list.push(byId[id]);
      });
      panels.push({ title: cutTitle(po.title), params: list, display: isPlainObject(po.display) ? po.display : null,
        wide: po.wide === true, meter: po.meter === true });
    });
    const rest = params.filter(function (p) { return !placed[p.id] && !isAdvanced[p.id]; });
    if (rest.length) panels.push({ title: "More", params: rest, display: null, wide: false, meter: false });
  } else {
    const groups = [], byGroup = {};
    params.forEach(function (p) {
      const g = typeof p.group === "string" ? p.group : "";
      if (!byGroup[g]) {
        byGroup[g] = { group: g, params: [] };
        groups.push(byGroup[g]);
      }
      if (!isAdvanced[p.id]) byGroup[g].params.push(p);
    });
    if (Array.isArray(groupOrder)) {
      const rank = function (g) { const i = groupOrder.indexOf(g.group); return i < 0 ? groupOrder.length : i; };
      groups.forEach(function (g, i) { g.at = i; });
      groups.sort(function (a, b) { return rank(a) - rank(b) || a.at - b.at; });
    }
    panels = groups.filter(function (g) { return g.params.length > 0; }).map(function (g) {
      return { title: g.group !== "" ? cutTitle(g.group) : groups.length === 1 ? "Controls" : "Main",
        group: g.group, params: g.params, display: null, wide: false, meter: false };
    });
    const displays = L.displays === false ? [] : L.displays || autoDisplays(params);
    let front = 0;
    displays.forEach(function (d) {
      if (!isPlainObject(d)) return;
      if (typeof d.group === "string") {
        const target = panels.filter(function (pn) { return pn.group === d.group; })[0];
        if (target && !target.display) {
          target.display = d;
          return;
        }
      }
      const type = typeof d.type === "string" ? d.type.toUpperCase() : "";
      const title = type === "E01" ? (isPlainObject(d.filter) ? "Filter" : "EQ") : "";
      panels.splice(front++, 0, { title: title, params: [], display: d, wide: true, meter: false });
    });
  }
  if (hasLevel && L.meter) {
    let target = panels.filter(function (pn) { return pn.meter; })[0] ||
      panels.filter(function (pn) { return METER_PANEL_TITLES.indexOf(pn.title.trim().toLowerCase()) >= 0; })[0];
    if (!target) {
      target = { title: "Output", params: [], display: null, wide: false, meter: false };
      panels.push(target);
    }
    panels.forEach(function (pn) { pn.hasMeter = pn === target; });
  }
  return { panels: panels, advanced: advanced, hints: L.controls };
}
