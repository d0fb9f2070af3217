// The faceplate's fixed icons, drawn as SVG from constant path data.

function icon(doc, cls, d) {
  return svg(doc, "svg", { class: "oq-icon " + cls, viewBox: "0 0 24 24", "aria-hidden": "true", focusable: "false" },
    svg(doc, "path", { d: d }));
}

function chevronIcon(doc, dir) {
  const d = { up: "M6 15l6-6 6 6", down: "M6 9l6 6 6-6", left: "M15 6l-6 6 6 6", right: "M9 6l6 6-6 6" }[dir];
  return icon(doc, "oq-chev oq-chev-" + dir, d);
}

function powerIcon(doc) {
  return icon(doc, "oq-power-icon", "M12 3v8 M7.05 6.5a7 7 0 1 0 9.9 0");
}

// The "Made with Orquilo" mark: a small square logo (a ring with a tail on
// the accent green), fixed bytes.
const MARK_IMAGE = "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHZpZXdCb3g9IjAgMCAyOCAyOCI+PHJlY3Qgd2lkdGg9IjI4IiBoZWlnaHQ9IjI4IiByeD0iNyIgZmlsbD0iIzJCRTM4QSIvPjxjaXJjbGUgY3g9IjE0IiBjeT0iMTQiIHI9IjcuMiIgZmlsbD0ibm9uZSIgc3Ryb2tlPSIjMDMxNDBhIiBzdHJva2Utd2lkdGg9IjMiLz48cGF0aCBkPSJNMTguNiAxOC42bDQgNCIgc3Ryb2tlPSIjMDMxNDBhIiBzdHJva2Utd2lkdGg9IjMiIHN0cm9rZS1saW5lY2FwPSJyb3VuZCIvPjwvc3ZnPg==";
