// node:test's test(), before() and after() for files of page tests, which
// share a browser, a page or a harness process across their tests:
// - every step of the support code (a script run in the page, a harness's
//   answer, a wait for a condition) and every test and hook has a time
//   limit, far past what it takes on a loaded machine, as the guard against
//   a hang;
// - a step or test that runs out of time prints where it stood: the steps
//   it was waiting on (step()) and the state of every process watched
//   (watch(): a harness prints its threads);
// - once a test has failed, the file's later tests are not run: the state
//   they would start from is unknown, and the first failure is the one to
//   read;
// - the file ends within a minute of its last test: should anything still
//   hold it open then (a browser or a harness left running, a hook stuck),
//   it says where it stood and exits with a failure.
import * as node from "node:test";

// A test's whole run: the guard for what no step bounds (most calls into
// the browser have time-outs of their own; a script run in the page has none).
const TEST_LIMIT_MS = 300_000;
const HOOK_LIMIT_MS = 120_000;
// One step: far past what any step takes on a loaded machine.
const STEP_LIMIT_MS = 60_000;
const FILE_END_LIMIT_MS = 60_000;

const waits = new Set();
const watched = new Set();
let firstFailure = null;

// Awaits `promise` as a step of the running test, named in what the file
// prints should the test run out of time while it waits. A step not done
// within `limitMs` fails the test there, saying where it stood (Infinity:
// the step ends by itself, as a wait with its own time-out does).
export async function step(what, promise, limitMs = STEP_LIMIT_MS) {
  const entry = { what: `${what} (${callerOutsideSupport()})`, since: Date.now() };
  waits.add(entry);
  let timer;
  const late = new Promise((_, reject) => {
    if (limitMs === Infinity) return;
    timer = setTimeout(() => {
      whereItStood(`a step ran out of its ${limitMs / 1000} s`);
      reject(new Error(`not done within ${limitMs / 1000} s: ${entry.what}`));
    }, limitMs);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
    waits.delete(entry);
  }
}

// `inspect()` prints the state of something the tests run beside them; it is
// called whenever the file says where it stood. Returns the call that
// forgets it.
export function watch(inspect) {
  watched.add(inspect);
  return () => watched.delete(inspect);
}

// The file and line of the test code that called into the support code.
function callerOutsideSupport() {
  const frames = (new Error().stack || "").split("\n").slice(1);
  const frame = frames.find((f) => !f.includes("/support/") && !f.includes("node:")) || "";
  const place = /(?:file:\/\/)?([^ ()]+:\d+):\d+\)?$/.exec(frame.trim());
  return place ? `at ${place[1].replace(/^.*\/tests\/web\//, "")}` : "from the support code";
}

export function whereItStood(headline) {
  const now = Date.now();
  const lines = [headline];
  for (const w of waits) lines.push(`  waiting ${((now - w.since) / 1000).toFixed(1)} s for ${w.what}`);
  if (waits.size === 0) lines.push("  not in any step of the support code (a browser call, most likely)");
  process.stderr.write(lines.join("\n") + "\n");
  for (const inspect of watched) {
    try {
      inspect();
    } catch (e) {
      process.stderr.write(`  (could not inspect: ${e.message})\n`);
    }
  }
}

// Runs each function in turn, whatever the ones before it did (a check that
// fails does not keep the browser or a harness from ending), then throws the
// first failure.
export async function eachInTurn(...steps) {
  let failure = null;
  for (const run of steps) {
    try {
      await run();
    } catch (e) {
      failure ??= e;
    }
  }
  if (failure) throw failure;
}

export function test(name, options, fn) {
  guardTheFileEnd();
  if (typeof options === "function") [options, fn] = [{}, options];
  const limit = options.timeout ?? TEST_LIMIT_MS;
  return node.test(name, { ...options, timeout: limit }, async (t) => {
    if (firstFailure !== null) {
      t.skip(`not run: "${firstFailure}" failed before it`);
      return;
    }
    let settled = false;
    // Aborted when the test ends either way; before it settled, only by
    // running out of time.
    t.signal.addEventListener("abort", () => {
      if (settled) return;
      firstFailure ??= name;
      whereItStood(`page test "${name}" ran out of its ${limit / 1000} s`);
    });
    try {
      return await fn(t);
    } catch (e) {
      firstFailure ??= name;
      throw e;
    } finally {
      settled = true;
    }
  });
}

export function before(fn, options = {}) {
  guardTheFileEnd();
  return node.before(fn, { timeout: HOOK_LIMIT_MS, ...options });
}

export function after(fn, options = {}) {
  guardTheFileEnd();
  return node.after(fn, { timeout: HOOK_LIMIT_MS, ...options });
}

// Registered with the file's first test or hook, so that it runs first among
// the file's last hooks (and not at all in a program that only uses step()
// or watch(), such as a benchmark).
let guarded = false;
function guardTheFileEnd() {
  if (guarded) return;
  guarded = true;
  node.after(() => {
    setTimeout(() => {
      whereItStood(`the test file did not end within ${FILE_END_LIMIT_MS / 1000} s of its last test`);
      process.stderr.write(`  still open: ${process.getActiveResourcesInfo().join(", ")}\n`);
      process.exit(1);
    }, FILE_END_LIMIT_MS).unref();
  });
}
