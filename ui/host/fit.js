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
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(function () { fitFaceplate(); });
}
