// The faceplate fits the room above the keys: when it is taller than its
// area it is laid out wider and drawn smaller (so its panels can stand in
// fewer rows), down to FIT_MIN_SCALE; a faceplate that needs more than that
// scrolls in its own area, which ends where the keys begin.
const FIT_MIN_SCALE = 0.8;
const FIT_MAX_WIDTH = 1180;
const FIT_STEPS = 7;

// Splits a list at the commas (or spaces) that stand outside parentheses.
function splitOutside(text, sep) {
  const parts = [];
  let depth = 0, start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "(") depth++;
    else if (c === ")") depth--;
    else if (c === sep && depth === 0) {
      parts.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  parts.push(text.slice(start).trim());
  return parts.filter(function (p) { return p !== ""; });
}

// The faceplate paints inside its host, so a chassis shadow reaching past
// the faceplate's own margin would end in a hard edge on the page. Such a
// shadow is drawn smaller, in proportion, to end where the margin does.
function fitChassisShadow() {
  const root = fp ? fp.element : null;
  const chassis = root ? root.querySelector(".oq-chassis") : null;
  if (!chassis) return;
  const rs = getComputedStyle(root);
  const room = Math.min.apply(null, ["Top", "Right", "Bottom", "Left"].map(function (side) {
    return parseFloat(rs["padding" + side]) || 0;
  }));
  const shadow = getComputedStyle(chassis).boxShadow;
  if (!shadow || shadow === "none") return;
  let changed = false;
  const fitted = splitOutside(shadow, ",").map(function (one) {
    const words = splitOutside(one, " ");
    const lengths = words.filter(function (w) { return /^-?[\d.]+px$/.test(w); }).map(parseFloat);
    if (words.indexOf("inset") >= 0 || lengths.length < 2) return one;
    const [x, y, blur = 0, spread = 0] = lengths;
    const reach = Math.max(Math.abs(x), Math.abs(y)) + blur + spread;
    if (!(reach > room)) return one;
    changed = true;
    const k = room / reach;
    const colour = words.filter(function (w) { return !/^-?[\d.]+px$/.test(w); }).join(" ");
    return [colour, x * k + "px", y * k + "px", blur * k + "px", spread * k + "px"].join(" ");
  });
  if (changed) chassis.style.setProperty("box-shadow", fitted.join(", "), "important");
}

function clearFit() {
  const frame = $("fpFit"), host = $("fpHost");
  for (const prop of ["width", "height"]) frame.style.removeProperty(prop);
  for (const prop of ["width", "transform"]) host.style.removeProperty(prop);
}

function fitFaceplate() {
  placeFaceplate();
  layoutChanged();
}

function placeFaceplate() {
  if (!fp || $("fpArea").hidden) return clearFit();
  const area = $("fpArea"), frame = $("fpFit"), host = $("fpHost");
  const cs = getComputedStyle(area);
  const roomW = area.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const roomH = area.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
  if (!(roomW > 0 && roomH > 0)) return;
  const width = Math.min(roomW, FIT_MAX_WIDTH);
  // The faceplate's layout height when drawn at scale s across `width`.
  const heightAt = function (s) {
    host.style.setProperty("width", width / s + "px");
    fp.relayout();
    return fp.element.offsetHeight;
  };
  let scale = 1;
  if (heightAt(1) > roomH) {
    // Drawn height shrinks with the scale: the layout grows wider, never
    // taller. Search for the largest scale that fits.
    let lo = FIT_MIN_SCALE, hi = 1;
    if (heightAt(lo) * lo <= roomH) {
      for (let i = 0; i < FIT_STEPS; i++) {
        const mid = (lo + hi) / 2;
        if (heightAt(mid) * mid <= roomH) lo = mid;
        else hi = mid;
      }
    }
    scale = lo;
  }
  const height = heightAt(scale);
  if (scale < 1) host.style.setProperty("transform", "scale(" + scale + ")");
  else host.style.removeProperty("transform");
  frame.style.setProperty("width", width + "px");
  frame.style.setProperty("height", height * scale + "px");
  markScrollEdges();
}

// A faceplate that scrolls fades out where more of it lies, so its edge
// above the keys reads as the end of a scrolling area, not as keys laid
// over it.
function markScrollEdges() {
  const area = $("fpArea");
  const above = !area.hidden && area.scrollTop > 0;
  const below = !area.hidden && area.scrollTop + area.clientHeight < area.scrollHeight - 1;
  area.classList.toggle("more-above", above);
  area.classList.toggle("more-below", below);
}

function watchFit() {
  $("fpArea").addEventListener("scroll", markScrollEdges, { passive: true });
  if (typeof ResizeObserver === "function") new ResizeObserver(function () { fitFaceplate(); }).observe($("fpArea"));
  // The advanced drawer changes the faceplate's height from inside.
  $("fpHost").addEventListener("toggle", function () { fitFaceplate(); }, true);
  // Text drawn in a font that arrived late takes other room: each load
  // that ends (a skin's faces come with its faceplate) fits again.
  if (document.fonts) {
    if (document.fonts.ready) document.fonts.ready.then(function () { fitFaceplate(); });
    if (typeof document.fonts.addEventListener === "function")
      document.fonts.addEventListener("loadingdone", function () { fitFaceplate(); });
  }
}

// The layout settles once the faceplate is fitted to the room it has now,
// drawn in the fonts it asked for, and a frame has passed without a change
// of size. The document then carries data-layout="settled" ("settling"
// until then), and the plug-in hears where the controls stand (the event
// oqLayout, which the window's log keeps), once for each settled layout
// that differs from the last it heard of.
let settleFrame = 0;
let settleShape = "";
let toldLayout = "";

function layoutShape() {
  const area = $("fpArea"), keys = $("kbArea"), root = fp ? fp.element : null;
  return [innerWidth, innerHeight, view, area.hidden, area.clientWidth, area.clientHeight, area.scrollHeight,
    keys.hidden ? -1 : keys.offsetHeight, root ? root.offsetWidth + "x" + root.offsetHeight : "",
    $("fpHost").style.transform].join(" ");
}

function layoutChanged() {
  document.documentElement.setAttribute("data-layout", "settling");
  settleShape = "";
  if (!settleFrame) settleFrame = requestAnimationFrame(checkSettled);
}

function checkSettled() {
  settleFrame = 0;
  const shape = layoutShape();
  const fontsIn = !document.fonts || document.fonts.status === "loaded";
  if (!fontsIn || shape !== settleShape) {
    settleShape = fontsIn ? shape : "";
    settleFrame = requestAnimationFrame(checkSettled);
    return;
  }
  document.documentElement.setAttribute("data-layout", "settled");
  const report = layoutReport();
  const text = JSON.stringify(report);
  if (text === toldLayout) return;
  toldLayout = text;
  tell("oqLayout", report);
}

// A control of the faceplate by the name the report gives it: its
// parameter, else what it is called.
function controlName(c) {
  return c.getAttribute("data-param") || c.getAttribute("aria-label") || c.getAttribute("title") ||
    c.textContent.trim().slice(0, 40);
}

// Where the plug-in view stands: the window's size; with a faceplate, the
// scale it is drawn at, whether its area scrolls, how many controls it has
// (parameters, and the buttons outside them), those not wholly in sight
// above the keys, and those whose box meets the keys' box.
function layoutReport() {
  const report = { view: view, width: innerWidth, height: innerHeight };
  const area = $("fpArea");
  if (view !== "plugin" || !fp || area.hidden) return report;
  const a = area.getBoundingClientRect();
  const keys = $("kbArea").hidden ? null : $("kbArea").getBoundingClientRect();
  const floor = Math.min(a.bottom, keys ? keys.top : innerHeight);
  // Controls drawn at all (a closed drawer's are not), each once.
  const controls = Array.prototype.filter.call(fp.element.querySelectorAll("[data-param], button, summary"), function (c) {
    return c.getClientRects().length > 0 && (c.hasAttribute("data-param") || !c.parentElement.closest("[data-param]"));
  });
  // Half a pixel of slack for edges a scaled faceplate puts between pixels.
  const outOfSight = [], underKeys = [];
  controls.forEach(function (c) {
    const r = c.getBoundingClientRect();
    if (r.top < a.top - 0.5 || r.bottom > floor + 0.5 || r.left < a.left - 0.5 || r.right > a.right + 0.5)
      outOfSight.push(controlName(c));
    // What the area shows of it, which the area clips, meeting the keys.
    const top = Math.max(r.top, a.top), bottom = Math.min(r.bottom, a.bottom);
    if (keys && bottom > keys.top + 0.5 && top < keys.bottom && r.right > keys.left && r.left < keys.right)
      underKeys.push(controlName(c));
  });
  report.scale = Math.round(fp.element.getBoundingClientRect().width / fp.element.offsetWidth * 1000) / 1000;
  report.scrolls = area.scrollHeight > area.clientHeight;
  report.controls = controls.length;
  report.outOfSight = outOfSight;
  report.underKeys = underKeys;
  return report;
}
