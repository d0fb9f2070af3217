/* --- Drawing --- */

function renderChat() {
  renderAgent();
}

function renderAttachments() {
  renderAtts();
}

function tierOf(name) {
  return TIERS.find((t) => t.v === name) || TIERS[1];
}

function renderAgent() {
  const view = document.getElementById("viewAgent");
  if (!view) return;
  const old = document.getElementById("prompt");
  const draft = old ? old.value : "";
  const prompt = h("textarea", {
    id: "prompt",
    class: "composer-text",
    rows: 1,
    "aria-label": "Message Quillmate",
    placeholder: "Describe the music you want to create… (type @ to reference)",
  });
  prompt.value = draft;
  fill(
    view,
    h(
      "div",
      { class: "chat-bar" },
      h(
        "button",
        {
          type: "button",
          class: "chat-title",
          id: "chatTitle",
          dataset: { act: "chat-history" },
          "aria-haspopup": "menu",
        },
        h("span", { text: state.thread.length ? state.chatTitle : "New chat" }),
        ic("chevron-down"),
      ),
      h(
        "button",
        { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "new-chat" } },
        ic("square-pen"),
        h("span", { text: "New chat" }),
      ),
    ),
    h("div", { class: "thread", id: "thread", role: "log", "aria-live": "polite" }),
    h(
      "div",
      { class: "composer", dataset: { drop: "composer" } },
      h("div", { class: "composer-atts", id: "atts" }),
      prompt,
      h(
        "div",
        { class: "composer-bar" },
        h(
          "button",
          {
            type: "button",
            class: "icon-btn",
            id: "composerPlus",
            dataset: { act: "composer-plus" },
            "aria-label": "Add from the session or upload",
            "aria-haspopup": "menu",
          },
          ic("plus"),
        ),
        h(
          "button",
          { type: "button", class: "pill", dataset: { act: "mode-menu" }, "aria-haspopup": "menu" },
          h("span", { class: "tile tile--xs tile--qm" }, ic("sparkles")),
          h("span", { text: "Quillmate" }),
          ic("chevron-down"),
        ),
        h("button", { type: "button", class: "pill pill--ghost", dataset: { act: "custom" }, text: "Custom" }),
        h("span", { class: "composer-gap" }),
        h(
          "button",
          {
            type: "button",
            class: "pill pill--ghost",
            id: "tierBtn",
            dataset: { act: "tier-menu" },
            "aria-haspopup": "menu",
          },
          h("span", { text: tierOf(state.agentMode).v }),
          ic("chevron-down"),
        ),
        h(
          "button",
          { type: "button", class: "send-btn", id: "sendBtn", dataset: { act: "send" }, "aria-label": "Send" },
          ic("arrow-up"),
        ),
      ),
    ),
  );
  renderAtts();
  renderThread();
  keepThreadEnd(document.getElementById("thread"));
  sizePrompt(prompt);
}

function sizePrompt(el) {
  if (!el) return;
  el.style.height = "auto";
  el.style.height = `${Math.min(PROMPT_MAX_PX, el.scrollHeight)}px`;
  const send = document.getElementById("sendBtn");
  if (send) send.classList.toggle("is-ready", el.value.trim() !== "");
}

function renderChatTitle() {
  const el = document.getElementById("chatTitle");
  if (el && el.firstChild) el.firstChild.textContent = state.thread.length ? state.chatTitle : "New chat";
}

function attIcon(a) {
  if (a.kind === "kindra") return a.icon || "kindra";
  if (a.kind === "midi") return "keyboard-music";
  if (a.kind === "video") return "clapperboard";
  if (a.kind === "image") return "image";
  if (a.source === "capture") return "mic";
  return "audio-lines";
}

function attChip(a, removable) {
  const kindra = a.kind === "kindra";
  const name = kindra ? `${a.name} · Kindra` : a.name || fileName(a);
  const daw = ["capture", "daw", "file"].includes(a.source);
  return h(
    "span",
    {
      class: ["att-chip", daw ? "is-daw" : "is-out"],
      title: kindra ? `${wordsTitle(a.kindraType || "")} Kindra` : null,
    },
    ic(attIcon(a)),
    h("span", { class: "att-name", text: name }),
    removable
      ? h(
          "button",
          { type: "button", class: "att-x", dataset: { act: "att-remove", id: a.id }, "aria-label": `Remove ${name}` },
          ic("x"),
        )
      : null,
  );
}

function contextChipText() {
  const ctx = state.ctx;
  if (state.modeVideo && !tempoKnown()) return playhead(ctx.seconds) + (ctx.fps ? ` · ${ctx.fps} fps` : "");
  return `${tempoKnown() ? `${fmtTempo(ctx.tempo)} BPM` : "— BPM"} · ${keyLabel(state.key)} · ${ctx.sig[0]}/${ctx.sig[1]}`;
}

function renderAtts() {
  const box = document.getElementById("atts");
  if (!box) return;
  state.attachments = state.attachments.filter((id) => getA(id));
  fill(
    box,
    state.attachments.map((id) => attChip(getA(id), true)),
    h(
      "span",
      { class: "ctx-chip", title: "Quillmate always knows your session’s tempo, key and meter" },
      ic("activity"),
      h("span", { text: contextChipText() }),
    ),
  );
}

function attach(id) {
  if (!getA(id)) return;
  if (!state.attachments.includes(id)) state.attachments.push(id);
  renderAtts();
}

// The hero's four suggestions: [shown text, sent text, asset id].
function heroSuggestions() {
  const items = state.session.map(getA).filter(Boolean);
  const first = items[0];
  const drums = items.find((a) => a.inst === "drums") || items.find((a) => a.source === "daw") || first;
  const hum = items.find((a) => /hum/i.test(a.name || "")) || first;
  const clip = getA(state.selSession) || first;
  const name = (a, fallback) => (a ? a.name || fileName(a) : fallback);
  return [
    [`Write a bassline that locks to ${name(drums, "my drums")}`, null, drums],
    [`Turn ${name(hum, "my hum")} into a full song`, null, hum],
    [`Separate ${name(clip, "this clip")} into stems`, null, clip],
    ["A riser that lands on the next downbeat", "Make a 4-bar riser that lands on the downbeat", null],
  ].map(([shown, text, a]) => ({ shown, text: text || shown, id: a ? a.id : null }));
}

function heroHTML() {
  return h(
    "div",
    { class: "chat-hero" },
    h("span", { class: "tile tile--lg tile--qm" }, ic("sparkles")),
    h("h2", { class: "chat-hero-title", text: "Quillmate" }),
    h("p", { class: "chat-hero-serif", text: "One agent. Every tool. Just describe the song you’re after." }),
    h("p", {
      class: "chat-hero-line",
      text: "Intelligent music creation with multi-step reasoning. Quillmate picks the right tools, chains them together, and gets you there in one go — every individual tool below is also available if you want hands-on control.",
    }),
    h("span", { class: "chat-hero-label", text: "Start from your session" }),
    h(
      "div",
      { class: "chat-suggest" },
      heroSuggestions().map((s) =>
        h(
          "button",
          { type: "button", class: "suggest", dataset: { act: "suggest", text: s.text, id: s.id } },
          ic(s.id ? attIcon(getA(s.id)) : "sparkles"),
          h("span", { text: s.shown }),
        ),
      ),
    ),
  );
}
