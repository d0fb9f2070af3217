// The colours a skinned faceplate offers the on-screen keyboard, read from
// its computed tokens. A skin sheet can set any token as a custom property,
// so only values passing the token check are handed over.

function keyboardThemeFrom(read) {
  const tok = function (n) {
    const v = checkToken(read(n));
    return v === null ? "" : v;
  };
  const solid = function (n, d) { const v = tok(n); return v && parseColour(v) ? v : d; };
  const white = tok("key-white") || "#f3f4f2";
  const wc = parseColour(white);
  const light = !wc || relativeLuminance(wc) > 0.35;
  const t = {
    white: white,
    bg: solid("surface-solid", light ? "#1b1d20" : "#0e0e11"),
    bar: solid("surface-solid", "#18181d"),
    line: solid("line-strong", solid("line", "#262626")),
    ink: solid("ink", "#fafaf9"),
    dim: solid("ink-2", "#a1a1aa"),
  };
  const font = tok("font-label");
  if (font) t.font = font;
  t.black = tok("key-black") || "#15181b";
  t.keyline = tok("key-line") || "rgba(0,0,0,.35)";
  t.radius = tok("key-radius") || "4px";
  t.label = light ? "rgba(0,0,0,.5)" : "rgba(255,255,255,.6)";
  t.labelOn = tok("accent-ink") || "#0e0e11";
  const accent = tok("key-down") || tok("accent");
  if (accent) t.accent = accent;
  return t;
}
