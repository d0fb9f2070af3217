// OQHost's list of natives against the plug-in's: the names its wrappers
// call, the fake page object's table, and the log of a call of a name the
// plug-in did not start the page with. The built oq-host.js in node's vm,
// with a page object of the test's own.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { NATIVE_NAMES, assistantWebOut } from "../support/assistant_page.mjs";

// OQHost on a page object holding `initialisationData`; what it posts and
// logs as warnings are kept.
function loadHost(initialisationData) {
  const posted = [];
  const warnings = [];
  const window = {
    __JUCE__: {
      backend: { addEventListener() {} },
      postMessage: (text) => posted.push(JSON.parse(text).payload.name),
      initialisationData,
    },
  };
  const console = { warn: (...parts) => warnings.push(parts.join(" ")), error() {}, log() {} };
  const context = vm.createContext({ window, console });
  const file = path.join(assistantWebOut, "oq-host.js");
  vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: file });
  return { host: vm.runInContext("OQHost", context), posted, warnings };
}

test("a call of a name the plug-in did not list is logged, and still sent", () => {
  const { host, posted, warnings } = loadHost({ __juce__platform: ["linux"], oqNatives: [["app_info", "log"]] });
  host.info();
  host.getContext();
  host.capture.stop();
  host.log("hello");
  assert.deepEqual(posted, ["app_info", "host_getContext", "capture_stop", "log"]);
  assert.deepEqual(warnings, [
    'OQHost: the plug-in has no native "host_getContext"',
    'OQHost: the plug-in has no native "capture_stop"',
  ]);
});

test("without the plug-in's list nothing is logged", () => {
  for (const init of [{ __juce__platform: ["linux"] }, { oqNatives: "app_info" }, { oqNatives: [] }]) {
    const { host, posted, warnings } = loadHost(init);
    host.getContext();
    assert.deepEqual(posted, ["host_getContext"], JSON.stringify(init));
    assert.deepEqual(warnings, [], JSON.stringify(init));
  }
});

test("OQHost.natives names every native once, as the page tests' fake answers them", () => {
  const { host } = loadHost({});
  assert.equal(new Set(host.natives).size, host.natives.length, "each name once");
  assert.ok(Object.isFrozen(host.natives));
  assert.deepEqual([...host.natives].sort(), [...NATIVE_NAMES].sort());
});
