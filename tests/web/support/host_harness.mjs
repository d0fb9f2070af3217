// The host window end to end (tests/host/host_page_harness.cpp): a real
// processor, host, editor and bridge in a child process, driven through JSON
// lines. CTest passes its path in OQ_HOST_PAGE_HARNESS; run by hand, it
// defaults to ./build.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { repoRoot } from "./paths.mjs";

export const harnessPath =
  process.env.OQ_HOST_PAGE_HARNESS || path.join(repoRoot, "build/tests/oq_host_page_harness");

// Starts a harness of `kind` ("instrument" or "effect") in a fresh folder;
// resolves once it has written its packages and is ready for commands.
export async function startHarness(kind = "instrument") {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "oq-host-e2e-"));
  const child = spawn(harnessPath, [folder, kind], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: child.stdout });
  const answers = new Map();
  const events = [];
  const eventWaiters = [];
  let exited = false;
  const died = new Promise((resolve) => child.once("exit", (code, signal) => {
    exited = true;
    resolve(`harness exited (${code ?? signal})`);
  }));
  lines.on("line", (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return; // a diagnostic line of the framework, not ours
    }
    if (message.id !== undefined && answers.has(message.id)) {
      answers.get(message.id)(message);
      answers.delete(message.id);
    } else if (message.event) {
      const w = eventWaiters.findIndex((x) => x.name === message.event);
      if (w >= 0) eventWaiters.splice(w, 1)[0].resolve(message);
      else events.push(message);
    }
  });
  const nextEvent = (name) => {
    const q = events.findIndex((e) => e.event === name);
    if (q >= 0) return Promise.resolve(events.splice(q, 1)[0]);
    return new Promise((resolve, reject) => {
      eventWaiters.push({ name, resolve });
      died.then(reject);
    });
  };
  let nextId = 1;
  const send = (cmd, fields = {}) => {
    if (exited) return Promise.reject(new Error("harness has exited"));
    const id = nextId++;
    const answered = new Promise((resolve, reject) => {
      answers.set(id, resolve);
      died.then((why) => reject(new Error(why)));
    });
    child.stdin.write(JSON.stringify({ id, cmd, ...fields }) + "\n");
    return answered;
  };
  const ready = await Promise.race([nextEvent("ready"), died.then((why) => { throw new Error(why); })]);
  return {
    folder,
    packages: ready.packages,
    audio: ready.audio,
    hostileName: ready.hostileName,
    hostileText: ready.hostileText,
    send,
    state: () => send("state"),
    // Opens a window; resolves with the address its face navigated to.
    async open() {
      const answer = await send("open");
      const navigated = await nextEvent("navigate");
      if (navigated.root !== answer.root) throw new Error(`navigated to ${navigated.root}, serving ${answer.root}`);
      return answer.root;
    },
    async stop() {
      if (!exited) {
        child.stdin.end(JSON.stringify({ cmd: "quit" }) + "\n");
        await died;
      }
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Polls `read` until `ok` holds for its value (or the time is up, then
// fails with the last value seen).
export async function until(read, ok, what, ms = 5000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await read();
    if (ok(last)) return last;
    if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 40));
  }
}
