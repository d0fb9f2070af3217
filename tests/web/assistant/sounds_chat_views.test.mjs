// The Sounds tab with a kit and results, and a chat with a finished run:
// checked for serious accessibility faults, and pictured for review.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { SIGNED_IN, assistantPages } from "../support/assistant_page.mjs";
import { seriousViolations } from "../support/axe.mjs";
import { test } from "../support/page_test.mjs";
import { artefactsDir } from "../support/paths.mjs";

const pages = assistantPages();

const TERMINAL = "GENERATION_EVENT_TYPE_TERMINAL";
const schema = JSON.stringify({ properties: { prompt: { type: "string" }, versions: { type: "integer" }, duration_seconds: { type: "integer" },
  stem_type: { type: "string" }, source: { type: "string" } } });
const TOOLS = ["generate_music", "stem_generate"].map((op) => ({ id: op, operation: op, model: "v7", inputSchemaJson: schema }))
  .concat([{ id: "agent", operation: "agent", model: "standard", inputSchemaJson: "{}" }]);
const NAMES = ["Velvet Rhodes", "Dusty keys", "Late train", "Glass pad", "Tape hiss", "Warm sub", "Night drive", "Broken beat"];

async function viewPage(t) {
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  let n = 0;
  p.route("GET /api/v2/tools", { status: 200, body: { tools: TOOLS } });
  p.route("POST /api/projects", { status: 200, body: { project: { id: "proj-1", name: "Jam" } } });
  p.route("POST /api/generation", (req) => {
    n += 1;
    const payload = JSON.parse(req.body.payloadJson);
    const takes = Number(payload.versions) || (payload.messages ? 2 : 1);
    const assets = Array.from({ length: takes }, (_, i) => ({
      fileId: `g${n}-${i}`, mimeType: "audio/wav",
      metadataJson: JSON.stringify({ title: NAMES[(n * 3 + i) % NAMES.length], bpm: 90 + 4 * ((n + i) % 5), key: "D minor" }),
    }));
    const output = payload.prompt && payload.prompt.includes("DAW session")
      ? { text: "Here is a bass line that sits under your vocal take. It follows the chords at 124 BPM.", assets }
      : { assets };
    const part = (value) => ({ data: { type: "GENERATION_EVENT_TYPE_PARTIAL", partialOutputJson: JSON.stringify(value) } });
    const steps = output.text ? [
      part({ kind: "plan", steps: [{ tool: "generate_music", label: "Write the bass" }, { tool: "separate_stems", label: "Clean it up" }] }),
      part({ kind: "tool_call", call_id: "c1", tool: "generate_music", arguments: { prompt: "warm sub bass, 124 bpm, F minor", duration_seconds: 20 } }),
      part({ kind: "tool_result", call_id: "c1", duration_ms: 41000, output_text: "2 takes" }),
      part({ kind: "tool_call", call_id: "c2", tool: "separate_stems", arguments: { stems: 2 } }),
      part({ kind: "tool_result", call_id: "c2", duration_ms: 9000 }),
      part({ kind: "suggestions", items: [{ prompt: "Add drums that follow it" }, { prompt: "Make it darker" }] }),
    ] : [];
    p.task(`task-${n}`, [...steps, { data: { type: TERMINAL, terminalStatus: "GENERATION_STATUS_COMPLETED", output } }]);
    return { status: 200, body: { taskId: `task-${n}` } };
  });
  await p.eval(() => {
    state.key = { root: 5, mode: "min" };
    decorate(addAsset({ id: "clip", name: "Vox take — capture 1", kind: "audio", source: "capture", fileId: "f-clip", bars: 8 }));
    state.session = ["clip"];
    state.selSession = "clip";
  });
  return p;
}

test("Sounds with a kit and results, and a chat with a finished run", async (t) => {
  const dir = path.join(artefactsDir, "assistant");
  fs.mkdirSync(dir, { recursive: true });
  const p = await viewPage(t);
  await p.eval(async () => {
    setTab("sounds");
    renderSounds();
    await newKit();
    await generateSounds(4, "dusty rhodes chords");
    await generateSounds(2, "warm sub bass");
    state.liked.add(state.sounds[1]);
    renderSounds();
    document.getElementById("toasts").replaceChildren();
  });
  assert.deepEqual(await p.eval(() => [document.querySelectorAll("#kit .kit-card").length,
    document.querySelectorAll("#soundsList .sound-row").length]), [4, 6]);
  assert.deepEqual(await seriousViolations(p.page), [], "Sounds");
  await p.page.screenshot({ path: path.join(dir, "sounds-kit-and-results.png") });

  await p.eval(async () => {
    setTab("agent");
    attach("clip");
    await sendPrompt("Write a bassline that locks to my vocal take");
  });
  assert.deepEqual(await p.eval(() => {
    document.getElementById("toasts").replaceChildren();
    const m = state.thread[1];
    return [m.state, m.steps.map((st) => st.name), document.querySelectorAll(".ans-card").length];
  }), ["done", ["Generate Music", "Separate Stems"], 2]);
  assert.deepEqual(await seriousViolations(p.page), [], "Quillmate");
  await p.page.screenshot({ path: path.join(dir, "chat-finished-run.png") });
});
