/* --- Runs --- */

// The file ids of the audio a run produced, in order.
async function audioFileIds(assets) {
  const ids = [];
  for (const a of assets) if (a.kind === "audio" && !a.isStem) ids.push([a, await fileIdOf(a)]);
  return ids;
}

const outputAssets = (out, base, extra) => blocksFromOutput(out, { base, extra }).assets;

// Each audio file of `assets` through a follow-up run; its results replace them.
async function throughEach(assets, operation, args, base) {
  const out = [];
  for (const [, id] of await audioFileIds(assets))
    out.push(...outputAssets(await runOp({ operation }, args(id)), base));
  return out;
}

async function kindraSoundsRun(m, prompt, count, d) {
  const takes = Math.min(SOUND_TAKES_MAX, count);
  const name = m.name || "Kindra";
  if (m.kindraType === "artist") {
    const style = await kindraCoreStyle(m);
    const out = await runOp(
      { operation: "kindra_generate" },
      {
        kindra_id: m.kindraId || m.id,
        generation_style: "instrumental",
        kindra_type: "core",
        core_style_id: style,
        style_of_music: prompt.slice(0, STYLE_PROMPT_MAX),
        duration: Math.round(d),
      },
    );
    return outputAssets(out, `${name} idea`);
  }
  if (m.kindraType === "instrument") {
    const made = outputAssets(
      await runOp(
        { operation: "generate_music", version: "v7" },
        {
          "prompt|description": `solo ${name}, ${prompt}`,
          "duration_seconds|duration": d,
          "versions|num_versions": takes,
        },
      ),
      `${name} loop`,
    );
    return throughEach(
      made,
      "voice_to_instrument",
      (id) => ({ "audio|song|input_audio": id, "instrument|model|instrument_name": m.modelName || name }),
      `${name} loop`,
    );
  }
  const lyrics = prompt.split(",")[0].trim();
  const sung = outputAssets(
    await runOp(
      { operation: "generate_singing", version: "v7" },
      {
        "lyrics|text|prompt": lyrics,
        "prompt|style|description": ctxPrompt(),
        vocal_id: m.cloneId || undefined,
      },
    ),
    `${name} phrase`,
  );
  if (m.cloneId) return sung;
  return throughEach(
    sung,
    "voice_swap",
    (id) => ({ "audio|song|input_audio": id, "voice|model|voice_name": m.modelName || name }),
    `${name} phrase`,
  );
}

// One request of up to three takes; resolves the assets it made, of the
// kinds the run's type counts.
async function makeSoundsRun({ type, prompt, count, bars, model, inst, ref, extend }) {
  const takes = Math.min(SOUND_TAKES_MAX, count);
  const d = Math.min(SOUND_SECONDS_MAX, Math.round(secondsForBars(bars) + 4));
  const base = titleCase(prompt.split(",")[0]);
  const TAKES = "versions|num_versions|n|count";
  if (extend) {
    const id = await fileIdOf(extend);
    return outputAssets(
      await runOp(
        { operation: "extend_music", version: "v5" },
        {
          "audio|song|source": id,
          "extend_seconds|seconds|duration": Math.min(EXTEND_SECONDS_MAX, Math.round(secondsForBars(bars))),
          side: "tail",
        },
      ),
      `${extend.name} — extended`,
    );
  }
  if (ref) {
    const id = await fileIdOf(ref);
    return outputAssets(
      await runOp(
        { operation: "similar_music", version: "v7" },
        { "reference|audio|song|music": id, "prompt|description": prompt, [TAKES]: takes },
      ),
      `Like ${beforeDash(ref.name)}`,
    );
  }
  if (model) return kindraSoundsRun(model, prompt, count, d);
  if (type === "one-shot") {
    if (!NOT_MELODIC.has(inst)) {
      return outputAssets(
        await runOp(
          { operation: "generate_music", version: "v7" },
          {
            "prompt|description": `${prompt}, single hit, one-shot`,
            "duration_seconds|duration": ONE_SHOT_SECONDS,
            [TAKES]: takes,
          },
        ),
        base,
      );
    }
    return outputAssets(
      await runOp(
        { operation: "sfx_gen", version: "v5" },
        {
          "prompt|description|text": prompt,
          "duration_seconds|duration": ONE_SHOT_SECONDS,
          "num_outputs|versions|n": takes,
        },
      ),
      base,
    );
  }
  const made = outputAssets(
    await runOp(
      { operation: "generate_music", version: "v7" },
      { "prompt|description": prompt, "duration_seconds|duration": d, [TAKES]: takes },
    ),
    base,
  );
  if (type === "midi") {
    const out = [];
    for (const [a, id] of await audioFileIds(made)) {
      const res = await runOp(
        { operation: "convert", model: /audio-to-midi/ },
        {
          "media_url|audio|song": `<@file:${id}>`,
          bpm: tempoKnown() ? Number(state.ctx.tempo) : 120,
          duration_seconds: a.dur || d,
        },
      );
      out.push(...outputAssets(res, base).filter((x) => x.kind === "midi"));
    }
    return out;
  }
  if (type === "stems") {
    const first = (await audioFileIds(made))[0];
    if (!first) return [];
    return outputAssets(
      await runOp({ operation: "separate_stems", version: "v5" }, { "audio|song": first[1], output_format: "wav" }),
      base,
    ).filter((x) => x.isStem);
  }
  return made;
}

function placeholder() {
  return addAsset({ id: newId("sk"), kind: "audio", skeleton: true, name: "" });
}

function insertSounds(ids, after) {
  const at = after ? state.sounds.indexOf(after) : -1;
  if (at >= 0) state.sounds.splice(at + 1, 0, ...ids);
  else state.sounds.unshift(...ids);
}

// Brings the new rows into view, 60 px of what is above them with them;
// rows already in view stay where they are, and so does the search field.
function scrollToSounds(ids) {
  const view = document.getElementById("viewSounds");
  const rows = $$("#soundsList [data-id]").filter((x) => ids.includes(x.dataset.id));
  if (!view || !rows.length) return;
  const top = rows[0].offsetTop;
  const bottom = rows[rows.length - 1].offsetTop + rows[rows.length - 1].offsetHeight;
  if (top >= view.scrollTop && bottom <= view.scrollTop + view.clientHeight) return;
  view.scrollTop = Math.max(0, top - SCROLL_MARGIN_PX);
}

function soundFields(a, { type, inst, genre, mood, query, bars, model }) {
  const oneShot = type === "one-shot";
  Object.assign(a, {
    genre: genre || (model ? `${model.name} Kindra` : a.genre),
    mood: mood || a.mood,
    isNew: true,
    fresh: true,
    forQuery: !!query,
    type: oneShot ? "one-shot" : a.kind === "midi" ? "midi" : a.isStem ? "stem" : "loop",
    genRoot: state.key ? state.key.root : undefined,
  });
  if (!a.isStem) a.inst = inst;
  if (oneShot) delete a.bars;
  else a.bars = a.bars || bars;
  if (!a.key && state.key && !oneShot) a.key = { ...state.key };
  if (!a.bpm && tempoKnown()) a.bpm = Number(state.ctx.tempo);
  decorate(a);
}

async function generateSounds(n = 4, query = "", opts = {}) {
  const o = opts || {};
  const text = String(query || "").trim();
  const type = o.type || (state.soundsType === "all" ? "loop" : state.soundsType);
  const inst = o.inst || state.filters.inst || guessSoundInst(text);
  const genre = state.filters.genre || o.genre || null;
  const mood = state.filters.mood || null;
  const fam = INSTR[inst];
  const prompt = [text || "a fresh idea", fam && fam.label, genre, mood, ctxPrompt()].filter(Boolean).join(", ");
  const bars = o.bars || 8;
  const model = o.ref || o.extend ? null : soundModel();
  const holders = Array.from({ length: Math.max(1, n) }, placeholder).map((a) => a.id);
  insertSounds(holders, o.after);
  renderSoundsList();
  scrollToSounds(holders);
  const first = n > 2 ? Math.ceil(n / 2) : n;
  const runs = n > 2 ? [holders.slice(0, first), holders.slice(first)] : [holders];
  const fields = { type, inst, genre: genre || o.genre, mood, query: text, bars, model };
  let made = 0;
  await Promise.all(
    runs.map(async (ids) => {
      try {
        const assets = await makeSoundsRun({
          type,
          prompt,
          count: ids.length,
          bars,
          model,
          inst,
          ref: o.ref,
          extend: o.extend,
        });
        const kept = assets.filter((a) => a.kind === "audio" || a.kind === "midi");
        const fresh = [];
        state.sounds = state.sounds.flatMap((id) => {
          const i = ids.indexOf(id);
          if (i < 0) return [id];
          if (i === ids.length - 1) {
            fresh.push(...kept.slice(i));
            return kept.slice(i).map((a) => a.id);
          }
          if (kept[i]) fresh.push(kept[i]);
          return kept[i] ? [kept[i].id] : [];
        });
        for (const id of ids) ASSETS.delete(id);
        for (const a of fresh) {
          soundFields(a, fields);
          ensurePrepared(a).catch(() => {});
        }
        made += fresh.length;
      } catch (e) {
        const msg = errorSentence(e);
        for (const id of ids) {
          const a = getA(id);
          if (a && a.skeleton)
            Object.assign(a, { skeleton: false, failed: true, errorMsg: msg, retry: { n: 1, query: text, opts: o } });
        }
      }
      renderSoundsList();
      saveSession();
    }),
  );
  if (made) {
    toast(
      [
        `${made} new sound${made > 1 ? "s" : ""}`,
        model ? ` with ${model.name}` : "",
        state.key ? ` in ${keyLabel(state.key)}` : "",
        tempoKnown() ? ` at ${fmtTempo(state.ctx.tempo)} BPM` : "",
      ].join(""),
      "sparkles",
    );
  }
  return made;
}

function soundAlike(asset) {
  return generateSounds(4, state.query, { ref: asset, genre: "Sound-alike" });
}

async function newKit() {
  const source = getA(state.selSession) || null;
  const holders = KIT_PARTS.map(() => placeholder().id);
  for (const id of state.kit) if (getA(id) && getA(id).skeleton) ASSETS.delete(id);
  state.kit = holders.slice();
  renderKit();
  let sourceId = null;
  if (source && source.kind === "audio") {
    try {
      sourceId = await fileIdOf(source);
    } catch (e) {
      sourceId = null;
    }
  }
  const ctx = ctxPrompt();
  let failure = null;
  const results = await Promise.all(
    KIT_PARTS.map(async (part, i) => {
      let made = null;
      try {
        const out = sourceId
          ? await runOp(
              { operation: "stem_generate", version: "v7" },
              {
                "source|audio|song|reference": sourceId,
                "stem_type|stem|instrument": part.stem,
                "prompt|description": ctx,
              },
            )
          : await runOp(
              { operation: "generate_music", version: "v7" },
              {
                "prompt|description": [`${part.name.toLowerCase()} part`, ctx].filter(Boolean).join(", "),
                "duration_seconds|duration": Math.round(secondsForBars(KIT_BARS) + 4),
                "versions|num_versions": 1,
              },
            );
        const name = part.name + (sourceId ? ` for ${beforeDash(source.name)}` : "");
        made = outputAssets(out, name).find((a) => a.kind === "audio") || null;
        if (made) {
          Object.assign(made, {
            name,
            inst: part.family,
            type: "loop",
            bars: KIT_BARS,
            isNew: true,
            key: state.key ? { ...state.key } : made.key,
            genRoot: state.key ? state.key.root : undefined,
          });
          if (tempoKnown()) made.bpm = Number(state.ctx.tempo);
          decorate(made);
          ensurePrepared(made).catch(() => {});
        }
      } catch (e) {
        if (!failure) {
          failure = e;
          toast(errorSentence(e, "Couldn’t make the kit."), "circle-alert");
        }
      }
      if (state.kit.includes(holders[i])) {
        state.kit = state.kit.flatMap((id) => (id === holders[i] ? (made ? [made.id] : []) : [id]));
        renderKit();
      }
      ASSETS.delete(holders[i]);
      return made;
    }),
  );
  const kit = results.filter(Boolean).map((a) => a.id);
  if (state.kit.every((id) => kit.includes(id) || !getA(id))) state.kit = kit;
  renderKit();
  saveSession();
  return kit;
}
