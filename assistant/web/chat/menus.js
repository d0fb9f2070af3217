/* --- Menus --- */

function openAttachMenu(anchor) {
  const items = [];
  const session = state.session.map(getA).filter(Boolean);
  if (session.length) {
    items.push({ header: "From this session" });
    for (const a of session) {
      items.push({
        v: "a:" + a.id,
        label: a.name || fileName(a),
        sub: sessionMeta(a),
        icon: attIcon(a),
        checked: state.attachments.includes(a.id),
      });
    }
  }
  const kindra = [...state.kindraMine, ...Array.from(state.kindraSaved), ...state.kindraLib.slice(0, 2)]
    .map(getA)
    .filter((a, i, all) => a && !a.training && all.indexOf(a) === i);
  items.push({ header: "Kindra" });
  for (const a of kindra)
    items.push({
      v: "a:" + a.id,
      label: a.name,
      sub: a.desc || "",
      icon: a.icon || "kindra",
      checked: state.attachments.includes(a.id),
    });
  items.push(
    { v: "kindra", label: "Browse all Kindra…", icon: "kindra" },
    "sep",
    { v: "upload", label: "Upload a file…", icon: "upload" },
    { v: "library", label: "From your library…", icon: "library" },
  );
  openMenu(
    anchor,
    items,
    async (v) => {
      if (v.startsWith("a:")) {
        attach(v.slice(2));
        focusPrompt();
      } else if (v === "upload") {
        const ids = await pickFiles();
        for (const id of ids || []) attach(id);
        focusPrompt();
      } else if (v === "library") setTab("library");
      else if (v === "kindra") {
        state.kindraView = null;
        setTab("kindra");
      }
    },
    { side: "top" },
  );
}

function focusPrompt() {
  const el = document.getElementById("prompt");
  if (el) el.focus();
}

Object.assign(ACTIONS, {
  send: () => sendPrompt(),
  suggest: (el) => {
    if (el.dataset.id) attach(el.dataset.id);
    sendPrompt(el.dataset.text || "");
  },
  followup: (el) => {
    const m = state.thread.find((x) => x.id === el.dataset.msg);
    if (el.dataset.text === "Retry" && m && m.failed)
      runAgent(
        m.retryText,
        (m.retryAtts || []).filter((id) => getA(id)),
      );
    else sendPrompt(el.dataset.text || "");
  },
  "step-open": (el) => {
    const m = state.thread.find((x) => x.id === el.dataset.msg);
    if (!m) return;
    const i = Number(el.dataset.i);
    m.openStep = m.openStep === i ? -1 : i;
    updateMsg(m);
  },
  "new-chat": () => {
    if (state.viewingChat) {
      state.projectId = state.sessionProjectId;
      state.viewingChat = null;
      state.sessionProjectId = null;
    }
    state.thread = [];
    state.chatTitle = "New chat";
    renderThread("top");
    focusPrompt();
  },
  "att-remove": (el) => {
    state.attachments = state.attachments.filter((id) => id !== el.dataset.id);
    renderAtts();
  },
  "mode-menu": (el) =>
    openMenu(
      el,
      [
        { v: "qm", label: "Quillmate", sub: "Picks and chains the tools for you", icon: "sparkles", checked: true },
        { v: "tool", label: "Pick a tool yourself…", icon: "wand-sparkles" },
      ],
      (v) => {
        if (v !== "tool") return;
        state.toolOpen = null;
        setTab("tools");
      },
      { side: "top" },
    ),
  "tier-menu": (el) =>
    openMenu(
      el,
      TIERS.map((t) => ({ v: t.v, label: t.v, sub: t.sub, checked: state.agentMode === t.v })),
      (v) => {
        state.agentMode = tierOf(v).v;
        const btn = document.getElementById("tierBtn");
        if (btn && btn.firstChild) btn.firstChild.textContent = state.agentMode;
      },
      { side: "top", align: "end" },
    ),
  custom: () => {
    OQHost.openExternal(`${WEBSITE}/`).catch(() => {});
    toast("Custom length, structure and instruments are in the web composer", "external-link");
  },
  "ask-agent": (el) => {
    setTab("agent");
    sendPrompt(el.dataset.text || "");
  },
  "chat-history": (el) => openChatHistory(el, false),
  "composer-plus": (el) => openAttachMenu(el),
});

INPUTS.prompt = (el) => {
  const at = el.selectionStart;
  if (at > 0 && el.value[at - 1] === "@" && (at === 1 || /\s/.test(el.value[at - 2]))) {
    el.value = el.value.slice(0, at - 1) + el.value.slice(at);
    el.setSelectionRange(at - 1, at - 1);
    const plus = document.getElementById("composerPlus");
    if (plus) openAttachMenu(plus);
  }
  sizePrompt(el);
};
ENTER_KEYS.prompt = () => sendPrompt();

// The context chip follows the DAW.
OQHost.on("context", () => {
  const chip = document.querySelector("#atts .ctx-chip span");
  if (chip && chip.textContent !== contextChipText()) chip.textContent = contextChipText();
});

/* ===== End of region: Assistant chat ===== */
