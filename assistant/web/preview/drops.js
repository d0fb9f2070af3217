/* --- Drops into the window --- */

function clearDropMarks() {
  root().classList.remove("is-dragging-in");
  for (const el of $$(".is-over")) el.classList.remove("is-over");
}

function markDropTarget(target) {
  root().classList.add("is-dragging-in");
  for (const el of $$(".is-over")) if (el !== target) el.classList.remove("is-over");
  if (target) target.classList.add("is-over");
}

// The drop target under a point of the viewport: the nearest data-drop
// element, else the rail's session drop zone.
function dropTargetAtClient(cx, cy) {
  const hit = document.elementFromPoint(cx, cy);
  const t = hit && hit.closest("[data-drop]");
  if (t && root().contains(t)) return t;
  return $('#rail [data-drop="session"]') || null;
}

// The plug-in reports points in the page's own (unzoomed) pixels.
function dropTargetAt(x, y) {
  const s = rootScale();
  return dropTargetAtClient((Number(x) || 0) * s, (Number(y) || 0) * s);
}

const dragTypes = (dt) => (dt && dt.types ? Array.from(dt.types) : []);

// The local paths of a dropped "text/uri-list": "file://" addresses, with
// or without the "localhost" host, decoded.
function droppedPaths(text) {
  const out = [];
  for (const line of String(text || "").split(/\r?\n/)) {
    const l = line.trim();
    if (!/^file:\/\//i.test(l)) continue;
    let rest = l.slice(7);
    if (/^localhost\//i.test(rest)) rest = rest.slice(9);
    if (!rest.startsWith("/")) continue;
    try {
      out.push(decodeURIComponent(rest));
    } catch (e) {
      out.push(rest);
    }
  }
  return out;
}

// Every drag over the document is taken here, so a drop nobody wants never
// makes the page navigate to the dropped file.
function onDocDragOver(e) {
  e.preventDefault();
  if (OQHost.platform !== "linux") return;
  const types = dragTypes(e.dataTransfer);
  const ok = drag.own || types.includes("Files") || types.includes("text/uri-list");
  if (e.dataTransfer) e.dataTransfer.dropEffect = ok ? "copy" : "none";
  if (ok) markDropTarget(dropTargetAtClient(e.clientX, e.clientY));
  else clearDropMarks();
}

function onDocDragLeave(e) {
  if (e.relatedTarget === null) clearDropMarks();
}

async function onDocDrop(e) {
  e.preventDefault();
  const linux = OQHost.platform === "linux";
  const target = linux ? dropTargetAtClient(e.clientX, e.clientY) : null;
  clearDropMarks();
  if (!linux) return;
  if (drag.own) {
    drag.landed = true;
    applyDrop(drag.ids.slice(), target);
    return;
  }
  const types = dragTypes(e.dataTransfer);
  if (!types.includes("Files") && !types.includes("text/uri-list")) return;
  const paths = droppedPaths(e.dataTransfer.getData("text/uri-list"));
  if (!paths.length) {
    if (types.includes("Files")) toast("Drop files from your file manager or DAW onto Orquilo", "circle-alert");
    return;
  }
  let items;
  try {
    items = await OQHost.files.importPaths(paths);
  } catch (err) {
    items = [];
  }
  const ids = itemsToAssets(Array.isArray(items) ? items : []);
  if (ids.length) applyDrop(ids, target);
}

function onNativeDragOver(ev) {
  if (!isObj(ev)) return;
  if (ev.active) markDropTarget(dropTargetAt(ev.x, ev.y));
  else clearDropMarks();
}

function onNativeDrop(ev) {
  clearDropMarks();
  if (!isObj(ev)) return;
  if (drag.native) drag.landed = true;
  if (drag.pending) drag.pending.landed = true;
  const ids = itemsToAssets(Array.isArray(ev.items) ? ev.items : []);
  if (ids.length) applyDrop(ids, dropTargetAt(ev.x, ev.y));
}
