// The one path every user change takes, and the gesture phases around it:
// one user action always arrives as "begin", "change"..., "end".

function emitChange(ctx, p, phase) {
  if (typeof ctx.onChange === "function") ctx.onChange(p.id, ctx.values[p.id], phase);
}

function redrawValue(ctx, id) {
  const c = ctx.controls[id];
  if (c) c();
  const ls = ctx.listeners[id];
  if (ls) for (let i = 0; i < ls.length; i++) ls[i]();
}

function setUser(ctx, p, v, phase) {
  const ph = phase || "change";
  if (ph === "change" && v === ctx.values[p.id]) return;
  ctx.values[p.id] = v;
  redrawValue(ctx, p.id);
  if (ctx.statusParam === p) showStatus(ctx, p);
  if (ctx.presetBar) ctx.presetBar.show(null);
  if (typeof ctx.onChange === "function") ctx.onChange(p.id, v, ph);
}

// A one-shot change (click, key, wheel notch, menu, type-in, double-click).
function gesture(ctx, p, v) {
  emitChange(ctx, p, "begin");
  setUser(ctx, p, v, "change");
  emitChange(ctx, p, "end");
}
