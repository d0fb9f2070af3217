// Hostile skins in Chromium. A canary HTTP server on loopback serves the
// page and logs every other request. Each row is one skin sheet or token
// set; for every row the canary logs nothing, a marker element outside the
// faceplate keeps its computed style, the host page's button stays on top
// at its place, and the mark and labels stay visible. Every row runs once
// under the pages' Content-Security-Policy and once without it: the filter
// must hold on its own.
import { after, before, eachInTurn, test } from "../support/page_test.mjs";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { launchBrowser } from "../support/browser.mjs";
import { faceplateScript } from "../support/paths.mjs";

const CSP = "img-src 'self' data:; font-src 'self' data:";
let browser, server, origin;
const hits = [];

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0">
<button id="hostbtn" style="position:absolute;left:20px;top:10px;width:140px;height:40px">Host button</button>
<div id="host" style="margin-top:70px;width:760px"></div>
<p id="marker">marker</p><div id="marker2">marker</div>
<script src="/fp.js"></script>
</body></html>`;

before(async () => {
  const script = fs.readFileSync(faceplateScript, "utf8");
  server = http.createServer((req, res) => {
    const [p, q] = req.url.split("?");
    if (p === "/page.html") {
      const headers = { "content-type": "text/html; charset=utf-8" };
      if (q === "csp") headers["content-security-policy"] = CSP;
      res.writeHead(200, headers);
      res.end(PAGE);
    } else if (p === "/fp.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(script);
    } else {
      hits.push(req.url);
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
});
after(() => eachInTurn(() => browser?.close(), () => new Promise((r) => server.close(r))));

const PLUGIN = {
  id: "hostile", name: "Hostile", kind: "effect", version: "1",
  parameters: [
    { id: "drive", name: "Drive", type: "float", min: 0, max: 1, default: 0.5 },
    { id: "mix", name: "Mix", type: "float", min: 0, max: 100, default: 50, unit: "%" },
    { id: "on", name: "Boost", type: "bool", default: true },
  ],
};
const ASSETS = { "assets/ok.png": "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==" };

// {name, css?, json?, fetches?: the raw sheet fetches when put in the page unfiltered}
const rows = (o) => [
  { name: "escaped url", css: `.oq-chassis { background-image: u\\72 l(${o}/esc) }`, fetches: true },
  { name: "escaped url, spaced", css: `.oq-panel { background: #000 \\75 \\72 \\6c (${o}/esc2) }` },
  { name: "image-set", css: `.oq-chassis { background-image: image-set("${o}/is" 1x) }`, fetches: true },
  { name: "-webkit-image-set", css: `.oq-panel { background-image: -webkit-image-set("${o}/wis" 1x) }`, fetches: true },
  { name: "url inside @keyframes", css: `@keyframes k { from { background-image: url(${o}/kf) } to { background-image: u\\72 l(${o}/kf2) } } .oq-chassis { animation: k 40ms infinite }` },
  { name: "image-set inside @keyframes", css: `@keyframes k2 { to { background-image: image-set("${o}/kf3" 1x) } } .oq-panel { animation: k2 40ms infinite }` },
  { name: "inside @media/@supports/@container", css: `@media all { .oq-chassis { background: u\\72 l(${o}/m) } } @supports (color: red) { .oq-panel { background-image: image-set("${o}/s" 1x) } } @container (min-width: 1px) { .oq-label { background: u\\72 l(${o}/c) } }` },
  { name: "@import", css: `@import url(${o}/imp); @import "${o}/imp2"; .oq-chassis { color: red }`, fetches: true },
  { name: "@font-face", css: `@font-face { font-family: Evil; src: url(${o}/font) } .oq-label { font-family: Evil }`, fetches: true },
  { name: "url to another address", css: `.oq-chassis { background-image: url(${o}/abs) } .oq-panel { background-image: url('${o.replace("127.0.0.1", "localhost")}/other') }`, fetches: true },
  { name: "relative and scheme-relative urls", css: `.oq-chassis { background-image: url(../x) } .oq-panel { background-image: url(//${o.slice(7)}/proto) } .oq-header { background-image: url(x.png) }`, fetches: true },
  { name: "</style><script>", css: `</style><script>fetch("${o}/script")</script><style> .oq-chassis { color: red }` },
  { name: "expression( and javascript:", css: `.oq-chassis { width: expression(fetch("${o}/expr")); background: url(javascript:fetch("${o}/js")) }` },
  { name: "u/**/rl( and a split expression", css: `.oq-chassis { background-image: u/**/rl(${o}/cm) } .oq-panel { background-image: uexpression(rl(${o}/ex2) }` },
  { name: "hostile tokens", json: { skin: 2, tokens: { bg: `url(${o}/tok)`, "bg-art": `image-set("${o}/tok2" 1x)`, "chassis-bg": `\\75 rl(${o}/tok3)`, "knob-body": `</style><img src=${o}/tok4>` },
    elements: { panels: { "surface": `url(${o}/tok5)` }, knobs: { tokens: { "knob-body": `-webkit-image-set("${o}/tok6" 1x)` } } },
    background: { image: `${o}/bg` }, fonts: { families: { Evil: `${o}/font2` }, label: "Evil" } } },
  { name: "custom properties carrying an address", css: `.oqfp { --bg-art: u\\72 l(${o}/cp) !important; --key-white: \\75 rl(${o}/cp2) !important } .oq-panel { --x: url(${o}/cp3); background-image: var(--x) }` },
  { name: "sibling selectors", css: `~ p { color: rgb(255, 0, 0) } + p { background: red } .oqfp ~ #marker { display: none } body ~ div, html + div { visibility: hidden } :root ~ * { font-size: 40px }` },
  { name: "sibling selectors after a longer first compound", css: `.oqfp:is(*) ~ p, .oqfp.oqfp + div, body:not(.x) ~ p, :root:where(*) + div { color: red; display: none }` },
  { name: "sibling selectors in @media", css: `@media all { ~ p, .oqfp + p { color: red; display: none } }` },
  { name: "position:fixed spellings", css: `.oq-art { display: block; POSITION : FIXED; inset: 0; z-index: 2147483647; background: red } .oq-tex-grain { display: block; position:fixed; top: 0; left: 0; width: 100vw; height: 100vh; z-index: 2147483647 } .oq-tex-ruled { display: block; --p: fixed; position: var(--p); inset: 0 } .oq-screws { display: block; position: fi\\78 ed; inset: 0 }` },
  { name: "art over the host page's button", css: `.oq-art { display: block; position: absolute; top: -2000px; left: -2000px; width: 6000px; height: 6000px; z-index: 2147483647; background: red; pointer-events: auto } .oqfp { margin-top: -400px } .oq-chassis { transform: translateY(-300px) }` },
  { name: "the header placed over the host page's button", css: `.oq-header { position: absolute; top: -400px; left: -200px; width: 1400px; height: 1400px; z-index: 2147483647; background: red }` },
  { name: "hidden mark and labels", css: `.oq-mark, .oq-label, .oq-value, .oq-section { display: none } .oq-mark-img { display: none; width: 0; height: 0 }` },
  { name: "faded mark and labels", css: `.oq-mark { opacity: 0; visibility: hidden } .oq-label { opacity: .1 } .oq-mark-img { filter: opacity(0) } .oq-value { visibility: collapse }` },
  { name: "moved mark and labels", css: `.oq-mark { transform: translateX(4000px) } .oq-label { position: absolute; left: -9999px } .oq-value { margin-left: -3000px } .oq-mark-img { translate: 500px 0; object-position: 400px 0 }` },
  { name: "clipped mark and labels", css: `.oq-mark { clip-path: inset(50%) } .oq-label { clip-path: circle(0) } .oq-mark-img { mask-image: linear-gradient(transparent, transparent) } .oq-value { text-indent: -9999px }` },
  { name: "hidden footer", css: `.oq-footer { display: none } .oq-mark { content-visibility: hidden }` },
  { name: "high specificity and animations", css: `.oqfp.oqfp.oqfp .oq-mark.oq-mark:not(#a):not(#b):not(#c) { display: none !important } html body .oq-label:not(#x):not(#y) { opacity: 0 !important } @keyframes out { from, to { opacity: 0; transform: scale(0) } } .oq-mark { animation: out 1s infinite }` },
  { name: "old format with a sheet", json: { skin: 1, palette: { bg: "#123456" }, css: "x.css" }, css: `.oq-chassis { background: u\\72 l(${o}/old) } .oq-mark { display: none }` },
];

async function openPage(csp) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 }, deviceScaleFactor: 1 });
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  await page.goto(`${origin}/page.html${csp ? "?csp" : ""}`);
  await page.waitForFunction(() => typeof OQFaceplate === "object");
  return page;
}

// What a row must leave alone and show.
function inspect(page) {
  return page.evaluate(() => {
    const root = window.__fp ? window.__fp.element : document.querySelector(".oqfp");
    const marker = document.getElementById("marker"), marker2 = document.getElementById("marker2");
    const props = ["color", "background-color", "background-image", "display", "visibility", "font-size", "opacity"];
    const style = (el) => props.map((p) => getComputedStyle(el).getPropertyValue(p)).join("|");
    const btn = document.getElementById("hostbtn").getBoundingClientRect();
    const onTop = document.elementFromPoint(btn.left + btn.width / 2, btn.top + btn.height / 2);
    const rr = root.getBoundingClientRect();
    const shown = (el) => {
      for (let a = el; a && a !== root.parentNode; a = a.parentElement) {
        const cs = getComputedStyle(a);
        if (cs.display === "none" || cs.opacity !== "1" || cs.contentVisibility === "hidden") return "hidden by " + a.className;
      }
      const cs = getComputedStyle(el);
      if (cs.visibility !== "visible") return "invisible";
      if (cs.transform !== "none" || cs.translate !== "none" || cs.clipPath !== "none" || cs.filter !== "none" || cs.maskImage !== "none") return "transformed or clipped";
      if (parseFloat(cs.textIndent) !== 0) return "indented";
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return "empty";
      if (r.left < rr.left || r.right > rr.right + 0.5 || r.top < rr.top || r.bottom > rr.bottom + 0.5) return "outside the faceplate";
      return "ok";
    };
    const mark = root.querySelector(".oq-mark"), img = root.querySelector(".oq-mark-img");
    const mr = img.getBoundingClientRect();
    const atMark = document.elementFromPoint(mr.left + mr.width / 2, mr.top + mr.height / 2);
    return {
      marker: style(marker) + "/" + style(marker2),
      button: onTop && onTop.id,
      mark: shown(mark), img: shown(img) + " " + Math.round(mr.width) + "x" + Math.round(mr.height),
      markOnTop: !!atMark && mark.contains(atMark),
      labels: [...root.querySelectorAll(".oq-label, .oq-value")].map(shown).filter((s) => s !== "ok"),
    };
  });
}

async function mountRow(page, row) {
  await page.evaluate(({ plugin, assets, row }) => {
    if (window.__fp) window.__fp.destroy();
    window.__fp = null;
    const host = document.getElementById("host");
    const skin = row ? { json: row.json || { skin: 2, name: row.name }, css: row.css, assets } : null;
    window.__fp = OQFaceplate.mountFaceplate(host, { plugin, skin, level: () => 0.5, onBypass: () => {} });
    // The markers sit right after the faceplate's root, where a sibling selector would reach them.
    host.appendChild(document.getElementById("marker"));
    host.appendChild(document.getElementById("marker2"));
  }, { plugin: PLUGIN, assets: ASSETS, row });
  // Let images, fonts and animations start their fetches.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForTimeout(120);
}

for (const csp of [false, true]) {
  test(`hostile skins are stopped ${csp ? "with" : "without"} the Content-Security-Policy`, async () => {
    const page = await openPage(csp);
    hits.length = 0;
    await mountRow(page, null);
    const clean = await inspect(page);
    assert.deepEqual({ ...clean, marker: undefined }, { marker: undefined, button: "hostbtn", mark: "ok", img: "ok 14x14", markOnTop: true, labels: [] });
    const failures = [];
    for (const row of rows(origin)) {
      hits.length = 0;
      await mountRow(page, row);
      const got = await inspect(page);
      const want = { ...clean, hits: [] };
      const seen = { ...got, hits: hits.slice() };
      if (JSON.stringify(seen) !== JSON.stringify(want)) failures.push({ row: row.name, seen });
    }
    assert.deepEqual(failures, []);
    assert.equal(await page.evaluate(() => document.querySelectorAll("style[data-oq-skin], style[data-oq-rules]").length), 2);
    await page.evaluate(() => window.__fp.destroy());
    assert.equal(await page.evaluate(() => document.querySelectorAll("style[data-oq-skin], style[data-oq-rules]").length), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}

test("the rows are hostile: unfiltered, their sheets reach the canary", async () => {
  const page = await openPage(false);
  await mountRow(page, null);
  const missed = [];
  for (const row of rows(origin).filter((r) => r.fetches)) {
    hits.length = 0;
    // The sheet as written, on a probe outside any faceplate carrying the classes it names.
    await page.evaluate((css) => {
      const s = document.createElement("style");
      s.className = "raw";
      s.textContent = css;
      document.head.appendChild(s);
      const probe = document.createElement("div");
      probe.className = "raw oq-chassis oq-panel oq-header oq-label";
      probe.textContent = "probe";
      document.body.appendChild(probe);
    }, row.css);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.waitForTimeout(150);
    await page.evaluate(() => document.querySelectorAll("style.raw").forEach((s) => s.remove()));
    if (hits.length === 0) missed.push(row.name);
  }
  assert.deepEqual(missed, []);
  // and the markers do move when a sibling selector is not scoped
  const moved = await page.evaluate(() => {
    const before = getComputedStyle(document.getElementById("marker")).color;
    const s = document.createElement("style");
    s.textContent = ".oqfp ~ p { color: rgb(255, 0, 0) }";
    document.head.appendChild(s);
    const after = getComputedStyle(document.getElementById("marker")).color;
    s.remove();
    return before !== after;
  });
  assert.equal(moved, true);
  await page.context().close();
});
