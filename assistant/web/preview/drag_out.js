/* --- Drags out of the window --- */

// "file://" address of an absolute path, each segment URI-encoded, as file
// managers and DAWs take a dragged file list.
function fileUrl(path) {
  return "file://" + String(path).split("/").map(encodeURIComponent).join("/");
}

function dragToast(count, name) {
  const host = state.ctx.host || "your DAW";
  toast(count === 1 ? [{ b: name }, ` dragged into ${host}`] : `${count} files dragged into ${host}`, "circle-check");
}

function startDrag(el, assets, how) {
  closeMenu();
  hideCoach();
  el.classList.add("is-drag-source");
  dragGuard.active = true;
  Object.assign(drag, {
    el,
    ids: assets.map((a) => a.id),
    count: assets.length,
    name: fileName(assets[0]),
    native: false,
    own: how === "own",
    landed: false,
  });
}

function endDrag() {
  if (drag.el) drag.el.classList.remove("is-drag-source");
  Object.assign(drag, { el: null, ids: [], native: false, own: false });
  dragGuard.active = false;
  dragGuard.endedAt = Date.now();
}

async function beginNativeDrag(press) {
  const assets = dragAssets(press.ids);
  if (!assets.length) return;
  const waiting = assets.find((a) => !preparedPath(a));
  if (waiting) {
    closeMenu();
    hideCoach();
    toast(`${waiting.name || fileName(waiting)} is still preparing — try again in a moment`, "loader-circle");
    ensurePrepared(waiting).catch(() => {});
    return;
  }
  const paths = assets.map(preparedPath);
  startDrag(press.el, assets, "native");
  const one = assets.length === 1;
  let answer;
  try {
    answer = await OQHost.drag.begin({
      paths,
      label: one ? fileName(assets[0]) : `${assets.length} files`,
      meta: one ? metaLine(assets[0]) : "",
    });
  } catch (e) {
    answer = { ok: false, error: e && e.message };
  }
  OQHost.log(`drag.begin ${paths.length} file(s) -> ${JSON.stringify(answer)}`).catch(() => {});
  if (!answer || answer.ok !== true) {
    endDrag();
    if (answer && answer.error) toast(answer.error, "circle-alert");
    return;
  }
  drag.native = true;
}

function onDragResult() {
  if (!drag.native) return;
  const pending = { count: drag.count, name: drag.name, landed: drag.landed };
  endDrag();
  drag.pending = pending;
  // A drop on the window itself arrives after the drag's end; wait for it.
  setTimeout(() => {
    if (drag.pending === pending) drag.pending = null;
    if (!pending.landed) dragToast(pending.count, pending.name);
  }, DRAG_TOAST_MS);
}

// Elsewhere than on Linux a press and a move of 4 pixels hands the drag to
// the plug-in, which starts the system's file drag.
function onPressForDrag(e) {
  if (e.button !== 0 || OQHost.platform === "linux" || !(e.target instanceof Element)) return;
  const el = e.target.closest("[data-drag]");
  if (!el || !root().contains(el)) return;
  const control = e.target.closest("button, input, textarea, select, .icon-btn, [data-act='play']");
  if (control && !control.classList.contains("drag-chip")) return;
  dragPress = { ids: dragIdsOf(el), x: e.clientX, y: e.clientY, el, started: false };
}

function onMoveForDrag(e) {
  const p = dragPress;
  if (!p || p.started) return;
  if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_START_PX) return;
  p.started = true;
  beginNativeDrag(p);
}

function onReleaseForDrag() {
  const p = dragPress;
  dragPress = null;
  if (p && p.started && !drag.native) dragGuard.endedAt = Date.now();
}

function fillGhost(assets) {
  const ghost = document.getElementById("dragGhost");
  if (!ghost) return null;
  const one = assets.length === 1;
  fill(
    ghost,
    tileHTML(assets[0]),
    h(
      "span",
      { class: "ghost-text" },
      h("span", { class: "ghost-name", text: one ? fileName(assets[0]) : `${assets.length} files` }),
      one ? h("span", { class: "ghost-meta", text: metaLine(assets[0]) }) : null,
    ),
  );
  return ghost;
}

// On Linux the page's own drag carries the prepared files; nothing else in
// the document may be dragged.
function onDragStart(e) {
  const el = e.target instanceof Element ? e.target.closest("[data-drag]") : null;
  if (OQHost.platform !== "linux" || !el || !root().contains(el) || !e.dataTransfer) {
    e.preventDefault();
    return;
  }
  const assets = dragAssets(dragIdsOf(el));
  const waiting = assets.filter((a) => !preparedPath(a));
  if (!assets.length || waiting.length) {
    e.preventDefault();
    if (!assets.length) return;
    for (const a of waiting) ensurePrepared(a).catch(() => {});
    const who = assets.length > 1 ? "These files are" : `${assets[0].name || fileName(assets[0])} is`;
    toast(`${who} still preparing — try again in a moment`, "loader-circle");
    return;
  }
  const paths = assets.map(preparedPath);
  let uris;
  try {
    uris = paths.map(fileUrl).join("\r\n");
  } catch (err) {
    e.preventDefault(); // a path no address can carry
    return;
  }
  const dt = e.dataTransfer;
  dt.effectAllowed = "copy";
  dt.setData("text/uri-list", uris);
  dt.setData("text/plain", paths.join("\n"));
  const ghost = fillGhost(assets);
  if (ghost) dt.setDragImage(ghost, 16, 17);
  startDrag(el, assets, "own");
}

function onDragEnd(e) {
  if (!drag.own) return;
  const effect = e.dataTransfer ? e.dataTransfer.dropEffect : "none";
  const { count, name, landed } = drag;
  endDrag();
  if (effect && effect !== "none" && !landed) dragToast(count, name);
}
