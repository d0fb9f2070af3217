/* --- The list --- */

function keyCell(a) {
  const k = shownKey(a);
  if (!k) return h("span", { class: "cell cell--key", text: "—" });
  return h(
    "span",
    {
      class: ["cell", "cell--key", k.moved && "is-moved"],
      title: k.moved ? `Re-pitched from ${keyLabel(a.key)} to match your session` : null,
    },
    h("span", { text: keyLabel(k) }),
    k.moved ? ic("arrow-up-down") : null,
  );
}

function tempoCell(a) {
  const b = shownBpm(a);
  if (!b) return h("span", { class: "cell cell--tempo", text: "—" });
  return h(
    "span",
    {
      class: ["cell", "cell--tempo", b.moved && "is-moved"],
      title: b.moved ? `Stretched from ${fmtTempo(a.bpm)} BPM to match your DAW` : null,
    },
    // The unit is drawn in small capitals, as "BPM" reads everywhere else.
    h("span", { text: `${fmtTempo(b.bpm)} ` }, h("span", { class: "cell-unit", text: "bpm" })),
    b.moved ? ic("arrow-left-right") : null,
  );
}

function heart(a) {
  const on = state.liked.has(a.id);
  return h(
    "button",
    {
      type: "button",
      class: ["icon-btn", "heart", on && "is-on"],
      dataset: { act: "like", id: a.id },
      "aria-pressed": String(on),
      "aria-label": "Save to library",
      title: "Save to library",
    },
    ic("heart"),
  );
}

function soundRow(a) {
  if (a.skeleton) {
    return h(
      "div",
      { class: "sound-row is-skeleton", role: "listitem", "aria-label": "Making a sound", dataset: { id: a.id } },
      h("span", { class: "skel skel--tile" }),
      h("span", { class: "skel" }),
      h("span", { class: "skel skel--wave" }),
    );
  }
  if (a.failed) {
    return h(
      "div",
      { class: "sound-row is-failed", role: "listitem", dataset: { id: a.id } },
      h("span", { class: "tile", dataset: { hue: "crimson" } }, ic("circle-alert")),
      h(
        "span",
        { class: "res-main" },
        h("span", { class: "res-name", text: "Couldn’t make this one" }),
        h("span", { class: "res-meta", text: a.errorMsg || "" }),
      ),
      h(
        "button",
        { type: "button", class: "btn btn--small", dataset: { act: "sound-retry", id: a.id } },
        ic("refresh-cw"),
        h("span", { text: "Retry" }),
      ),
    );
  }
  return h(
    "div",
    {
      class: [
        "sound-row",
        state.sel === a.id && "is-selected",
        state.playingId === a.id && "is-playing",
        dragPreparing([a.id]) && "is-preparing",
      ],
      role: "listitem",
      dataset: { act: "row", id: a.id, drag: "1" },
    },
    h("span", { class: "grip", "aria-hidden": "true" }, ic("grip-vertical")),
    playButton(a),
    tileHTML(a),
    h(
      "span",
      { class: "res-main" },
      h(
        "span",
        { class: "res-name" },
        h("span", { text: a.name || fileName(a) }),
        a.isNew ? h("span", { class: "badge-new", text: "NEW" }) : null,
      ),
      h("span", { class: "res-meta", text: rowTags(a) }),
    ),
    a.kind === "midi" ? rollHTML(a) : waveHTML(a, 64),
    keyCell(a),
    tempoCell(a),
    h("span", { class: "cell cell--len", text: lenLabel(a) }),
    heart(a),
    h(
      "button",
      {
        type: "button",
        class: "icon-btn",
        dataset: { act: "ai-menu", id: a.id },
        "aria-haspopup": "menu",
        "aria-label": `AI actions for ${a.name || fileName(a)}`,
      },
      ic("sparkles"),
    ),
  );
}

function emptySounds() {
  const q = state.query.trim();
  const key = state.key;
  const tempo = tempoKnown() ? fmtTempo(state.ctx.tempo) : null;
  if (q) {
    return h(
      "div",
      { class: "sound-empty" },
      h("h3", { text: "Nothing matches yet" }),
      h("p", {
        text: `Press Enter to generate “${q}”${key ? ` in ${keyLabel(key)}` : ""}${tempo ? ` at ${tempo} BPM` : ""}.`,
      }),
    );
  }
  const audio = state.session.map(getA).find((a) => a && a.kind === "audio");
  const chips = [
    `Dusty Rhodes chords${key ? ` in ${keyLabel(key, true)}` : ""}`,
    `Half-time drums${tempo ? ` at ${tempo} BPM` : ""}`,
    audio ? `Sub bass that follows ${beforeDash(audio.name)}` : "Warm sub bass line",
  ];
  return h(
    "div",
    { class: "sound-empty" },
    h("h3", { text: "Describe a sound to make the first ones" }),
    h("p", {
      text: `Every sound is made for this session${key ? `, in ${keyLabel(key, true)}` : ""}${tempo ? ` at ${tempo} BPM` : ""}.`,
    }),
    h(
      "div",
      { class: "chips" },
      chips.map((c) =>
        h("button", { type: "button", class: "chip", dataset: { act: "sound-suggest", text: c }, text: c }),
      ),
    ),
  );
}

function renderSoundsList() {
  const q = state.query.trim();
  const title = document.getElementById("soundsTitle");
  if (title) title.textContent = q ? `Results for “${q}”` : "Fresh for your session";
  const made = state.sounds.filter((id) => getA(id) && !getA(id).skeleton && !getA(id).failed).length;
  const count = document.getElementById("soundsCount");
  if (count) count.textContent = plural(made, "sound", "sounds");
  // "More" needs some already made; before that the empty state asks for the first ones.
  const more = document.getElementById("genMore");
  if (more) more.hidden = made === 0;
  const sort = document.getElementById("sortChip");
  if (sort && sort.lastChild) sort.lastChild.textContent = state.sort;
  const box = document.getElementById("soundsList");
  if (!box) return;
  const list = sortedSounds();
  // The rows hold buttons of their own, so the list is a list of items (a
  // list box's options may not); the empty state is a plain group.
  box.setAttribute("role", list.length ? "list" : "group");
  fill(box, list.length ? list.map(soundRow) : emptySounds());
}
