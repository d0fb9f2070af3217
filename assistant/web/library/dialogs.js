/* --- Dialogs, the More menu, rename and delete --- */

// A dialog in the overlay layer over a dimming scrim; it counts as the open
// menu, so Escape and the scrim close it.
function openDialog(content, cls) {
  const anchor = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  closeMenu();
  const scrim = h("div", { class: "scrim scrim--dim", dataset: { act: "close-menu" } });
  const box = h(
    "div",
    { class: ["dialog", cls], role: "dialog", "aria-modal": "true", "aria-labelledby": "dlgTitle" },
    content,
  );
  layer().append(scrim, box);
  openMenuState = { scrim, menu: box, anchor, onPick: null };
  const first = box.querySelector("button");
  if (first) first.focus({ preventScroll: true });
  return box;
}

function dialogHead(title) {
  return h(
    "div",
    { class: "dlg-head" },
    h("h2", { class: "dlg-title", id: "dlgTitle", text: title }),
    h("button", { type: "button", class: "icon-btn", dataset: { act: "close-menu" }, "aria-label": "Close" }, ic("x")),
  );
}

function openPluginDetails(row) {
  const tracks = tracksOf(row.id);
  const created = row.when ? new Date(row.when) : null;
  const facts = [
    ["Type", row.kind === "instrument" ? "Instrument · runs in Orquilo Instrument" : "Effect · runs in Orquilo FX"],
    ["Made by", isMine(row) ? "You" : row.author],
    [
      "Created",
      created && !Number.isNaN(created.getTime())
        ? created.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" })
        : "",
    ],
    ["Visibility", row.isPrivate ? "Private · only you" : ""],
    ["On your tracks", tracks.join(", ")],
  ].filter(([, v]) => v);
  const box = openDialog(
    [
      h("div", { class: "plug-thumb plug-thumb--big" }, plugThumb(row, true)),
      dialogHead(row.name),
      h("p", { class: "dlg-text", text: row.summary || "No description yet." }),
      facts.length ? labelRows(facts) : null,
      h(
        "div",
        { class: "dlg-actions" },
        h("button", {
          type: "button",
          class: "btn btn--primary",
          dataset: { act: "plugin-send", id: row.id },
          text: "Load",
        }),
        h("button", {
          type: "button",
          class: "btn",
          dataset: { act: "plugin-edit", id: row.id },
          text: "Change with Quillmate",
        }),
      ),
    ],
    "dialog--plugin",
  );
  placeFaces(box, true);
}

function openDeleteDialog(row) {
  openDialog(
    [
      dialogHead(`Delete ${row.name}?`),
      h("p", { class: "dlg-text", text: "It’s removed from your plugins on every computer you sign in on." }),
      h("p", {
        class: "dlg-note",
        text: "You can restore it from Recently deleted in your library on the Orquilo website for 30 days.",
      }),
      h(
        "div",
        { class: "dlg-actions" },
        h("button", { type: "button", class: "btn", dataset: { act: "close-menu" }, text: "Cancel" }),
        h("button", {
          type: "button",
          class: "btn btn--danger",
          dataset: { act: "plugin-delete", id: row.id },
          text: "Delete",
        }),
      ),
    ],
    "dialog--confirm",
  );
}

// The chat with its composer holding `text`, focused at the end.
function composeInChat(text) {
  setTab("agent");
  const area = document.getElementById("prompt");
  if (!area) return;
  area.value = text;
  area.dispatchEvent(new Event("input", { bubbles: true }));
  area.focus({ preventScroll: true });
  area.setSelectionRange(text.length, text.length);
}

function pluginAction(row, v) {
  switch (v) {
    case "details":
      openPluginDetails(row);
      break;
    case "edit":
      composeInChat(`Change my ${row.name} plugin (oq:${row.id}): `);
      break;
    case "rename":
      pluginsState.renaming = row.id;
      drawPlugins();
      break;
    case "delete":
      openDeleteDialog(row);
      break;
    default:
  }
}

function openPluginMore(anchor, id) {
  const row = findPlugin(id);
  if (!row) return;
  const items = [
    { v: "details", label: "Details", icon: "info" },
    { v: "edit", label: "Change with Quillmate", icon: "message-square-more" },
  ];
  if (isMine(row))
    items.push({ v: "rename", label: "Rename", icon: "square-pen" }, "sep", {
      v: "delete",
      label: "Delete",
      icon: "trash-2",
      danger: true,
    });
  openMenu(
    anchor,
    items,
    (v) => {
      const now = findPlugin(id);
      if (now) pluginAction(now, v);
    },
    { width: 250, align: "end" },
  );
}

async function commitPluginRename(input, keep) {
  if (!input || input.dataset.done) return;
  input.dataset.done = "1";
  const row = findPlugin(pluginsState.renaming);
  pluginsState.renaming = null;
  const name = input.value.replace(/\s+/g, " ").trim();
  if (!row || !keep || !name || name === row.name) {
    drawPlugins();
    return;
  }
  const before = { name: row.name, renamed: row.renamed };
  Object.assign(row, { name, renamed: name });
  drawPlugins();
  try {
    for (const f of row.files) await OQ.library.rename(f.id, f.version ? `${name} v${f.version}` : name);
    toast(["Renamed to ", { b: name }]);
  } catch (e) {
    if (row.name === name) Object.assign(row, before);
    if (state.tab === "plugins") drawPlugins();
    toast(failureToast("Couldn’t rename it", e), "circle-alert");
  }
}

// Removes every version file. A failure part-way puts back only the versions
// that are still there, then reads the list again from the service.
async function deletePlugin(row) {
  const items = pluginsState.items || [];
  const at = items.indexOf(row);
  if (at < 0) return;
  items.splice(at, 1);
  drawPlugins();
  const gone = [];
  try {
    for (const f of row.files) {
      await OQ.library.remove(f.id);
      gone.push(f.id);
    }
    toast(["Deleted ", { b: row.name }]);
  } catch (e) {
    const left = row.files.filter((f) => !gone.includes(f.id));
    if (left.length && pluginsState.items === items && !findPlugin(row.id)) {
      const newest = left.reduce((a, b) => (compareVersions(b.version, a.version) > 0 ? b : a));
      items.splice(Math.min(at, items.length), 0, {
        ...row,
        files: left,
        fileIds: left.map((f) => f.id),
        fileId: newest.id,
        version: newest.version,
      });
    }
    if (state.tab === "plugins") drawPlugins();
    toast(failureToast(`Couldn’t delete ${row.name}`, e), "circle-alert");
    if (gone.length) loadPlugins();
  }
}
