// Menus (context menu, dropdowns, the preset list): at most one open per
// faceplate, placed under its anchor inside the chassis; a pointer down
// anywhere else closes it.

const MENU_GAP = 4;

function closeMenu(ctx) {
  if (!ctx.menu) return;
  const m = ctx.menu;
  ctx.menu = null;
  ctx.menuAnchor = null;
  if (m.parentNode) m.parentNode.removeChild(m);
}

// items: {label, hint, current, run} or {separator: true}
function openMenu(ctx, anchor, items, label) {
  closeMenu(ctx);
  const doc = ctx.doc;
  const menu = h(doc, "div", { class: "oq-menu", role: "menu", "aria-label": label || null });
  items.forEach(function (it) {
    if (it.separator) {
      menu.appendChild(h(doc, "div", { class: "oq-menu-sep", role: "separator" }));
      return;
    }
    const item = h(doc, "button", {
      type: "button", class: "oq-menu-item" + (it.current ? " current" : ""), role: "menuitem",
      "aria-current": it.current ? "true" : null, tabindex: "-1",
    }, h(doc, "span", { class: "oq-menu-label" }, it.label), it.hint ? h(doc, "span", { class: "oq-menu-hint" }, it.hint) : null);
    item.addEventListener("click", function (e) {
      e.stopPropagation();
      closeMenu(ctx);
      it.run();
    });
    menu.appendChild(item);
  });
  menu.addEventListener("keydown", function (e) {
    if (e.key === "Escape") {
      e.preventDefault();
      closeMenu(ctx);
      anchor.focus();
    }
  });
  menu.addEventListener("contextmenu", function (e) { e.preventDefault(); });
  ctx.chassis.appendChild(menu);
  ctx.menu = menu;
  ctx.menuAnchor = anchor;
  placeInChassis(ctx, menu, anchor, false);
  const first = menu.querySelector(".current") || menu.querySelector(".oq-menu-item");
  if (first) first.focus({ preventScroll: true });
}

// Positions an overlay under (or, when it would overflow the chassis bottom,
// above) its anchor, kept inside the chassis horizontally; centred on the
// anchor when asked.
function placeInChassis(ctx, el, anchor, centre) {
  const chassis = ctx.chassis;
  const c = chassis.getBoundingClientRect();
  const a = anchor.getBoundingClientRect();
  // The page may draw the faceplate scaled: the rectangles are drawn
  // pixels, the overlay's place is in layout pixels.
  const k = chassis.offsetWidth > 0 && c.width > 0 ? c.width / chassis.offsetWidth : 1;
  const cw = chassis.offsetWidth, ch = chassis.offsetHeight;
  const w = el.offsetWidth, hgt = el.offsetHeight;
  let left = ((centre ? a.left + a.width / 2 : a.left) - c.left) / k - (centre ? w / 2 : 0);
  left = Math.max(MENU_GAP, Math.min(left, cw - w - MENU_GAP));
  let top;
  if (centre) {
    top = (a.top + a.height / 2 - c.top) / k - hgt / 2;
    top = Math.max(MENU_GAP, Math.min(top, ch - hgt - MENU_GAP));
  } else {
    top = (a.bottom - c.top) / k + MENU_GAP;
    if (top + hgt > ch) top = (a.top - c.top) / k - MENU_GAP - hgt;
  }
  setVar(el, "left", Math.round(left) + "px");
  setVar(el, "top", Math.round(top) + "px");
}

// Installed once per faceplate; removed by destroy.
function watchMenuPointer(ctx) {
  const onDown = function (e) {
    if (!ctx.menu || ctx.menu.contains(e.target)) return;
    // A press on the open menu's own anchor closes it; the click that
    // follows must not open it again.
    ctx.menuClosedBy = ctx.menuAnchor && ctx.menuAnchor.contains(e.target) ? ctx.menuAnchor : null;
    closeMenu(ctx);
  };
  ctx.doc.addEventListener("pointerdown", onDown, true);
  ctx.cleanups.push(function () { ctx.doc.removeEventListener("pointerdown", onDown, true); });
}

// Click handler helper for buttons that open a menu.
function toggleMenu(ctx, anchor, open) {
  if (ctx.menuClosedBy === anchor) {
    ctx.menuClosedBy = null;
    return;
  }
  ctx.menuClosedBy = null;
  open();
}
