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
    return { met: n >= t.min, bar: Math.min(1, n / t.min), label: `${n} of ${t.min} songs`,
      hint: n >= t.min ? "Enough to train" : `Add ${more} more song${more > 1 ? "s" : ""}` };
  }
  const secs = recs.reduce((sum, a) => sum + recSeconds(a), 0);
  if (tr.type === "clone") {
    let hint = "Enough to train";
    if (secs < t.min) hint = `Add ${Math.ceil(t.min - secs)} s more`;
    else if (secs > t.max) hint = "We’ll use the best 30 seconds";
    return { met: secs >= t.min, bar: Math.min(1, secs / t.max), label: `${fmtDur(secs)} recorded · needs 0:15–0:30`, hint };
  }
  const label = `${fmtDur(secs)} of ${fmtDur(t.min)} · at most ${fmtDur(TRAIN_MAX_SECONDS)}`;
  if (secs > TRAIN_MAX_SECONDS) {
    return { met: false, bar: 1, label, over: true,
      hint: `Remove ${fmtDur(Math.ceil(secs - TRAIN_MAX_SECONDS))}: a training upload holds ${fmtDur(TRAIN_MAX_SECONDS)} at most` };
  }
  return { met: secs >= t.min, bar: Math.min(1, secs / t.min), label,
    hint: secs >= t.min ? "Enough to train" : `Add ${fmtDur(Math.ceil(t.min - secs))} more` };
}

function trainReady() {
  const tr = state.train;
  return trainStatus().met && tr.consent && (tr.type === "artist" || !!tr.name.trim());
}

function renderTrainView() {
  return h("div", { class: "tp" },
    h("div", { class: "tp-bar" },
      h("button", { type: "button", class: "btn btn--small btn--ghost", dataset: { act: "kindra-back" } }, ic("chevron-left"),
        h("span", { text: "All Kindra" }))),
    h("div", { class: "tp-title" },
      h("h2", { class: "tp-name", text: "Train your own Kindra" }),
      h("p", { class: "tp-desc", text: "Use recordings you made, or capture them straight from your DAW. Your Kindra stays private unless you share it." })),
    h("div", { class: "tp-cols" },
      h("div", { class: "tp-in", id: "trainIn" }, renderTrainIn(), h("div", { id: "trainGo" }, renderTrainGo())),
      h("div", { class: "tp-out", id: "trainTips" }, renderTrainTips())));
}

function renderTrainIn() {
  const tr = state.train;
  const artist = tr.type === "artist";
  const st = trainStatus();
  const capturing = tr.captureInto && state.capture.state !== "idle";
  const track = (state.ctx.track && state.ctx.track.name) || "this track";
  const recs = tr.recs.map(getA).filter(Boolean);
  return [
    h("div", { class: "field" }, fieldHead("1. What are you training?"),
      h("div", { class: "train-types", role: "radiogroup" }, Object.entries(TRAIN_TYPES).map(([k, t]) => h("button", {
        type: "button", class: "train-type", role: "radio", "aria-checked": String(tr.type === k), dataset: { act: "train-type", type: k },
      }, h("span", { class: "tile tile--sm", dataset: { hue: t.hue } }, ic(t.icon)),
      h("span", { class: "slot-text" }, h("span", { class: "slot-name", text: t.label }), h("span", { class: "slot-meta", text: t.need })))))),
    h("div", { class: "field" }, fieldHead(artist ? "2. Add songs" : "2. Add recordings"),
      h("div", { class: "train-drop", dataset: { drop: "train" } }, recs.length ? recs.map((a) => h("div", { class: "train-rec" },
        h("span", { class: "tile tile--sm", dataset: { hue: a.hue || "graphite" } }, ic(a.icon || "audio-lines")),
        h("span", { class: "slot-text" }, h("span", { class: "slot-name", text: a.name || fileName(a) }),
          h("span", { class: "slot-meta", text: a.source === "library" ? [a.src, a.when].filter(Boolean).join(" · ") : sessionMeta(a) })),
        h("span", { class: "slot-meta", text: fmtDur(recSeconds(a)) }),
        h("button", { type: "button", class: "icon-btn", dataset: { act: "train-remove", id: a.id }, "aria-label": `Remove ${a.name || "recording"}` },
          ic("x")))) : [
        h("span", { class: "slot-name", text: artist ? "Drop finished songs here" : "Drop recordings here" }),
        h("span", { class: "slot-meta", text: "From your session, your DAW, your library or your computer" })]),
      h("div", { class: ["train-req", st.met && "is-met", st.over && "is-over-cap"] }, progressBar(st.bar),
        h("span", { class: "train-req-line" }, h("span", { class: "field-label", text: st.label }), h("span", { class: "field-note", text: st.hint }))),
      h("div", { class: "opt-row" },
        artist ? null : h("button", { type: "button", class: "btn btn--small", disabled: capturing, dataset: { act: "train-capture" } }, ic("mic"),
          h("span", { text: capturing ? "Capturing from your DAW…" : `Capture from ${track}` })),
        h("button", { type: "button", class: "btn btn--small", dataset: { act: "train-add" } }, ic("library"),
          h("span", { text: "From library or files" })))),
    h("div", { class: "field" }, fieldHead(artist ? "3. Consent" : "3. Name and consent"),
      artist ? h("p", { class: "field-note", text: "These songs are added to your Artist Kindra, the one artist style each account trains. More songs make it better." })
        : h("input", { id: "trainName", class: "input", type: "text", maxlength: 40, placeholder: "Name your Kindra", value: tr.name,
          "aria-label": "Name your Kindra" }),
      h("label", { class: "train-consent" }, trainCheck(tr.consent),
        h("span", { text: "These are my recordings, or I have permission from the person on them to train this Kindra." })),
      artist ? null : h("div", { class: "opt-row" }, h("span", { class: "field-label", text: "Who can use it" }),
        h("div", { class: "seg seg--small" }, [["me", "Only me"], ["team", "My team"]].map(([v, label]) => h("button", {
          type: "button", class: "seg-btn", "aria-pressed": String(tr.share === v), dataset: { act: "train-share", v }, text: label,
        }))))),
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
  else note = t.minutes > 1 ? `Takes about ${t.minutes} min in the cloud. Keep working; we’ll let you know.` : "Ready in about a minute.";
  return h("div", { class: "tp-go" },
    h("button", { type: "button", class: "btn btn--primary tp-run", disabled: !trainReady(), dataset: { act: "train-start" }, text: "Start training" }),
    h("p", { class: "field-note", id: "trainNote", text: note }));
}

function renderTrainTips() {
  const t = TRAIN_TYPES[state.train.type];
  const time = t.minutes > 1 ? ` and takes about ${t.minutes} minutes` : " and is ready in about a minute";
  const list = (items) => h("ul", { class: "train-tips" }, items.map((x) => h("li", { text: x })));
  return [
    h("h3", { class: "tool-cat-title", text: `What makes a good ${t.label.toLowerCase()} Kindra` }), list(t.tips),
    h("h3", { class: "tool-cat-title", text: "Where you can use it" }), list(KINDRA_USES),
    h("h3", { class: "tool-cat-title", text: "What happens next" }),
    h("p", { class: "field-note", text: `Training runs in the cloud${time}. It appears in Your Kindra here, on the web and in the apps as soon as it’s done.` }),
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

async function trainCapture() {
  hideCoach();
  if (state.capture.state !== "idle") {
    toast("Capture is already running", "circle-alert");
    return;
  }
  const want = state.train.type === "clone" ? 20 : 30;
  const sig = Array.isArray(state.ctx.sig) ? state.ctx.sig : [4, 4];
  const bar = ((Number(sig[0]) || 4) * (4 / (Number(sig[1]) || 4)) * 60) / (Number(state.ctx.tempo) || 120);
  const bySeconds = state.capture.mode === "seconds" || !tempoKnown();
  const bars = Math.max(1, Math.min(16, Math.ceil(want / bar)));
  const track = (state.ctx.track && state.ctx.track.name) || "This track";
  let r;
  try {
    r = await OQHost.capture.start({ ...(bySeconds ? { seconds: want } : { bars }), name: `${track} — training take` });
  } catch (e) {
    r = { ok: false, error: reportError(e) };
  }
  if (!r || r.ok === false) {
    toast((r && r.error) || "That didn’t work", "circle-alert");
    return;
  }
  state.train.captureInto = true;
  toast(["Capture armed for ", bySeconds ? `${want} s` : `${bars} bars`, ". Press play in your DAW and perform."], "mic");
  redrawTrain(true);
}

// A local file for each recording: its own path, or a library file
// downloaded as it is (never conformed to the session).
async function trainPaths(recs) {
  const paths = [];
  for (const a of recs) {
    if (a.path) {
      paths.push(a.path);
      continue;
    }
    const url = a.blobHash ? await mintCached(a.blobHash, "master").catch(() => "") : "";
    const r = url ? await OQHost.assets.prepare({
      assetId: `${a.id}-train`, url, name: String(a.name || "").replace(/\.[A-Za-z0-9]{2,4}$/, ""), kind: "audio", format: "WAV",
      sourceExt: a.ext || String(a.mime || "").split(";")[0].split("/")[1] || "", sessionName: state.sessionName || "Orquilo",
      conform: { factor: 1, semitones: 0 },
    }).catch(() => null) : null;
    if (!r || !r.path) throw new Error("Couldn’t download these recordings. Try again, or add files from your computer.");
    paths.push(String(r.path));
  }
  return paths;
}

const outputMeta = (out) => metadataOf(out && out.metadataJson);

async function startTraining() {
  if (!trainReady()) return;
  const tr = state.train;
  const t = TRAIN_TYPES[tr.type];
  const type = tr.type;
  const recs = tr.recs.map(getA).filter(Boolean);
  const name = type === "artist" ? "Your Artist Kindra" : tr.name.trim();
  const m = kindraModel({
    id: newId("kindra"), kindraType: t.model, name, desc: "Training…", hue: t.hue, inst: t.family, icon: t.icon, mine: true,
    share: type === "artist" ? "me" : tr.share, tags: [tr.share === "team" && type !== "artist" ? "Your team" : "Only you"],
    localTraining: true, training: { p: 0, cur: 0, total: 0, status: "", started: nowTime(), stale: false },
  });
  state.kindraMine = [m.id, ...state.kindraMine.filter((id) => id !== m.id)];
  state.train = { type, recs: [], name: "", consent: false, share: "me", captureInto: false };
  state.kindraView = null;
  if (state.tab === "kindra") renderKindra();
  toast(`Training “${name}”. Keep working; we’ll let you know.`, "kindra");
  try {
    if (type === "clone") {
      const id = await fileIdOf(recs[0]);
      const out = await runOp({ operation: "vocal_clone", version: "v7" }, {
        "audio|sample|reference": id, "name|voice_name": name, description: "Made in the Orquilo plugin", rights_confirmed: true,
        "consent|consent_confirmed": true,
      });
      const meta = outputMeta(out);
      Object.assign(m, { cloneId: String(meta.oq_voice_id || meta.vocal_id || meta.voice_id || ""), desc: "Instant voice clone",
        training: null, localTraining: false, icon: "zap" });
      toast(readyLine(name, "voice"), "kindra");
    } else if (type === "artist") {
      const ids = [];
      for (const a of recs) ids.push(await fileIdOf(a));
      const out = await runOp({ operation: "train_artist_kindra" }, { "file_ids|songs|audio_files|tracks": ids, rights_confirmed: true,
        sensitivity: 5 });
      const kid = outputMeta(out).kindra_id || out.kindra_id;
      const known = kid ? getA(`kindra-a-${kid}`) : null;
      if (known && known.mine && state.kindraMine.includes(known.id)) {
        ASSETS.delete(m.id);
        state.kindraMine = [known.id, ...state.kindraMine.filter((id) => id !== m.id && id !== known.id)];
        known.training = { p: 0, cur: 0, total: 0, status: "updating", started: nowTime(), stale: false };
        known.desc = "Artist style · updating";
        toast(`Added ${ids.length} song${ids.length > 1 ? "s" : ""} to your Artist Kindra “${known.name}”. Keep working; we’ll let you know.`, "kindra");
        watchTraining(known.name);
        reloadKindraIn(KINDRA_AFTER_TRAINING_MS);
        if (state.tab === "kindra") renderKindra();
        return;
      }
      if (kid) m.kindraId = String(kid);
      m.desc = "Artist style · training";
    } else {
      const paths = await trainPaths(recs);
      const built = await OQHost.files.buildDataset({ paths, modelName: name });
      if (!built || !built.path) throw new Error((built && built.error) || "Couldn’t build the training dataset from these recordings");
      const projectId = await ensureProject();
      const item = await OQ.library.upload(String(built.path), { projectId, tags: ["orquilo-plugin", "training-dataset"],
        metadataJson: { library_hidden: true, training_dataset: true, model_name: name } });
      if (!item || !item.blobHash) throw new Error("That didn’t work");
      const url = httpsUrl(await OQ.library.mintUrl(item.blobHash, "", "", 86400));
      if (!url) throw new Error("That didn’t work");
      await runOp({ operation: "train_voice" }, { dataset_url: url, "model_name|name": name, rights_confirmed: true, visibility: "private",
        kind: type === "instrument" ? "instrument" : "voice" });
      m.modelName = name;
      m.desc = `${type === "instrument" ? "Instrument" : "Voice"} model · training`;
    }
    if (m.training) watchTraining(name);
    reloadKindraIn(KINDRA_AFTER_TRAINING_MS);
  } catch (e) {
    const sentence = reportError(e);
    Object.assign(m, { training: null, failed: true, localTraining: false, desc: `Training failed: ${sentence}` });
    toast(`Training failed: ${sentence}`, "circle-alert");
  }
  if (state.tab === "kindra") renderKindra();
}
