/* ===== Header, drawing and tabs ===== */

function userInitial(user) {
  const u = user || {};
  const from = [u.initial, u.name, u.email].find((v) => typeof v === "string" && v.trim() !== "");
  return from ? from.trim()[0].toUpperCase() : "O";
}

function renderHeader() {
  fill(
    document.getElementById("tabs"),
    TABS.map((t) =>
      h("button", {
        type: "button",
        class: "tab",
        role: "tab",
        id: "tab-" + t.key,
        "aria-selected": String(state.tab === t.key),
        "aria-controls": VIEW_IDS[t.key],
        tabindex: state.tab === t.key ? "0" : "-1",
        dataset: { act: "tab", tab: t.key },
        text: t.label,
      }),
    ),
  );
  const ctx = state.ctx;
  fill(
    document.getElementById("hdrRight"),
    h(
      "div",
      { class: "live", id: "hdrLive", title: ctx.host || "" },
      h("span", { class: "live-dot", id: "hdrDot" }),
      h("span", { class: "live-tempo", id: "hdrTempo" }),
      h("span", { class: "live-key", id: "hdrKey", text: keyLabel(state.key) }),
      h("span", { class: "live-sig", id: "hdrSig", text: `${ctx.sig[0]}/${ctx.sig[1]}` }),
    ),
    h("button", {
      type: "button",
      class: "avatar",
      id: "hdrAccount",
      dataset: { act: "account" },
      "aria-label": "Account",
      "aria-haspopup": "dialog",
      text: userInitial(state.user),
    }),
  );
  updateHeaderLive();
}

function updateHeaderLive() {
  const ctx = state.ctx;
  const dot = document.getElementById("hdrDot");
  if (dot) {
    dot.classList.toggle("is-playing", !!ctx.playing);
    dot.style.setProperty("--beat", `${60 / (Number(ctx.tempo) || 120)}s`);
  }
  const tempo = document.getElementById("hdrTempo");
  if (tempo) {
    let text;
    if (state.modeVideo && !tempoKnown()) text = ctx.fps ? `${ctx.fps} fps` : "Video";
    else text = tempoKnown() ? `${fmtTempo(ctx.tempo)} BPM` : "— BPM";
    if (tempo.textContent !== text) tempo.textContent = text;
  }
  const live = document.getElementById("hdrLive");
  if (live) live.title = ctx.host || "";
  const sig = document.getElementById("hdrSig");
  if (sig) sig.textContent = `${ctx.sig[0]}/${ctx.sig[1]}`;
  const key = document.getElementById("hdrKey");
  if (key) key.textContent = keyLabel(state.key);
  const login = document.getElementById("hdrLogin");
  if (login) {
    const parts = [ctx.host, ctx.format && ctx.format !== ctx.host ? ctx.format : ""].filter(Boolean).join(" · ");
    fill(login, h("span", { class: "live-dot is-on" }), h("span", { class: "hdr-login-host", text: parts }));
  }
}

function renderAll() {
  root().dataset.screen = state.screen;
  renderHeader();
  if (state.screen === "login") {
    renderLogin();
    return;
  }
  renderRail();
  renderSounds();
  renderChat();
  renderKindra();
  renderTools();
  renderLibrary();
  renderPlayer();
  setTab(state.tab, true);
}

function setTab(tab, force) {
  if (!TABS.some((t) => t.key === tab)) return;
  if (tab === state.tab && !force) return;
  state.tab = tab;
  for (const v of $$("section.view")) v.classList.toggle("is-active", v.dataset.view === tab);
  for (const b of $$("#tabs [data-tab]")) {
    const on = b.dataset.tab === tab;
    b.setAttribute("aria-selected", String(on));
    b.tabIndex = on ? 0 : -1;
  }
  if (tab === "tools") renderTools();
  if (tab === "kindra") renderKindra();
  if (tab === "plugins") {
    refreshPluginsIfStale();
    renderPlugins();
  }
  if (state.screen === "app") {
    if (tab === "library" && state.library.length === 0 && !state.libLoading) loadLibraryPage();
    saveSession();
  }
  if (tab === "agent") renderAttachments();
}

// The window's scale: the whole document is zoomed by --ui-scale.
function applyUiScale(scale) {
  const s = Number(scale) || 1;
  state.uiScale = s;
  document.documentElement.style.setProperty("--ui-scale", String(s));
}
