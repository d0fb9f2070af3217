/* --- The thread --- */

// A thread read at its end stays at its end when its box gets shorter: as
// the composer grows with its text, or rises over the toasts.
const threadEnd = { el: null, atEnd: true };
const threadSize = new ResizeObserver(() => {
  const el = threadEnd.el;
  if (el && el.isConnected && threadEnd.atEnd) el.scrollTop = el.scrollHeight;
});

function renderThread(scroll) {
  const el = document.getElementById("thread");
  if (!el) return;
  if (!state.thread.length) fill(el, heroHTML());
  else fill(el, state.thread.map(msgHTML));
  hydrateThumbs(el);
  OQOrb.mountOrbs(el);
  renderChatTitle();
  el.scrollTop = scroll === "top" ? 0 : el.scrollHeight;
  threadEnd.atEnd = scroll !== "top";
}

function scrollThread() {
  const el = document.getElementById("thread");
  if (el) el.scrollTop = el.scrollHeight;
}

function keepThreadEnd(el) {
  if (threadEnd.el) threadSize.unobserve(threadEnd.el);
  threadEnd.el = el;
  el.addEventListener("scroll", () => {
    threadEnd.atEnd = el.scrollHeight - el.scrollTop - el.clientHeight < THREAD_END_PX;
  });
  threadSize.observe(el);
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
  return h(
    "div",
    { class: ["step", `is-${status}`] },
    h(
      "div",
      { class: "step-head" },
      h("span", { class: "step-dot" }),
      h("span", { class: "step-name", text: s.name }),
      live ? orbCanvas() : null,
      h("span", { class: "step-when", text: when }),
      s.out || s.detail
        ? h(
            "button",
            {
              type: "button",
              class: "step-open",
              dataset: { act: "step-open", msg: m.id, i },
              "aria-expanded": String(open),
              "aria-label": `Details of ${s.name}`,
            },
            ic(open ? "chevron-up" : "chevron-down"),
          )
        : null,
    ),
    s.sub ? h("div", { class: "step-sub", text: s.sub }) : null,
    open ? h("pre", { class: "step-detail", text: [s.detail, s.out].filter(Boolean).join("\n\n") }) : null,
  );
}

function audioCard(m, a) {
  const cover = a.coverId ? getA(a.coverId) : null;
  const art = h("span", { class: "ans-art", dataset: { thumb: (cover && cover.blobHash) || a.coverBlobHash || null } });
  art.style.background = artStyle(a.seed || a.id);
  return h(
    "div",
    {
      class: ["ans-card", state.playingId === a.id && "is-playing", dragPreparing([a.id]) && "is-preparing"],
      dataset: { act: "row", id: a.id, drag: "1" },
    },
    art,
    playButton(a),
    h(
      "span",
      { class: "res-main" },
      h("span", { class: "res-name", text: rowName(a) }),
      h("span", { class: "res-meta", text: a.dur ? fmtDur(a.dur) : metaLine(a) }),
    ),
    waveHTML(a, 120),
    h("span", { class: "grip", "aria-hidden": "true" }, ic("grip-vertical")),
  );
}

function finalOutput(m) {
  const blocks = Array.isArray(m.blocks) ? m.blocks : [];
  if (!blocks.length) return null;
  const audio = [];
  for (const b of blocks) if (b.type === "audio") audio.push(...(b.ids || []).filter((id) => getA(id)));
  const steps = (m.steps || []).length;
  const chips = ["Regenerate", ...(audio.length ? ["Separate stems", "Make cover art", "Extend it"] : [])];
  const web = `${WEBSITE}/agent/${encodeURIComponent(state.projectId || "")}?aitool=quillmate`;
  return h(
    "div",
    { class: "final" },
    h(
      "div",
      { class: "final-head" },
      ic("circle-check"),
      h("span", { text: "Final output" }),
      h("span", { class: "final-steps", text: plural(steps, "step", "steps") }),
      audio.length > 1 ? dragAll(audio, `Drag all (${audio.length})`) : null,
    ),
    audio.map((id) => audioCard(m, getA(id))),
    blocks.filter((b) => b.type !== "audio").map(blockHTML),
    h(
      "div",
      { class: "chips" },
      chips.map((c) =>
        h("button", { type: "button", class: "chip", dataset: { act: "followup", msg: m.id, text: c }, text: c }),
      ),
      h(
        "button",
        { type: "button", class: "chip", dataset: { act: "open-web", url: web } },
        ic("external-link"),
        h("span", { text: "Open on the web" }),
      ),
    ),
  );
}

function msgHTML(m) {
  if (m.role === "user") {
    return h(
      "div",
      { class: "msg msg--user", dataset: { msg: m.id } },
      (m.atts || []).length
        ? h(
            "div",
            { class: "msg-atts" },
            m.atts
              .map(getA)
              .filter(Boolean)
              .map((a) => attChip(a, false)),
          )
        : null,
      h(
        "div",
        { class: "bubble" },
        h("p", { class: "bubble-text", text: m.text }),
        h("span", { class: "msg-time", text: m.time || "" }),
      ),
    );
  }
  const working = m.state === "working";
  const steps = m.steps || [];
  const finished = steps.length && steps.every((s) => s.status === "done" || s.status === "error");
  const answer = m.failed ? m.title : m.answer || m.title;
  return h(
    "div",
    { class: ["msg", "msg--agent", m.failed && "is-failed"], dataset: { msg: m.id } },
    (m.plan || []).length
      ? h(
          "div",
          { class: "plan" },
          h("span", { class: "plan-label", text: "Plan" }),
          m.plan.map((p, i) => [
            i ? h("span", { class: "plan-sep", text: "›" }) : null,
            h("span", { class: "plan-chip", text: p }),
          ]),
        )
      : null,
    steps.length
      ? h(
          "div",
          { class: "steps" },
          steps.map((s, i) => stepHTML(m, s, i)),
        )
      : null,
    working && (!steps.length || finished)
      ? h(
          "div",
          { class: "step is-working" },
          h(
            "div",
            { class: "step-head" },
            h("span", { class: "step-dot" }),
            h("span", { class: "step-name", text: steps.length ? "Working…" : "Thinking…" }),
            orbCanvas(),
          ),
        )
      : null,
    !working
      ? h(
          "div",
          { class: "summary" },
          h(
            "div",
            { class: "summary-head" },
            h("span", { text: "Summary" }),
            // No time when none was measured (a reopened chat whose steps kept
            // no durations): "0s" would read as a measurement.
            Number(m.totalMs) >= 500 ? h("span", { class: "summary-time", text: fmtMs(m.totalMs) }) : null,
            answer
              ? h(
                  "button",
                  { type: "button", class: "chip", dataset: { act: "copy-text", body: answer } },
                  ic("copy"),
                  h("span", { text: "Copy" }),
                )
              : null,
          ),
          h("p", { class: "answer", text: answer || "" }),
        )
      : null,
    !working ? finalOutput(m) : null,
    (m.followups || []).length
      ? h(
          "div",
          { class: "chips followups" },
          m.followups.map((f) =>
            h(
              "button",
              { type: "button", class: "chip", dataset: { act: "followup", msg: m.id, text: f } },
              f === "Retry" ? ic("refresh-cw") : null,
              h("span", { text: f }),
            ),
          ),
        )
      : null,
    m.time ? h("span", { class: "msg-time", text: m.time }) : null,
  );
}
