/* --- Running a tool --- */

async function runTool(card) {
  if (!card) return;
  if (opensKindra(card)) {
    openTool(card.id);
    return;
  }
  const setup = toolSetup(card);
  if (!setup || (state.toolRuns[card.id] || {}).state === "running") return;
  const { row, fields } = setup;
  const form = toolForm(card.id);
  fillFileFields(form, fields);
  const audio = makesAudio(card);
  const payload = {};
  const files = [];
  const stop = (text) => {
    toast(text, "circle-alert");
    return null;
  };
  for (const f of fields) {
    if (f.type === "file") {
      const a = getA(form.files[f.name]);
      if (!a) {
        if (f.required) return stop(`Add ${f.label.toLowerCase()} first — drop it on the slot`);
        continue;
      }
      const maxBytes = Number(f.file.max_bytes);
      const maxSecs = Number(f.file.max_duration_sec);
      if (maxBytes > 0 && Number(a.size) > maxBytes) return stop(`${a.name} is larger than ${mib(maxBytes)} MB`);
      if (maxSecs > 0 && Number(a.dur) > maxSecs) return stop(`${a.name} is longer than ${fmtDur(maxSecs)}`);
      files.push([f, a]);
      continue;
    }
    let v = form.values[f.name];
    if (f.type === "list" && typeof v === "string")
      v = v
        .split(",")
        .map((s) => s.trim())
        .filter(Boolean);
    if (
      v === undefined ||
      v === null ||
      (typeof v === "string" && v.trim() === "") ||
      (Array.isArray(v) && !v.length)
    ) {
      if (f.default === undefined && f.required) return stop(`Fill in ${f.label.toLowerCase()}`);
      continue;
    }
    if (f.type === "number") {
      v = Number(v);
      if (!Number.isFinite(v)) continue;
    }
    if (f.type === "textarea" && isPromptField(f) && form.ctx && audio && ctxPrompt()) v = `${v}, ${ctxPrompt()}`;
    payload[f.name] = v;
  }
  const props = isPlainObject(row.schema) && isPlainObject(row.schema.properties) ? row.schema.properties : {};
  if (form.ctx && audio && tempoKnown()) {
    for (const p of TEMPO_PROPS)
      if (own(props, p) && payload[p] === undefined) payload[p] = Math.round(state.ctx.tempo);
  }
  const run = { state: "running", p: 2, step: "Uploading input" };
  state.toolRuns[card.id] = run;
  redrawTool(card.id);
  try {
    for (const [f, a] of files) {
      const id = await fileIdOf(a);
      payload[f.name] = f.multiple ? [id] : id;
    }
    raiseProgress(run, NaN, "Starting");
    redrawTool(card.id);
    const out = await runOp({ row }, payload, {
      raw: true,
      label: card.name,
      onProgress: (pct, text) => {
        raiseProgress(run, pct, text);
        redrawTool(card.id);
      },
    });
    const first = files.length ? baseNameOf(files[0][1]) : "";
    const { blocks, assets } = blocksFromOutput(out, { base: first || card.name, label: card.name });
    if (!blocks.length && typeof out.text === "string" && out.text.trim()) {
      blocks.push({ type: "text", label: "Result", body: out.text.trim() });
    }
    for (const a of assets) ensurePrepared(a).catch(() => {});
    if (card.role === "key" || card.role === "tempo") applyDetectedKey(out);
    state.toolRuns[card.id] = { state: "done", blocks };
    toast(`${card.name} finished`, "circle-check");
  } catch (e) {
    state.toolRuns[card.id] = { state: "error", error: errorSentence(e) };
  }
  redrawTool(card.id);
  return state.toolRuns[card.id];
}

function applyDetectedKey(output) {
  const out = isPlainObject(output) ? output : {};
  let key = parseKey(metadataOf(out.metadataJson).key);
  if (!key && typeof out.text === "string") {
    const m = /key\s+([^]*)$/i.exec(out.text.slice(out.text.toLowerCase().lastIndexOf("key")));
    key = m ? parseKey(m[1]) : null;
  }
  if (!key || state.keyState === "manual") return;
  state.key = key;
  state.keyState = "detected";
  updateHeaderLive();
  onKeyChange();
  toast(`Session key set to ${keyLabel(key, true)}`, "key-round");
}
