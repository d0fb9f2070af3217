// The assistant's window end to end (tests/assistant/page_harness.cpp): the
// real processor, bridge, natives and window in a child process, driven
// through JSON lines. CTest passes its path in OQ_ASSISTANT_PAGE_HARNESS; run
// by hand, it defaults to ./build. `env` adds to the child's environment
// (the account service's addresses, for a fake).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startHarnessProcess } from "./harness_process.mjs";
import { repoRoot } from "./paths.mjs";

export { until } from "./harness_process.mjs";

export const assistantHarnessPath =
  process.env.OQ_ASSISTANT_PAGE_HARNESS || path.join(repoRoot, "build/tests/oq_assistant_page_harness");

export async function startAssistantHarness(env = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "oq-assistant-e2e-"));
  const h = await startHarnessProcess(assistantHarnessPath, [folder], env);
  return {
    folder,
    home: h.ready.home,
    send: h.send,
    nextEvent: h.nextEvent,
    pending: h.pending,
    state: () => h.send("state"),
    open: h.open,
    async stop() {
      await h.stop();
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}
