/* --- Starting a training --- */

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
  toast(
    ["Capture armed for ", bySeconds ? `${want} s` : barsLabel(bars), ". Press play in your DAW and perform."],
    "mic",
  );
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
    const r = url
      ? await OQHost.assets
          .prepare({
            assetId: `${a.id}-train`,
            url,
            name: String(a.name || "").replace(/\.[A-Za-z0-9]{2,4}$/, ""),
            kind: "audio",
            format: "WAV",
            sourceExt:
              a.ext ||
              String(a.mime || "")
                .split(";")[0]
                .split("/")[1] ||
              "",
            sessionName: state.sessionName || "Orquilo",
            conform: { factor: 1, semitones: 0 },
          })
          .catch(() => null)
      : null;
    if (!r || !r.path)
      throw new Error("Couldn’t download these recordings. Try again, or add files from your computer.");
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
    id: newId("kindra"),
    kindraType: t.model,
    name,
    desc: "Training…",
    hue: t.hue,
    inst: t.family,
    icon: t.icon,
    mine: true,
    share: type === "artist" ? "me" : tr.share,
    tags: [tr.share === "team" && type !== "artist" ? "Your team" : "Only you"],
    localTraining: true,
    training: { p: 0, cur: 0, total: 0, status: "", started: nowTime(), stale: false },
  });
  state.kindraMine = [m.id, ...state.kindraMine.filter((id) => id !== m.id)];
  state.train = { type, recs: [], name: "", consent: false, share: "me", captureInto: false };
  state.kindraView = null;
  if (state.tab === "kindra") renderKindra();
  toast(`Training “${name}”. Keep working; we’ll let you know.`, "kindra");
  try {
    if (type === "clone") {
      const id = await fileIdOf(recs[0]);
      const out = await runOp(
        { operation: "vocal_clone", version: "v7" },
        {
          "audio|sample|reference": id,
          "name|voice_name": name,
          description: "Made in the Orquilo plugin",
          rights_confirmed: true,
          "consent|consent_confirmed": true,
        },
      );
      const meta = outputMeta(out);
      Object.assign(m, {
        cloneId: String(meta.oq_voice_id || meta.vocal_id || meta.voice_id || ""),
        desc: "Instant voice clone",
        training: null,
        localTraining: false,
        icon: "zap",
      });
      toast(readyLine(name, "voice"), "kindra");
    } else if (type === "artist") {
      const ids = [];
      for (const a of recs) ids.push(await fileIdOf(a));
      const out = await runOp(
        { operation: "train_artist_kindra" },
        { "file_ids|songs|audio_files|tracks": ids, rights_confirmed: true, sensitivity: 5 },
      );
      const kid = outputMeta(out).kindra_id || out.kindra_id;
      const known = kid ? getA(`kindra-a-${kid}`) : null;
      if (known && known.mine && state.kindraMine.includes(known.id)) {
        ASSETS.delete(m.id);
        state.kindraMine = [known.id, ...state.kindraMine.filter((id) => id !== m.id && id !== known.id)];
        known.training = { p: 0, cur: 0, total: 0, status: "updating", started: nowTime(), stale: false };
        known.desc = "Artist style · updating";
        toast(
          `Added ${ids.length} song${ids.length > 1 ? "s" : ""} to your Artist Kindra “${known.name}”. Keep working; we’ll let you know.`,
          "kindra",
        );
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
      if (!built || !built.path)
        throw new Error((built && built.error) || "Couldn’t build the training dataset from these recordings");
      const projectId = await ensureProject();
      const item = await OQ.library.upload(String(built.path), {
        projectId,
        tags: ["orquilo-plugin", "training-dataset"],
        metadataJson: { library_hidden: true, training_dataset: true, model_name: name },
      });
      if (!item || !item.blobHash) throw new Error("That didn’t work");
      const url = httpsUrl(await OQ.library.mintUrl(item.blobHash, "", "", 86400));
      if (!url) throw new Error("That didn’t work");
      await runOp(
        { operation: "train_voice" },
        {
          dataset_url: url,
          "model_name|name": name,
          rights_confirmed: true,
          visibility: "private",
          kind: type === "instrument" ? "instrument" : "voice",
        },
      );
      m.modelName = name;
      m.desc = `${type === "instrument" ? "Instrument" : "Voice"} model · training`;
    }
    if (m.training) watchTraining(name);
    reloadKindraIn(KINDRA_AFTER_TRAINING_MS);
  } catch (e) {
    const sentence = errorSentence(e);
    Object.assign(m, { training: null, failed: true, localTraining: false, desc: `Training failed: ${sentence}` });
    toast(`Training failed: ${sentence}`, "circle-alert");
  }
  if (state.tab === "kindra") renderKindra();
}
