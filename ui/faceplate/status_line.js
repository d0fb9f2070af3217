// The footer's status line: the package kind and version when idle, a
// control's name and value while it is hovered, dragged or changed.

function idleStatusText(plugin) {
  let t = plugin.kind === "instrument" ? "Instrument" : "Effect";
  if (plugin.version !== undefined && plugin.version !== null && String(plugin.version) !== "") {
    t += " \u00b7 v" + String(plugin.version);
  }
  return t;
}

function showStatus(ctx, p) {
  ctx.statusParam = p || null;
  if (!ctx.statusEl) return;
  setText(ctx.statusEl, p ? paramName(p) + " \u00b7 " + formatValue(p, ctx.values[p.id]) : idleStatusText(ctx.plugin));
}
