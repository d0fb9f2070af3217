// A harness program in a child process, spoken to in JSON lines: one command
// object a line in, answers (carrying the command's "id") and events (an
// "event" field) out. Shared by the end-to-end harnesses of both windows.
import { spawn, spawnSync } from "node:child_process";
import readline from "node:readline";
import { step, watch } from "./page_test.mjs";

// How long a command's answer or an awaited event may take: far past what a
// loaded machine needs, so that running out of it means a hang.
const ANSWER_LIMIT_MS = 60000;

// Starts `program` with `args` (and `env` added to this process's
// environment); resolves once it has said "ready" (with that event's object
// as `ready`).
export async function startHarnessProcess(program, args, env = {}) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
  const lines = readline.createInterface({ input: child.stdout });
  const answers = new Map();
  const events = [];
  const eventWaiters = [];
  let exited = false;
  // A test file that ends in any way ends its harnesses with it.
  const endWithThisProcess = () => child.kill("SIGKILL");
  process.once("exit", endWithThisProcess);
  // Should a test run out of time, the harness says where it stood.
  const unwatch = watch(() => {
    if (exited) return;
    const owed = [...[...answers.values()].map((a) => `"${a.cmd}"`), ...eventWaiters.map((w) => `event "${w.name}"`)];
    process.stderr.write(`the harness (pid ${child.pid}) owes ${owed.join(", ") || "nothing"}; its threads:\n${threads()}\n`);
  });
  const died = new Promise((resolve) => {
    child.once("exit", (code, signal) => {
      exited = true;
      resolve(`harness exited (${code ?? signal})`);
    });
    // A program that is not there (not built) fails here, not by hanging.
    child.once("error", (e) => {
      exited = true;
      resolve(`harness did not start: ${e.message}`);
    });
  });
  died.then(() => {
    process.removeListener("exit", endWithThisProcess);
    unwatch();
  });
  lines.on("line", (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return; // a diagnostic line of the framework, not ours
    }
    if (message.id !== undefined && answers.has(message.id)) {
      answers.get(message.id).resolve(message);
      answers.delete(message.id);
    } else if (message.event) {
      const w = eventWaiters.findIndex((x) => x.name === message.event);
      if (w >= 0) eventWaiters.splice(w, 1)[0].resolve(message);
      else events.push(message);
    }
  });
  // The stacks of the harness's threads, as text.
  const threads = () => {
    const gdb = spawnSync("gdb", ["-p", String(child.pid), "-batch", "-ex", "thread apply all bt"], {
      encoding: "utf8",
      timeout: 30000,
    });
    return `${gdb.stdout ?? ""}${gdb.error ? gdb.error.message : ""}`;
  };
  // A harness that stops answering is a fault of the program under test:
  // its threads' stacks are printed and it is ended, so the test fails
  // saying where it stood instead of running into CTest's time-out.
  const giveUp = (what) => {
    if (exited) return;
    process.stderr.write(`${what}; the harness's threads:\n${threads()}\n`);
    child.kill("SIGKILL");
  };
  // Rejects with `error` unless `promise` settles within `ms`, giving the
  // harness up first.
  const bounded = (promise, ms, what) => {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => {
        giveUp(`${what} within ${ms / 1000} s`);
        reject(new Error(`harness: ${what} within ${ms / 1000} s`));
      }, ms);
    });
    return step(`the harness: ${what.replace(/^no /, "")}`, Promise.race([promise, late]).finally(() => clearTimeout(timer)),
      Infinity);
  };
  // The next event of that name, the oldest one not yet taken first.
  const nextEvent = (name, ms = ANSWER_LIMIT_MS) => {
    const q = events.findIndex((e) => e.event === name);
    if (q >= 0) return Promise.resolve(events.splice(q, 1)[0]);
    const waiter = { name };
    const heard = new Promise((resolve, reject) => {
      waiter.resolve = resolve;
      eventWaiters.push(waiter);
      died.then((why) => reject(new Error(why)));
    });
    return bounded(heard, ms, `no "${name}" event`).finally(() => {
      const at = eventWaiters.indexOf(waiter);
      if (at >= 0) eventWaiters.splice(at, 1);
    });
  };
  let nextId = 1;
  const send = (cmd, fields = {}, ms = ANSWER_LIMIT_MS) => {
    if (exited) return Promise.reject(new Error("harness has exited"));
    const id = nextId++;
    const answered = new Promise((resolve, reject) => {
      answers.set(id, { cmd, resolve });
      died.then((why) => reject(new Error(why)));
    });
    child.stdin.write(JSON.stringify({ id, cmd, ...fields }) + "\n");
    return bounded(answered, ms, `no answer to "${cmd}"`).finally(() => answers.delete(id));
  };
  // Its start writes the fixtures and starts the framework: a loaded
  // machine takes a while.
  const ready = await nextEvent("ready", 2 * ANSWER_LIMIT_MS);
  return {
    ready,
    send,
    nextEvent,
    // Events of that name not yet taken.
    pending: (name) => events.filter((e) => e.event === name),
    // Opens a window ("open"); resolves with the address its face navigated to.
    async open() {
      const answer = await send("open");
      const navigated = await nextEvent("navigate");
      if (navigated.root !== answer.root) throw new Error(`navigated to ${navigated.root}, serving ${answer.root}`);
      return answer.root;
    },
    async stop(ms = 30000) {
      if (exited) return;
      child.stdin.end(JSON.stringify({ cmd: "quit" }) + "\n");
      let timer;
      const late = new Promise((resolve) => {
        timer = setTimeout(() => resolve(true), ms);
      });
      const hung = await Promise.race([died.then(() => false), late]);
      clearTimeout(timer);
      if (hung) {
        giveUp(`the harness did not end within ${ms / 1000} s of "quit"`);
        await died;
        throw new Error(`the harness did not end within ${ms / 1000} s of "quit"`);
      }
    },
  };
}

// Polls `read` until `ok` holds for its value (or the time is up, then
// fails with the last value seen).
export function until(read, ok, what, ms = 15000) {
  const end = Date.now() + ms;
  const poll = async () => {
    let last;
    for (;;) {
      last = await read();
      if (ok(last)) return last;
      if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(last)}`);
      await new Promise((r) => setTimeout(r, 40));
    }
  };
  return step(what, poll(), Infinity);
}
