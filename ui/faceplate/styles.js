// The faceplate stylesheet (tokens, base looks, element styles and the
// embedded page font), added to a document once.

function injectStyles(doc) {
  const d = doc || (typeof document !== "undefined" ? document : null);
  if (!d || d.querySelector("style[data-oq-faceplate]")) return;
  const style = d.createElement("style");
  style.setAttribute("data-oq-faceplate", "");
  style.textContent = STYLESHEET;
  (d.head || d.documentElement).appendChild(style);
}

const BASES = Object.freeze(["orquilo", "arcade", "stainless", "analog", "neon", "paper"]);
