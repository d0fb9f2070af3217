/* --- Training --- */

function trainDefaultName(name) {
  const n = String(name || "").trim();
  return !n || Object.values(TRAIN_TYPES).some((t) => t.name === n);
}

function openKindraTrain(type, inputId) {
  const tr = state.train;
  if (type && TRAIN_TYPES[type]) tr.type = type;
  if (trainDefaultName(tr.name)) tr.name = TRAIN_TYPES[tr.type].name;
  const input = getA(inputId);
  if (input && input.kind === "audio" && !tr.recs.includes(input.id)) tr.recs.push(input.id);
  if (!tr.recs.length && (tr.type === "voice" || tr.type === "clone")) {
    const take = firstSession(isVocalTake);
    if (take) tr.recs.push(take.id);
  }
  state.kindraView = "train";
  if (state.tab === "kindra") renderKindra();
  else setTab("kindra");
}

// The length of one recording in seconds.
function recSeconds(a) {
  if (!a) return 0;
  if (Number(a.dur) > 0) return Number(a.dur);
  const sig = Array.isArray(a.sig) ? a.sig : state.ctx.sig;
  if (Number(a.bars) > 0 && Number(a.bpm) > 0) return (Number(a.bars) * (Number(sig[0]) || 4) * 60) / Number(a.bpm);
  const stem = Array.isArray(a.stems) ? getA(a.stems[0]) : null;
  return stem && Number(stem.dur) > 0 ? Number(stem.dur) : 0;
}

function trainStatus() {
  const tr = state.train;
  const t = TRAIN_TYPES[tr.type];
  const recs = tr.recs.map(getA).filter(Boolean);
  if (tr.type === "artist") {
    const n = recs.length;
    const more = t.min - n;
    return {
      met: n >= t.min,
      bar: Math.min(1, n / t.min),
      label: `${n} of ${t.min} songs`,
      hint: n >= t.min ? "Enough to train" : `Add ${more} more song${more > 1 ? "s" : ""}`,
    };
  }
  const secs = recs.reduce((sum, a) => sum + recSeconds(a), 0);
  if (tr.type === "clone") {
    let hint = "Enough to train";
    if (secs < t.min) hint = `Add ${Math.ceil(t.min - secs)} s more`;
    else if (secs > t.max) hint = "We’ll use the best 30 seconds";
    return {
      met: secs >= t.min,
      bar: Math.min(1, secs / t.max),
      label: `${fmtDur(secs)} recorded · needs 0:15–0:30`,
      hint,
    };
  }
  const label = `${fmtDur(secs)} of ${fmtDur(t.min)} · at most ${fmtDur(TRAIN_MAX_SECONDS)}`;
  if (secs > TRAIN_MAX_SECONDS) {
    return {
      met: false,
      bar: 1,
      label,
      over: true,
      hint: `Remove ${fmtDur(Math.ceil(secs - TRAIN_MAX_SECONDS))}: a training upload holds ${fmtDur(TRAIN_MAX_SECONDS)} at most`,
    };
  }
  return {
    met: secs >= t.min,
    bar: Math.min(1, secs / t.min),
    label,
    hint: secs >= t.min ? "Enough to train" : `Add ${fmtDur(Math.ceil(t.min - secs))} more`,
  };
}

function trainReady() {
  const tr = state.train;
  return trainStatus().met && tr.consent && (tr.type === "artist" || !!tr.name.trim());
}

function renderTrainView() {
  return h(
    "div",
    { class: "tp" },
    h("div", { class: "tp-bar" }, panelBackButton("kindra-back", "All Kindra")),
    h(
      "div",
      { class: "tp-title" },
      h("h2", { class: "tp-name", text: "Train your own Kindra" }),
      h("p", {
        class: "tp-desc",
        text: "Use recordings you made, or capture them straight from your DAW. Your Kindra stays private unless you share it.",
      }),
    ),
    h(
      "div",
      { class: "tp-cols" },
      h("div", { class: "tp-in", id: "trainIn" }, renderTrainIn(), h("div", { id: "trainGo" }, renderTrainGo())),
      h("div", { class: "tp-out", id: "trainTips" }, renderTrainTips()),
    ),
  );
}

function renderTrainIn() {
  const tr = state.train;
  const artist = tr.type === "artist";
  const st = trainStatus();
  const capturing = tr.captureInto && state.capture.state !== "idle";
  const track = (state.ctx.track && state.ctx.track.name) || "this track";
  const recs = tr.recs.map(getA).filter(Boolean);
  return [
    h(
      "div",
      { class: "field" },
      fieldHead("1. What are you training?"),
      h(
        "div",
        { class: "train-types", role: "radiogroup" },
        Object.entries(TRAIN_TYPES).map(([k, t]) =>
          h(
            "button",
            {
              type: "button",
              class: "train-type",
              role: "radio",
              "aria-checked": String(tr.type === k),
              dataset: { act: "train-type", type: k },
            },
            h("span", { class: "tile tile--sm", dataset: { hue: t.hue } }, ic(t.icon)),
            h(
              "span",
              { class: "slot-text" },
              h("span", { class: "slot-name", text: t.label }),
              h("span", { class: "slot-meta", text: t.need }),
            ),
          ),
        ),
      ),
    ),
    h(
      "div",
      { class: "field" },
      fieldHead(artist ? "2. Add songs" : "2. Add recordings"),
      h(
        "div",
        { class: "train-drop", dataset: { drop: "train" } },
        recs.length
          ? recs.map((a) =>
              h(
                "div",
                { class: "train-rec" },
                h(
                  "span",
                  { class: "tile tile--sm", dataset: { hue: a.hue || "graphite" } },
                  ic(a.icon || "audio-lines"),
                ),
                h(
                  "span",
                  { class: "slot-text" },
                  h("span", { class: "slot-name", text: a.name || fileName(a) }),
                  h("span", {
                    class: "slot-meta",
                    text: a.source === "library" ? [a.src, a.when].filter(Boolean).join(" · ") : sessionMeta(a),
                  }),
                ),
                h("span", { class: "slot-meta", text: fmtDur(recSeconds(a)) }),
                h(
                  "button",
                  {
                    type: "button",
                    class: "icon-btn",
                    dataset: { act: "train-remove", id: a.id },
                    "aria-label": `Remove ${a.name || "recording"}`,
                  },
                  ic("x"),
                ),
              ),
            )
          : [
              h("span", { class: "slot-name", text: artist ? "Drop finished songs here" : "Drop recordings here" }),
              h("span", { class: "slot-meta", text: "From your session, your DAW, your library or your computer" }),
            ],
      ),
      h(
        "div",
        { class: ["train-req", st.met && "is-met", st.over && "is-over-cap"] },
        progressBar(st.bar),
        h(
          "span",
          { class: "train-req-line" },
          h("span", { class: "field-label", text: st.label }),
          h("span", { class: "field-note", text: st.hint }),
        ),
      ),
      h(
        "div",
        { class: "opt-row" },
        artist
          ? null
          : h(
              "button",
              { type: "button", class: "btn btn--small", disabled: capturing, dataset: { act: "train-capture" } },
              ic("mic"),
              h("span", { text: capturing ? "Capturing from your DAW…" : `Capture from ${track}` }),
            ),
        h(
          "button",
          { type: "button", class: "btn btn--small", dataset: { act: "train-add" } },
          ic("library"),
          h("span", { text: "From library or files" }),
        ),
      ),
    ),
    h(
      "div",
      { class: "field" },
      fieldHead(artist ? "3. Consent" : "3. Name and consent"),
      artist
        ? h("p", {
            class: "field-note",
            text: "These songs are added to your Artist Kindra, the one artist style each account trains. More songs make it better.",
          })
        : h("input", {
            id: "trainName",
            class: "input",
            type: "text",
            maxlength: 40,
            placeholder: "Name your Kindra",
            value: tr.name,
            "aria-label": "Name your Kindra",
          }),
      h(
        "label",
        { class: "train-consent" },
        trainCheck(tr.consent),
        h("span", {
          text: "These are my recordings, or I have permission from the person on them to train this Kindra.",
        }),
      ),
      artist
        ? null
        : h(
            "div",
            { class: "opt-row" },
            h("span", { class: "field-label", text: "Who can use it" }),
            h(
              "div",
              { class: "seg seg--small" },
              [
                ["me", "Only me"],
                ["team", "My team"],
              ].map(([v, label]) =>
                h("button", {
                  type: "button",
                  class: "seg-btn",
                  "aria-pressed": String(tr.share === v),
                  dataset: { act: "train-share", v },
                  text: label,
                }),
              ),
            ),
          ),
    ),
  ];
}

function trainCheck(on) {
  const box = h("input", { type: "checkbox", id: "trainConsent", dataset: { act: "train-consent" } });
  box.checked = !!on;
  return box;
}

function renderTrainGo() {
  const tr = state.train;
  const st = trainStatus();
  const t = TRAIN_TYPES[tr.type];
  let note;
  if (!st.met) note = st.hint;
  else if (tr.type !== "artist" && !tr.name.trim()) note = "Give your Kindra a name";
  else if (!tr.consent) note = "Confirm you have consent to train on these recordings";
  else
    note =
      t.minutes > 1
        ? `Takes about ${t.minutes} min in the cloud. Keep working; we’ll let you know.`
        : "Ready in about a minute.";
  return h(
    "div",
    { class: "tp-go" },
    h("button", {
      type: "button",
      class: "btn btn--primary tp-run",
      disabled: !trainReady(),
      dataset: { act: "train-start" },
      text: "Start training",
    }),
    h("p", { class: "field-note", id: "trainNote", text: note }),
  );
}

function renderTrainTips() {
  const t = TRAIN_TYPES[state.train.type];
  const time = t.minutes > 1 ? ` and takes about ${t.minutes} minutes` : " and is ready in about a minute";
  const list = (items) =>
    h(
      "ul",
      { class: "train-tips" },
      items.map((x) => h("li", { text: x })),
    );
  return [
    h("h3", { class: "tool-cat-title", text: `What makes a good ${t.label.toLowerCase()} Kindra` }),
    list(t.tips),
    h("h3", { class: "tool-cat-title", text: "Where you can use it" }),
    list(KINDRA_USES),
    h("h3", { class: "tool-cat-title", text: "What happens next" }),
    h("p", {
      class: "field-note",
      text: `Training runs in the cloud${time}. It appears in Your Kindra here, on the web and in the apps as soon as it’s done.`,
    }),
  ];
}

function redrawTrain(all) {
  if (state.tab !== "kindra" || state.kindraView !== "train") return;
  const go = document.getElementById("trainGo");
  if (!all && go) {
    fill(go, renderTrainGo());
    return;
  }
  renderKindra();
}
