/* --- Account popover and settings --- */

function radioButtons(act, label, options, current) {
  return h(
    "div",
    { class: "seg", role: "radiogroup", "aria-label": label },
    options.map(([text, value]) =>
      h("button", {
        type: "button",
        class: "seg-btn",
        role: "radio",
        "aria-checked": String(value === current),
        dataset: { act, v: String(value) },
        text,
      }),
    ),
  );
}

function markChecked(act, value) {
  for (const b of $$(`#layer [data-act="${act}"]`))
    b.setAttribute("aria-checked", String(b.dataset.v === String(value)));
}

function accountRow(label, ...content) {
  return h(
    "div",
    { class: "acct-row" },
    h("span", { class: "acct-label", text: label }),
    h("div", { class: "acct-value" }, content),
  );
}

function revealLabel() {
  if (state.os === "mac") return "Show in Finder";
  if (state.os === "win") return "Show in Explorer";
  return "Show folder";
}

function accountContent() {
  const u = state.user || {};
  const fmt = state.format;
  return [
    h(
      "div",
      { class: "acct-user" },
      h("span", { class: "acct-initial", "aria-hidden": "true", text: userInitial(u) }),
      h(
        "div",
        { class: "acct-who" },
        h("div", { class: "acct-name", text: u.name || "Signed in" }),
        u.email ? h("div", { class: "acct-email", text: u.email }) : null,
      ),
    ),
    accountRow("UI size", radioButtons("ui-scale", "UI size", UI_SCALES, state.uiScale)),
    accountRow(
      "Drag-out format",
      h("button", {
        type: "button",
        class: "btn btn--small",
        dataset: { act: "format-menu" },
        text: fmt === "MP3" ? fmt : `${fmt} · 24-bit`,
      }),
    ),
    accountRow(
      "Preview output",
      radioButtons(
        "preview-out",
        "Preview output",
        [
          ["Host track", "host"],
          ["System audio", "system"],
        ],
        state.previewOutput,
      ),
    ),
    accountRow(
      "Mode",
      radioButtons(
        "mode-switch",
        "Mode",
        [
          ["Music", "music"],
          ["Video", "video"],
        ],
        state.modeVideo ? "video" : "music",
      ),
    ),
    h(
      "div",
      { class: "acct-folder" },
      h("span", { class: "acct-label", text: "Drag-out folder" }),
      h("div", { class: "acct-path", id: "acctFolder", title: state.dragOutFolder, text: state.dragOutFolder }),
      h(
        "div",
        { class: "acct-folder-actions" },
        h("button", { type: "button", class: "link-btn", dataset: { act: "dragout-change" }, text: "Change…" }),
        h("button", { type: "button", class: "link-btn", dataset: { act: "dragout-show" }, text: revealLabel() }),
      ),
    ),
    accountRow(
      "Preview cache",
      h("span", { class: "acct-cache", id: "acctCache", text: "…" }),
      h("button", { type: "button", class: "link-btn", dataset: { act: "cache-clear" }, text: "Clear" }),
    ),
    h("div", { class: "menu-sep", role: "separator" }),
    h(
      "button",
      { type: "button", class: "menu-item", dataset: { act: "open-web", url: `${WEBSITE}/` } },
      ic("globe"),
      h("span", { class: "menu-label", text: "Your Orquilo account" }),
    ),
    h(
      "button",
      { type: "button", class: "menu-item", dataset: { act: "open-web", url: `${WEBSITE}/help` } },
      ic("circle-help"),
      h("span", { class: "menu-label", text: "Help and shortcuts" }),
    ),
    h(
      "button",
      { type: "button", class: "menu-item", dataset: { act: "sign-out" } },
      ic("log-out"),
      h("span", { class: "menu-label", text: "Sign out" }),
    ),
    h("p", {
      class: "acct-version",
      text: `Orquilo plugin ${state.version} · ${state.ctx.format} · UI ${state.uiVersion}`,
    }),
  ];
}

function openAccount(anchor) {
  const menu = asDialog(openPopover(anchor, accountContent(), { cls: "acct", width: 300, align: "end" }), "Account");
  OQHost.cache.size().then(
    (r) => {
      const bytes = r && Number(r.bytes);
      const el = document.getElementById("acctCache");
      if (el && menu.isConnected && Number.isFinite(bytes) && bytes >= 0)
        el.textContent = `${Math.round(bytes / 1048576)} MB`;
    },
    () => {},
  );
}

Object.assign(ACTIONS, {
  account: (el) => openAccount(el),
  "ui-scale": (el) => {
    const s = Number(el.dataset.v);
    if (!UI_SCALES.some(([, v]) => v === s)) return;
    applyUiScale(s);
    OQHost.setUiScale(s).catch(() => {});
    markChecked("ui-scale", s);
  },
  "preview-out": (el) => {
    const previewOutput = el.dataset.v === "system" ? "system" : "host";
    state.previewOutput = previewOutput;
    OQHost.settings.set({ previewOutput }).catch(() => {});
    markChecked("preview-out", previewOutput);
  },
  "mode-switch": (el) => {
    state.modeVideo = el.dataset.v === "video";
    state.modeChosen = true;
    closeMenu();
    renderAll();
  },
  "dragout-change": async () => {
    let r;
    try {
      r = await OQHost.files.chooseDragOut();
    } catch (e) {
      return;
    }
    if (r && typeof r.path === "string" && r.path && r.path !== state.dragOutFolder) {
      state.dragOutFolder = r.path;
      closeMenu();
      toast("Drag-out folder changed", "check");
    } else if (r && typeof r.error === "string" && r.error) {
      toast(r.error, "circle-alert");
    }
  },
  "dragout-show": () => {
    OQHost.files.reveal("dragOut").catch(() => {});
  },
  "cache-clear": () => {
    OQHost.cache.clear().catch(() => {});
    forgetSignedAddresses();
    const el = document.getElementById("acctCache");
    if (el) el.textContent = "0 MB";
    toast("Preview cache cleared. Files you dragged in are untouched.", "check");
  },
  "sign-out": () => {
    closeMenu();
    OQHost.auth.signOut().catch(() => {});
  },
});
