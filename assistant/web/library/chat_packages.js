/* --- Packages from the chat --- */

function rowFromChatAsset(a) {
  const block = a && isPlainObject(a.oqPlugin) ? a.oqPlugin : null;
  const pid = block && (block.plugin_id || block.id);
  if (!pid) return null;
  const known = findPlugin(String(pid));
  if (known) return known;
  const row = pluginRowOf(
    { id: a.fileId || a.id, displayName: "", createdAt: new Date().toISOString() },
    { ...block, plugin_id: pid },
  );
  if (!a.fileId) Object.assign(row, { fileId: "", fileIds: [], files: [] });
  if (!pluginsState.items) pluginsState.items = [];
  pluginsState.items.unshift(row);
  return row;
}

Object.assign(ACTIONS, {
  "lib-filter": (el) => {
    const v = el.dataset.v;
    if (!LIB_FILTERS.some((f) => f.v === v)) return;
    state.libFilter = v;
    state.libAutoPages = 0;
    libFailed = false;
    for (const b of $$('#viewLibrary [data-act="lib-filter"]'))
      b.setAttribute("aria-pressed", String(b.dataset.v === v));
    renderLibRows();
  },
  "plugins-reload": () => {
    pluginsState.error = "";
    loadPlugins();
  },
  "plugins-seg": (el) => {
    pluginsState.seg = el.dataset.v === "all" ? "all" : "mine";
    drawPlugins();
  },
  "plugin-new": (el) =>
    composeInChat(`Build me an ${el.dataset.kind === "instrument" ? "instrument" : "effect"} plugin: `),
  "plugin-send": (el) => {
    const id = el.dataset.id;
    let anchor = el;
    if (openMenuState && openMenuState.menu.contains(el)) {
      closeMenu();
      anchor = $$('#viewPlugins [data-act="plugin-send"]').find((b) => b.dataset.id === id) || el;
    }
    openSendMenu(anchor, id);
  },
  "plugin-more": (el) => openPluginMore(el, el.dataset.id),
  "plugin-delete": (el) => {
    closeMenu();
    const row = findPlugin(el.dataset.id);
    if (row) deletePlugin(row);
  },
  "plugin-edit": (el) => {
    closeMenu();
    const row = findPlugin(el.dataset.id);
    if (row) pluginAction(row, "edit");
  },
  "chat-plugin-load": async (el) => {
    const row = rowFromChatAsset(getA(el.dataset.id));
    if (!row) {
      toast("This plugin isn’t ready to load yet", "circle-alert");
      return;
    }
    startSlotPolling();
    await pollSlots();
    if (el.isConnected) openSendMenu(el, row.id);
  },
  "chat-plugin-open": () => {
    loadPlugins();
    setTab("plugins");
  },
});

/* ===== End of region: Library and plug-in packages ===== */
