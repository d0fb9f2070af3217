// Lint: page scripts build markup with createElement and put text in with
// textContent; HTML parsing sinks (innerHTML, outerHTML, insertAdjacentHTML,
// document.write, and the parsers createContextualFragment, parseFromString,
// setHTMLUnsafe and srcdoc) are allowed only on fixed markup, on a line that
// carries the comment "oq-fixed-markup" and assembles nothing into the string.
//
// Usage: node no_html_sinks.mjs DIR...  (exit 1 and one line per finding)
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const SINK = /\b(innerHTML|outerHTML|insertAdjacentHTML|document\s*\.\s*write(?:ln)?|createContextualFragment|parseFromString|setHTMLUnsafe|srcdoc)\b/;
const MARKER = "oq-fixed-markup";
const SCANNED = /\.(m?js|html?)$/;

// Findings in one file's text: [{line, text}].
export function findHtmlSinks(text) {
  const out = [];
  text.split("\n").forEach((line, i) => {
    if (!SINK.test(line)) return;
    const fixed = line.includes(MARKER) && !/\$\{|[^+]\+[^+=]|\bconcat\s*\(/.test(line.split("//")[0]);
    if (!fixed) out.push({ line: i + 1, text: line.trim() });
  });
  return out;
}

function* files(dir) {
  if (!fs.existsSync(dir)) return;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (e.name === "node_modules" || e.name.startsWith(".")) continue;
    const p = path.join(dir, e.name);
    if (e.isDirectory()) yield* files(p);
    else if (SCANNED.test(e.name)) yield p;
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  let bad = 0, seen = 0;
  for (const dir of process.argv.slice(2)) {
    for (const f of files(dir)) {
      seen++;
      for (const hit of findHtmlSinks(fs.readFileSync(f, "utf8"))) {
        bad++;
        console.log(`${f}:${hit.line}: HTML sink outside fixed markup: ${hit.text}`);
      }
    }
  }
  console.log(`no_html_sinks: ${seen} files, ${bad} findings`);
  if (seen === 0) {
    console.log("no_html_sinks: nothing to scan");
    process.exit(1);
  }
  process.exit(bad ? 1 : 0);
}
