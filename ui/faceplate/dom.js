// Building elements. Package texts (names, labels, units, descriptions) are
// outside input: they reach the page only as text nodes and as values of
// fixed, harmless attributes. Markup is never parsed from text.

const SVG_NS = "http://www.w3.org/2000/svg";

// Attributes that could run code, fetch something or restyle the page never
// take a value through here.
function checkAttrName(name) {
  if (/^on/i.test(name) || /^(href|xlink:href|src|srcset|style|action|formaction)$/i.test(name)) {
    throw new Error("faceplate: refusing attribute " + name);
  }
}

function applyAttrs(node, attrs) {
  if (!attrs) return;
  for (const name in attrs) {
    const v = attrs[name];
    if (v === undefined || v === null || v === false) continue;
    checkAttrName(name);
    node.setAttribute(name, v === true ? "" : String(v));
  }
}

function appendKids(node, kids) {
  for (let i = 0; i < kids.length; i++) {
    const k = kids[i];
    if (k === null || k === undefined || k === false) continue;
    if (Array.isArray(k)) appendKids(node, k);
    else if (typeof k === "string" || typeof k === "number") node.appendChild(node.ownerDocument.createTextNode(String(k)));
    else node.appendChild(k);
  }
}

// h(doc, "div", {class: "x", "aria-label": name}, child, "text", ...)
function h(doc, tag, attrs) {
  const node = doc.createElement(tag);
  applyAttrs(node, attrs);
  appendKids(node, Array.prototype.slice.call(arguments, 3));
  return node;
}

function svg(doc, tag, attrs) {
  const node = doc.createElementNS(SVG_NS, tag);
  applyAttrs(node, attrs);
  appendKids(node, Array.prototype.slice.call(arguments, 3));
  return node;
}

function setText(node, text) {
  const t = String(text);
  if (node.textContent !== t) node.textContent = t;
}

// Our own numbers and colours on a node's style, always winning over page styles.
function setVar(node, name, value) {
  node.style.setProperty(name, String(value), "important");
}
