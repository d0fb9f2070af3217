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
    id: "prompt", class: "composer-text", rows: 1, "aria-label": "Message Quillmate",
    placeholder: "Describe the music you want to create… (type @ to reference)",
  });
  prompt.value = draft;
  fill(view,
    h("div", { class: "chat-bar" },
      h("button", { type: "button", class: "chat-title", id: "chatTitle", dataset: { act: "chat-history" }, "aria-haspopup": "menu" },
        h("span", { text: state.thread.length ? state.chatTitle : "New chat" }), ic("chevron-down")),
      h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "new-chat" } }, ic("square-pen"),
        h("span", { text: "New chat" }))),
    h("div", { class: "thread", id: "thread", role: "log", "aria-live": "polite" }),
    h("div", { class: "composer", dataset: { drop: "composer" } },
      h("div", { class: "composer-atts", id: "atts" }),
      prompt,
      h("div", { class: "composer-bar" },
        h("button", { type: "button", class: "icon-btn", id: "composerPlus", dataset: { act: "composer-plus" },
          "aria-label": "Add from the session or upload", "aria-haspopup": "menu" }, ic("plus")),
        h("button", { type: "button", class: "pill", dataset: { act: "mode-menu" }, "aria-haspopup": "menu" },
          h("span", { class: "tile tile--xs tile--qm" }, ic("sparkles")), h("span", { text: "Quillmate" }), ic("chevron-down")),
        h("button", { type: "button", class: "pill pill--ghost", dataset: { act: "custom" }, text: "Custom" }),
        h("span", { class: "composer-gap" }),
        h("button", { type: "button", class: "pill pill--ghost", id: "tierBtn", dataset: { act: "tier-menu" }, "aria-haspopup": "menu" },
          h("span", { text: tierOf(state.agentMode).v }), ic("chevron-down")),
        h("button", { type: "button", class: "send-btn", id: "sendBtn", dataset: { act: "send" }, "aria-label": "Send" },
          ic("arrow-up")))));
  renderAtts();
  renderThread();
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
  return h("span", {
    class: ["att-chip", daw ? "is-daw" : "is-out"],
    title: kindra ? `${wordsTitle(a.kindraType || "")} Kindra` : null,
  }, ic(attIcon(a)), h("span", { class: "att-name", text: name }),
  removable ? h("button", { type: "button", class: "att-x", dataset: { act: "att-remove", id: a.id }, "aria-label": `Remove ${name}` },
    ic("x")) : null);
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
  fill(box, state.attachments.map((id) => attChip(getA(id), true)),
    h("span", { class: "ctx-chip", title: "Quillmate always knows your session’s tempo, key and meter" }, ic("activity"),
      h("span", { text: contextChipText() })));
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
  return h("div", { class: "chat-hero" },
    h("span", { class: "tile tile--lg tile--qm" }, ic("sparkles")),
    h("h2", { class: "chat-hero-title", text: "Quillmate" }),
    h("p", { class: "chat-hero-serif", text: "One agent. Every tool. Just describe the song you’re after." }),
    h("p", { class: "chat-hero-line", text: "Intelligent music creation with multi-step reasoning. Quillmate picks the right tools, chains them together, and gets you there in one go — every individual tool below is also available if you want hands-on control." }),
    h("span", { class: "chat-hero-label", text: "Start from your session" }),
    h("div", { class: "chat-suggest" }, heroSuggestions().map((s) =>
      h("button", { type: "button", class: "suggest", dataset: { act: "suggest", text: s.text, id: s.id } },
        ic(s.id ? attIcon(getA(s.id)) : "sparkles"), h("span", { text: s.shown })))));
}

function renderThread(scroll) {
  const el = document.getElementById("thread");
  if (!el) return;
  if (!state.thread.length) fill(el, heroHTML());
  else fill(el, state.thread.map(msgHTML));
  hydrateThumbs(el);
  OQOrb.mountOrbs(el);
  renderChatTitle();
  el.scrollTop = scroll === "top" ? 0 : el.scrollHeight;
}

function scrollThread() {
  const el = document.getElementById("thread");
  if (el) el.scrollTop = el.scrollHeight;
}

function msgElement(m) {
  return $$("[data-msg]").find((el) => el.dataset.msg === m.id) || null;
}

function updateMsg(m) {
  const el = msgElement(m);
  if (!el) return;
  const next = msgHTML(m);
  el.replaceWith(next);
  hydrateThumbs(next);
  OQOrb.mountOrbs(next);
}

function orbCanvas() {
  return h("canvas", { class: "orb", dataset: { orb: "loading", px: 18 }, "aria-hidden": "true" });
}

function stepHTML(m, s, i) {
  const live = m.state === "working" && m.active === i && s.status !== "done" && s.status !== "error";
  const status = s.status === "error" ? "error" : live ? "working" : "done";
  const open = m.openStep === i;
  const when = live ? s.progress || "" : s.ms !== undefined ? fmtMs(s.ms) : "";
  return h("div", { class: ["step", `is-${status}`] },
    h("div", { class: "step-head" },
      h("span", { class: "step-dot" }),
      h("span", { class: "step-name", text: s.name }),
      live ? orbCanvas() : null,
      h("span", { class: "step-when", text: when }),
      s.out || s.detail ? h("button", { type: "button", class: "step-open", dataset: { act: "step-open", msg: m.id, i },
        "aria-expanded": String(open), "aria-label": `Details of ${s.name}` }, ic(open ? "chevron-up" : "chevron-down")) : null),
    s.sub ? h("div", { class: "step-sub", text: s.sub }) : null,
    open ? h("pre", { class: "step-detail", text: [s.detail, s.out].filter(Boolean).join("\n\n") }) : null);
}

function audioCard(m, a) {
  const cover = a.coverId ? getA(a.coverId) : null;
  const art = h("span", { class: "ans-art", dataset: { thumb: (cover && cover.blobHash) || a.coverBlobHash || null } });
  art.style.background = artStyle(a.seed || a.id);
  return h("div", { class: ["ans-card", state.playingId === a.id && "is-playing", dragPreparing([a.id]) && "is-preparing"],
    dataset: { act: "row", id: a.id, drag: "1" } },
  art,
  playButton(a),
  h("span", { class: "res-main" },
    h("span", { class: "res-name", text: rowName(a) }),
    h("span", { class: "res-meta", text: a.dur ? fmtDur(a.dur) : metaLine(a) })),
  waveHTML(a, 120),
  h("span", { class: "grip", "aria-hidden": "true" }, ic("grip-vertical")));
}

function finalOutput(m) {
  const blocks = Array.isArray(m.blocks) ? m.blocks : [];
  if (!blocks.length) return null;
  const audio = [];
  for (const b of blocks) if (b.type === "audio") audio.push(...(b.ids || []).filter((id) => getA(id)));
  const steps = (m.steps || []).length;
  const chips = ["Regenerate", ...(audio.length ? ["Separate stems", "Make cover art", "Extend it"] : [])];
  const web = `${WEBSITE}/agent/${encodeURIComponent(state.projectId || "")}?aitool=quillmate`;
  return h("div", { class: "final" },
    h("div", { class: "final-head" }, ic("circle-check"), h("span", { text: "Final output" }),
      h("span", { class: "final-steps", text: plural(steps, "step", "steps") }),
      audio.length > 1 ? dragAll(audio, `Drag all (${audio.length})`) : null),
    audio.map((id) => audioCard(m, getA(id))),
    blocks.filter((b) => b.type !== "audio").map(blockHTML),
    h("div", { class: "chips" },
      chips.map((c) => h("button", { type: "button", class: "chip", dataset: { act: "followup", msg: m.id, text: c }, text: c })),
      h("button", { type: "button", class: "chip", dataset: { act: "open-web", url: web } }, ic("external-link"),
        h("span", { text: "Open on the web" }))));
}

function msgHTML(m) {
  if (m.role === "user") {
    return h("div", { class: "msg msg--user", dataset: { msg: m.id } },
      (m.atts || []).length ? h("div", { class: "msg-atts" }, m.atts.map(getA).filter(Boolean).map((a) => attChip(a, false))) : null,
      h("div", { class: "bubble" }, h("p", { class: "bubble-text", text: m.text }), h("span", { class: "msg-time", text: m.time || "" })));
  }
  const working = m.state === "working";
  const steps = m.steps || [];
  const finished = steps.length && steps.every((s) => s.status === "done" || s.status === "error");
  const answer = m.failed ? m.title : m.answer || m.title;
  return h("div", { class: ["msg", "msg--agent", m.failed && "is-failed"], dataset: { msg: m.id } },
    (m.plan || []).length ? h("div", { class: "plan" }, h("span", { class: "plan-label", text: "Plan" }),
      m.plan.map((p, i) => [i ? h("span", { class: "plan-sep", text: "›" }) : null, h("span", { class: "plan-chip", text: p })])) : null,
    steps.length ? h("div", { class: "steps" }, steps.map((s, i) => stepHTML(m, s, i))) : null,
    working && (!steps.length || finished) ? h("div", { class: "step is-working" },
      h("div", { class: "step-head" }, h("span", { class: "step-dot" }),
        h("span", { class: "step-name", text: steps.length ? "Working…" : "Thinking…" }), orbCanvas())) : null,
    !working ? h("div", { class: "summary" },
      h("div", { class: "summary-head" }, h("span", { text: "Summary" }),
        m.totalMs !== undefined ? h("span", { class: "summary-time", text: fmtMs(m.totalMs) }) : null,
        answer ? h("button", { type: "button", class: "chip", dataset: { act: "copy-text", body: answer } }, ic("copy"),
          h("span", { text: "Copy" })) : null),
      h("p", { class: "answer", text: answer || "" })) : null,
    !working ? finalOutput(m) : null,
    (m.followups || []).length ? h("div", { class: "chips followups" }, m.followups.map((f) =>
      h("button", { type: "button", class: "chip", dataset: { act: "followup", msg: m.id, text: f } },
        f === "Retry" ? ic("refresh-cw") : null, h("span", { text: f })))) : null,
    m.time ? h("span", { class: "msg-time", text: m.time }) : null);
}
