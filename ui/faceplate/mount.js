// Mounting a faceplate: the value store, the element tree and the handle
// through which the page hands in values, presets and bypass afterwards.

const DEFAULT_ACCENT = "#2BE38A";

function mountFaceplate(host, options) {
  const o = options || {};
  const plugin = o.plugin;
  if (!isPlainObject(plugin)) throw new TypeError("mountFaceplate: options.plugin is required");
  const doc = host.ownerDocument;
  const win = doc.defaultView;
  injectStyles(doc);

  const chosenLayout = o.layout !== undefined && o.layout !== null ? o.layout : plugin.layout;
  const layout = isPlainObject(chosenLayout) ? chosenLayout : null;
  const params = (Array.isArray(plugin.parameters) ? plugin.parameters : []).filter(function (p) {
    return isPlainObject(p) && (typeof p.id === "string" || typeof p.id === "number") && p.hidden !== true;
  });
  const given = isPlainObject(o.values) ? o.values : {};
  const values = {};
  params.forEach(function (p) {
    values[p.id] = Object.prototype.hasOwnProperty.call(given, p.id) ? given[p.id] : defaultOf(p);
  });

  // The faceplate paints inside its host: nothing a skin positions can
  // cover the page around it, and no skin selector reaches the host.
  const hostContain = host.style.getPropertyValue("contain");
  const hostContainPriority = host.style.getPropertyPriority("contain");
  host.style.setProperty("contain", "paint", "important");

  const ctx = {
    doc: doc, win: win, plugin: plugin, values: values, controls: {}, listeners: {}, cleanups: [],
    preset: o.preset === undefined || o.preset === null || o.preset === "" ? null : String(o.preset),
    bypassed: !!o.bypassed, menu: null, typeIn: null, statusParam: null, heroIds: [],
    onChange: o.onChange, onPreset: o.onPreset, onBypass: o.onBypass,
    level: typeof o.level === "function" ? o.level : null, paramById: {}, meter: null,
  };
  params.forEach(function (p) { ctx.paramById[p.id] = p; });
  const pluginName = typeof plugin.name === "string" ? plugin.name : String(plugin.id || "");
  const root = h(doc, "div", { class: "oqfp" + (o.chrome === false ? " bare" : ""), role: "group",
    "aria-label": pluginName + " controls", "data-base": "orquilo" });
  ctx.root = root;
  const skin = isPlainObject(o.skin) ? o.skin : null;
  const applied = skin ? applySkin(root, skin) : null;
  if (applied && applied.hero) ctx.heroIds = applied.hero;
  if (typeof o.accent === "string" && win.CSS && win.CSS.supports("color", o.accent)) setVar(root, "--accent", o.accent);

  const plan = planPanels(params, layout, !!ctx.level, applied ? applied.order : null);
  root.appendChild(buildChassis(ctx, plan));
  setBypassDisplay(ctx, ctx.bypassed);
  watchMenuPointer(ctx);
  host.appendChild(root);
  watchBalance(ctx, ctx.body);
  const styles = applied ? applied.styles.slice() : [];
  let ruleFixes = {};
  if (applied) {
    const enforced = enforceRules(root, applied.id);
    styles.push(enforced.style);
    ruleFixes = enforced.fixes;
  }
  startMeter(ctx);

  let destroyed = false;
  const setValue = function (id, v) {
    if (destroyed || !(ctx.controls[id] || ctx.listeners[id])) return;
    if (v === ctx.values[id]) return;
    ctx.values[id] = v;
    redrawValue(ctx, id);
    if (ctx.statusParam && ctx.statusParam.id === id) showStatus(ctx, ctx.statusParam);
  };
  return {
    element: root,
    accent: win.getComputedStyle(root).getPropertyValue("--accent").trim() || DEFAULT_ACCENT,
    skinned: skin !== null,
    skinName: applied ? applied.name : "",
    ruleFixes: ruleFixes,
    setValue: setValue,
    setValues: function (obj) {
      if (!isPlainObject(obj)) return;
      Object.keys(obj).forEach(function (id) { setValue(id, obj[id]); });
    },
    setPreset: function (id) {
      ctx.preset = id === null || id === undefined || id === "" ? null : String(id);
      if (ctx.presetBar) ctx.presetBar.show(ctx.preset);
    },
    setBypassed: function (b) { setBypassDisplay(ctx, b); },
    // Re-balances the panels at once, for a page that changed the
    // faceplate's width and measures it in the same task (the faceplate
    // follows its width by itself from the next frame on).
    relayout: function () { if (!destroyed && ctx.relayout) ctx.relayout(); },
    keyboardTheme: function () {
      if (!applied || destroyed) return null;
      const cs = win.getComputedStyle(root);
      return keyboardThemeFrom(function (n) { return cs.getPropertyValue("--" + n); });
    },
    destroy: function () {
      if (destroyed) return;
      destroyed = true;
      closeMenu(ctx);
      if (ctx.typeIn) ctx.typeIn.cancel();
      ctx.cleanups.splice(0).forEach(function (f) { f(); });
      if (root.parentNode) root.parentNode.removeChild(root);
      styles.forEach(function (st) { if (st.parentNode) st.parentNode.removeChild(st); });
      host.style.removeProperty("contain");
      if (hostContain) host.style.setProperty("contain", hostContain, hostContainPriority);
    },
  };
}
