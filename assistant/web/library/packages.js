/* --- Packages --- */

// The first three dotted numbers of a version; missing ones count as 0.
function versionParts(v) {
  const parts = String(v === undefined || v === null ? "" : v)
    .split(".")
    .slice(0, 3)
    .map((p) => parseInt(p, 10) || 0);
  while (parts.length < 3) parts.push(0);
  return parts;
}

function compareVersions(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return 0;
}

// The name shown for a version file: its display name without the
// " v<version>" (and " (<n>)") the service or a rename appended.
function shownPluginName(displayName) {
  return textOf(displayName)
    .replace(/\s+v\d[\w.+-]*(\s+\(\d+\))?$/, "")
    .replace(/\s+\(\d+\)$/, "")
    .trim();
}

function pluginRowOf(item, block) {
  const author = isPlainObject(block.author) ? textOf(block.author.name) : textOf(block.author);
  const shown = shownPluginName(item.displayName);
  const renamed = shown && shown !== textOf(block.name) ? shown : null;
  const version = textOf(block.version);
  const id = String(block.plugin_id);
  return {
    id,
    fileId: String(item.id),
    fileIds: [String(item.id)],
    files: [{ id: String(item.id), version }],
    renamed,
    name: renamed || textOf(block.name) || id,
    kind: block.kind === "instrument" ? "instrument" : "effect",
    version,
    summary: textOf(block.description) || textOf(block.summary),
    author,
    authorId: textOf(block.author_id),
    thumb: httpsUrl(block.thumbnail_url),
    isPrivate: block.private === true,
    when: item.createdAt,
    pkg: null,
  };
}

// One row per package id; the newest version's fields, every version's
// files, and a rename found on any version (the newest one that has one).
function mergePluginItems(items) {
  const rows = new Map();
  for (const item of items) {
    const block = metadataOf(item.metadataJson)[PLUGIN_TAG];
    if (!isPlainObject(block) || block.plugin_id === undefined || block.plugin_id === null || block.plugin_id === "")
      continue;
    const next = pluginRowOf(item, block);
    const row = rows.get(next.id);
    if (!row) {
      rows.set(next.id, next);
      continue;
    }
    const files = row.files.concat(next.files.filter((f) => !row.fileIds.includes(f.id)));
    if (compareVersions(next.version, row.version) > 0) {
      if (!next.renamed && row.renamed) Object.assign(next, { renamed: row.renamed, name: row.renamed });
      rows.set(next.id, next);
      Object.assign(next, { files, fileIds: files.map((f) => f.id) });
    } else {
      Object.assign(row, { files, fileIds: files.map((f) => f.id) });
      if (!row.renamed && next.renamed) Object.assign(row, { renamed: next.renamed, name: next.renamed });
    }
  }
  return Array.from(rows.values());
}

async function localPackages() {
  try {
    const list = await OQHost.plugins.local();
    return Array.isArray(list) ? list.filter(isPlainObject) : [];
  } catch (e) {
    return [];
  }
}

// Joins synced packages to rows; true when a row took a new package or version.
function joinLocal(rows, local) {
  let changed = false;
  for (const row of rows) {
    const pkg = local.find((p) => p.id !== undefined && p.id !== null && String(p.id) === row.id);
    if (!pkg || (row.pkg && row.pkg.version === pkg.version)) continue;
    row.pkg = pkg;
    if (!row.summary && typeof pkg.description === "string") row.summary = pkg.description;
    changed = true;
  }
  return changed;
}

function loadPlugins() {
  if (pluginsState.loading) return pluginsRun;
  const epoch = pluginsEpoch;
  noteListsUser();
  pluginsState.loading = true;
  if (state.tab === "plugins") drawPlugins();
  pluginsRun = (async () => {
    try {
      const items = [];
      let after = null;
      for (let page = 0; page < PLUGIN_PAGES; page++) {
        const body = await OQ.library.list({
          tag: PLUGIN_TAG,
          pageLimit: PLUGIN_PAGE,
          afterCreatedAt: after ? after.createdAt : undefined,
          afterId: after ? after.id : undefined,
        });
        const list = Array.isArray(body && body.items) ? body.items.filter(isPlainObject) : [];
        items.push(...list);
        if (list.length < PLUGIN_PAGE) break;
        const last = list[list.length - 1];
        after = { createdAt: last.createdAt, id: last.id };
      }
      const rows = mergePluginItems(items);
      const local = await localPackages();
      if (epoch !== pluginsEpoch) return;
      joinLocal(rows, local);
      localCheckedAt = Date.now();
      const time = (r) => {
        const t = new Date(r.when).getTime();
        return Number.isNaN(t) ? 0 : t;
      };
      rows.sort((a, b) => time(b) - time(a));
      Object.assign(pluginsState, { items: rows, error: "", at: Date.now() });
    } catch (e) {
      if (epoch !== pluginsEpoch) return;
      pluginsState.error =
        e && e.message ? errorSentence(e, "Couldn’t load your plugins.") : "Couldn’t load your plugins";
    } finally {
      if (epoch === pluginsEpoch) {
        pluginsState.loading = false;
        pluginsRun = null;
        if (state.tab === "plugins") drawPlugins();
      }
    }
  })();
  return pluginsRun;
}

function refreshPluginsIfStale() {
  if (pluginsState.items && !pluginsState.loading && Date.now() - pluginsState.at > PLUGINS_STALE_MS) loadPlugins();
}

async function refreshLocalPlugins() {
  localCheckedAt = Date.now();
  const local = await localPackages();
  if (!pluginsState.items) return;
  if (joinLocal(pluginsState.items, local) && state.tab === "plugins" && !pluginsState.renaming) drawPlugins();
}

function startLocalTicker() {
  if (localTicker) return;
  localTicker = setInterval(() => {
    if (state.screen !== "app" || state.tab !== "plugins" || document.visibilityState !== "visible") return;
    if (Date.now() - localCheckedAt >= LOCAL_CHECK_MS) refreshLocalPlugins();
  }, LOCAL_TICK_MS);
}

window.addEventListener("focus", () => {
  if (state.screen === "app" && state.tab === "plugins") refreshPluginsIfStale();
});

const findPlugin = (id) => (pluginsState.items || []).find((r) => r.id === id) || null;

function isMine(row) {
  const u = state.user || {};
  if (!row.author && !row.authorId) return true;
  return (
    (row.authorId !== "" && u.id !== undefined && row.authorId === String(u.id)) ||
    (row.author !== "" && typeof u.name === "string" && row.author === u.name)
  );
}

/* --- Faceplate thumbnails --- */

function drawFace(row) {
  const inner = h("div", { class: "plug-face-inner" });
  const el = h("div", { class: "plug-face", inert: true, "aria-hidden": "true" }, inner);
  const pkg = row.pkg;
  const presets = Array.isArray(pkg.presets) ? pkg.presets : [];
  try {
    const handle = OQFaceplate.mountFaceplate(inner, {
      plugin: { ...pkg, name: row.name },
      preset: presets.length && isPlainObject(presets[0]) && presets[0].id !== undefined ? presets[0].id : null,
      skin: isPlainObject(pkg.skin) ? pkg.skin : null,
      layout: isPlainObject(pkg.layout) ? pkg.layout : null,
      chrome: false,
    });
    faceHandles.set(el, handle);
  } catch (e) {
    OQHost.log(`faceplate thumbnail ${row.id}: ${(e && e.message) || e}`).catch(() => {});
    return null;
  }
  return el;
}

// The faceplate of a row's synced package, drawn once per package version.
function plugFace(row) {
  if (!row.pkg) return null;
  const key = `${row.id}@${row.pkg.version}`;
  if (!faces.has(key)) faces.set(key, drawFace(row));
  return faces.get(key);
}

function placeFaces(scope, fresh) {
  for (const slot of Array.from(scope.querySelectorAll("[data-face]"))) {
    const row = findPlugin(slot.dataset.face);
    const face = row ? (fresh ? drawFace(row) : plugFace(row)) : null;
    if (!face) {
      slot.replaceWith(h("div", { class: "plug-plain", text: row ? row.name : "" }));
      continue;
    }
    slot.replaceWith(face);
    requestAnimationFrame(() => fitFace(face, fresh));
  }
}

// A card's faceplate fills the card's width, cropped below. The details
// dialog's is whole, its header too, in a box of its height: as wide as the
// dialog while the window leaves the room for its height beside the rest of
// the dialog, else smaller and centred.
function fitFace(face, whole) {
  if (!face.isConnected || !face.clientWidth) return;
  // Drawn before it was in the page, the faceplate laid its panels out for
  // no width; it follows its width by itself only from the next frame on,
  // so it balances them now, before its height is measured.
  const handle = faceHandles.get(face);
  if (handle) handle.relayout();
  let s = face.clientWidth / FACE_WIDTH;
  const natural = face.firstElementChild ? face.firstElementChild.offsetHeight : 0;
  const box = face.parentElement;
  const dialog = face.closest(".dialog");
  if (whole && natural > 0 && dialog) {
    const rest = dialog.scrollHeight - box.offsetHeight;
    const room = Math.max(DETAIL_FACE_MIN_PX, layer().clientHeight - 2 * DIALOG_MARGIN_PX - rest);
    s = Math.min(s, room / natural);
    box.style.height = `${Math.ceil(natural * s)}px`;
    face.style.setProperty("--fp-x", `${((face.clientWidth - FACE_WIDTH * s) / 2).toFixed(1)}px`);
  }
  face.style.setProperty("--fp-s", s.toFixed(4));
}

// A package's picture: its thumbnail, else (also when the thumbnail does not
// load) its synced faceplate, else a plain panel with its name. `fresh`
// draws a faceplate of its own (the details dialog) rather than the card's.
function plugThumb(row, fresh) {
  const instead = () =>
    row.pkg && (fresh || plugFace(row))
      ? h("div", { class: "plug-face-slot", dataset: { face: row.id } })
      : h("div", { class: "plug-plain", text: row.name });
  if (!row.thumb) return instead();
  const img = h("img", { class: "plug-img", src: row.thumb, alt: "", draggable: "false" });
  img.addEventListener("error", () => {
    const box = img.parentElement;
    if (!box) return;
    img.replaceWith(instead());
    placeFaces(box, fresh);
  });
  return img;
}
