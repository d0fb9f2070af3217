// The host window end to end (tests/host/host_page_harness.cpp): a real
// processor, host, editor and bridge in a child process, driven through JSON
// lines. CTest passes its path in OQ_HOST_PAGE_HARNESS; run by hand, it
// defaults to ./build.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startHarnessProcess } from "./harness_process.mjs";
import { repoRoot } from "./paths.mjs";

export { until } from "./harness_process.mjs";

export const harnessPath =
  process.env.OQ_HOST_PAGE_HARNESS || path.join(repoRoot, "build/tests/oq_host_page_harness");

// Starts a harness of `kind` ("instrument" or "effect") in a fresh folder;
// resolves once it has written its packages and is ready for commands.
export async function startHarness(kind = "instrument") {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "oq-host-e2e-"));
  const h = await startHarnessProcess(harnessPath, [folder, kind]);
  return {
    folder,
    packages: h.ready.packages,
    audio: h.ready.audio,
    hostileName: h.ready.hostileName,
    hostileText: h.ready.hostileText,
    send: h.send,
    state: () => h.send("state"),
    open: h.open,
    async stop() {
      await h.stop();
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}
