// The HTML-sink lint itself: what it lets through and what it stops.
import { test } from "node:test";
import assert from "node:assert/strict";
import { findHtmlSinks } from "./no_html_sinks.mjs";

test("HTML sinks pass only on marked fixed markup", () => {
  const rows = [
    ["el.textContent = name;", 0],
    ["el.innerHTML = name;", 1],
    ["el.outerHTML = '<b>' + name + '</b>';", 1],
    ["el.insertAdjacentHTML('beforeend', html);", 1],
    ["document.write(x);", 1],
    ["document .writeln(x);", 1],
    ["el.innerHTML = '<svg viewBox=\"0 0 1 1\"></svg>'; // oq-fixed-markup", 0],
    ["el.innerHTML = `<b>${name}</b>`; // oq-fixed-markup", 1],
    ["el.innerHTML = '<b>' + name; // oq-fixed-markup", 1],
    ["el.innerHTML = '<b>'.concat(name); // oq-fixed-markup", 1],
    ["const innerHTMLish = 1;", 0],
    ["range.createContextualFragment(html);", 1],
    ["new DOMParser().parseFromString(text, 'text/html');", 1],
    ["el.setHTMLUnsafe(html);", 1],
    ["frame.srcdoc = page;", 1],
    ["el.textContent = `<b>${name}</b>`;", 0],
  ];
  for (const [line, want] of rows) assert.equal(findHtmlSinks(line).length, want, line);
  assert.deepEqual(findHtmlSinks("a\nb\nx.innerHTML = y"), [{ line: 3, text: "x.innerHTML = y" }]);
});
