/* --- Try-on runs --- */

// The core style an artist style generates from, found once per model.
async function kindraCoreStyle(m) {
  if (kindraStyles.has(m.id)) return kindraStyles.get(m.id);
  const body = await OQ.catalog.kindraModels(m.kindraId);
  const lists = isPlainObject(body) ? body.playlists || (isPlainObject(body.data) && body.data.playlists) : null;
  const first = Array.isArray(lists) ? lists.find((p) => isPlainObject(p) && p.playlist_id) : null;
  if (!first) throw new Error(`${m.name} has no styles to generate from yet. Try again once it finishes training.`);
  kindraStyles.set(m.id, first.playlist_id);
  return first.playlist_id;
}

// The audio of a MIDI file played as a plain tone, as a local asset.
async function renderedMidi(input) {
  const path = input.path || (await ensurePrepared(input).catch(() => null));
  if (!path) throw new Error("Couldn’t download this MIDI file");
  const answer = await OQHost.files.renderMidiTone({ path, bpm: tempoKnown() ? state.ctx.tempo : 120 });
  if (!answer || !answer.item) throw new Error((answer && answer.error) || "Couldn’t render this MIDI file");
  return localAsset({ ...answer.item, source: "file" });
}

async function runKindra(m) {
  if (!m || m.training || (state.kindraRuns[m.id] || {}).state === "running") return;
  const mode = kindraModeOf(m);
  const want = KINDRA_MODE_IN[mode];
  const opts = kindraOpts(m.id);
  const key = `${m.id}:${mode}`;
  const takes = Math.max(1, Math.min(3, Number(opts.takes) || 1));
  const context = opts.ctx ? ctxPrompt() : "";
  const input = want === "audio" || want === "midi" ? kindraInputOf(m, mode) : null;
  const text = String(state.kindraPrompt[key] || "").trim();
  if ((want === "audio" || want === "midi") && !input) {
    toast(`Add ${want === "midi" ? "MIDI" : "audio"} first — drop it on the slot`, "circle-alert");
    return;
  }
  if (want === "text" && !text) {
    toast(mode === "sing" ? "Add the lyrics to sing" : "Describe the song first", "circle-alert");
    return;
  }
  if (mode === "swap" && m.cloneId) {
    toast("Instant clones can sing lyrics, but can’t swap a vocal", "circle-alert");
    return;
  }
  const run = { state: "running", p: 2, step: "Sending input" };
  state.kindraRuns[m.id] = run;
  redrawKindraRun(m.id);
  const onProgress = (pct, step) => {
    raiseProgress(run, pct, step);
    redrawKindraRun(m.id);
  };
  const base = baseNameOf(input) || m.name;
  const outputs = [];
  const times = async (n, fn) => {
    for (let i = 0; i < n; i++) outputs.push(await fn());
  };
  let label = `With ${m.name}`;
  let name = base;
  try {
    if (mode === "swap") {
      const id = await fileIdOf(input);
      name = `${base} — as ${m.name}`;
      label = `As ${m.name}`;
      await times(takes, () =>
        runOp(
          { operation: "voice_swap" },
          {
            "audio|song|input_audio": id,
            "voice|model|voice_name": m.modelName,
            "pitch|pitch_shift|transpose": Number(opts.pitch) || 0,
            output_format: "wav",
          },
          { onProgress, label: m.name },
        ),
      );
    } else if (mode === "sing") {
      name = `${m.name} — sung`;
      const args = { "lyrics|text": text, "prompt|style|description": context, "versions|num_versions": takes };
      if (m.cloneId) args.vocal_id = m.cloneId;
      const sung = await runOp({ operation: "generate_singing", version: "v7" }, args, { onProgress, label: m.name });
      if (m.cloneId) outputs.push(sung);
      else await swapEach(sung, m, outputs, onProgress);
    } else if (mode === "melody" || mode === "midi") {
      let source = input;
      if (mode === "midi") {
        onProgress(NaN, "Rendering MIDI");
        source = await renderedMidi(input);
      }
      const id = await fileIdOf(source);
      name = `${base} — on ${m.name}`;
      label = `On ${m.name}`;
      await times(takes, () =>
        runOp(
          { operation: "voice_to_instrument" },
          { "audio|song|input_audio": id, "instrument|model|instrument_name": m.modelName },
          { onProgress, label: m.name },
        ),
      );
    } else if (mode === "loops") {
      name = `${m.name} loop`;
      const d = Math.min(300, Math.round(secondsForBars(4) + 4));
      const made = await runOp(
        { operation: "generate_music", version: "v7" },
        {
          "prompt|description": `solo ${m.name}, ${m.name} loop`,
          "duration_seconds|duration": d,
          "versions|num_versions": takes,
        },
        { onProgress, label: m.name },
      );
      await playEach(made, m, outputs, onProgress);
    } else if (mode === "write") {
      name = `${m.name} style idea`;
      const style = await kindraCoreStyle(m);
      outputs.push(
        await runOp(
          { operation: "kindra_generate" },
          {
            kindra_id: m.kindraId,
            generation_style: "song",
            kindra_type: "core",
            core_style_id: style,
            prompt: [text, context].filter(Boolean).join(", ").slice(0, 500),
            duration: 180,
          },
          { onProgress, label: m.name },
        ),
      );
    } else if (mode === "restyle") {
      const dur = Number(input.dur);
      if (dur > 0 && (dur < 10 || dur > 350)) throw new Error("Restyle takes a clip between 10 seconds and 5:50");
      const id = await fileIdOf(input);
      name = `${base} — ${m.name} style`;
      await times(1, () =>
        runOp(
          { operation: "remix_song", version: "v7" },
          {
            "song|audio|reference": id,
            "prompt|description|style": [m.desc, (m.tags || []).join(", "), context].filter(Boolean).join(", "),
          },
          { onProgress, label: m.name },
        ),
      );
    }
    const made = outputs.map((o) => blocksFromOutput(o, { base: name, label }));
    const audio = made.flatMap((r) => r.assets.filter((a) => a.kind === "audio"));
    for (const a of audio) ensurePrepared(a).catch(() => {});
    const blocks = audio.length
      ? [{ type: "audio", label, ids: audio.map((a) => a.id) }]
      : made.flatMap((r) => r.blocks);
    state.kindraRuns[m.id] = { state: "done", blocks };
    toast(`${m.name} finished`, "circle-check");
  } catch (e) {
    state.kindraRuns[m.id] = {
      state: "done",
      blocks: [{ type: "text", label: "Couldn’t finish", body: errorSentence(e) }],
    };
  }
  redrawKindraRun(m.id);
}

// Every audio file of a run sung again by a trained voice.
async function swapEach(out, m, outputs, onProgress) {
  for (const a of blocksFromOutput(out, { base: m.name }).assets.filter((x) => x.kind === "audio")) {
    const id = await fileIdOf(a);
    outputs.push(
      await runOp(
        { operation: "voice_swap" },
        { "audio|song|input_audio": id, "voice|model|voice_name": m.modelName },
        { onProgress, label: m.name },
      ),
    );
  }
}

// Every audio file of a run played again by an instrument model.
async function playEach(out, m, outputs, onProgress) {
  for (const a of blocksFromOutput(out, { base: m.name }).assets.filter((x) => x.kind === "audio")) {
    const id = await fileIdOf(a);
    outputs.push(
      await runOp(
        { operation: "voice_to_instrument" },
        { "audio|song|input_audio": id, "instrument|model|instrument_name": m.modelName },
        { onProgress, label: m.name },
      ),
    );
  }
}
