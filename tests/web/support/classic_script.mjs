// Classic scripts in node's vm: a script that touches no document while it
// loads can be run in a bare context and its pure functions called directly.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";

// Runs a built script; returns the context (its page globals are properties).
export function loadClassicScript(file) {
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: file });
  return context;
}

// Runs the .js sources named in a list file (one per line, '#' comments) in
// one context, so that functions private to the built script can be tested;
// returns a getter for any top-level name.
export function loadSources(listFile) {
  const dir = path.dirname(listFile);
  const names = fs.readFileSync(listFile, "utf8").split("\n").map((l) => l.trim())
    .filter((l) => l && !l.startsWith("#") && l.endsWith(".js"));
  const context = vm.createContext({});
  vm.runInContext('"use strict"; const STYLESHEET = "";', context);
  for (const n of names) {
    const file = path.join(dir, n);
    vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: file });
  }
  return (name) => vm.runInContext(name, context);
}
