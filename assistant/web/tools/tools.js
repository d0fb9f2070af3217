/* ===== Region: Tools and workflows ===== */
// The Tools tab: the catalogue of the service's tools as cards by category,
// the panel of one tool (a form built from the tool's live input schema and
// an output column), and the service's workflows, which run in the chat.
//
// For the other regions: TOOLS, TOOL_BY_ID (id -> card {id, name, in,
// out, ...}), TOOL_ROLE (role -> card id: "stems", "key", "tempo",
// "reimagine", "midi", "kindra", "train:<type>", "build:effect",
// "build:instrument"), openTool(cardId, inputAssetId),
// setToolInput(cardId, field, assetId), runTool(card), applyDetectedKey(output),
// forgetWorkflows() (sign-out: the loaded workflows are the account's).

// tools.json, put in place by the page's build.
const TOOL_CATALOGUE = /* oq-tool-catalogue */ [];

const CATEGORIES = [
  { id: "create", label: "Create" },
  { id: "edit", label: "Edit" },
  { id: "own", label: "Own" },
  { id: "promote", label: "Promote" },
  { id: "act", label: "Act" },
  { id: "distribute", label: "Distribute" },
  { id: "earn", label: "Earn" },
  { id: "analyze", label: "Analyze" },
  { id: "build", label: "Build & Train" },
  { id: "assist", label: "Assist & Learn" },
];
const VERB = {
  create: "Generate",
  edit: "Apply",
  own: "Check",
  promote: "Create",
  act: "Start",
  distribute: "Prepare",
  earn: "Open",
  analyze: "Analyze",
  build: "Build",
  assist: "Ask",
};

const TOOLS = TOOL_CATALOGUE.map((c) => ({
  ...c,
  modelFilter: c.modelFilter ? new RegExp(c.modelFilter, "i") : undefined,
}));
const TOOL_BY_ID = Object.assign(Object.create(null), Object.fromEntries(TOOLS.map((c) => [c.id, c])));
const TOOL_ROLE = Object.fromEntries(TOOLS.filter((c) => c.role).map((c) => [c.role, c.id]));

const PROMPT_WORDS = ["prompt", "description", "style"];
const TAKES_NAMES = new Set(["versions", "num_versions", "takes", "n"]);
const TEMPO_PROPS = ["bpm", "tempo", "tempo_bpm"];
const CAPTURE_SUFFIX = / — capture \d+$/;

let WORKFLOWS = [];
const workflowsLoad = { running: false, loaded: false, error: "" };
const toolsRegistry = { loading: false, error: "" };

const toolById = (id) => (own(TOOL_BY_ID, id) ? TOOL_BY_ID[id] : null);
// Who the page works for now: answers that come after the account changed
// are dropped.
const accountKey = () => String((state.user && (state.user.id || state.user.email)) || "");
const opensKindra = (card) => !!card && (card.role === "kindra" || String(card.role || "").startsWith("train:"));
const makesAudio = (card) => !!card && (card.out || []).some((m) => m === "audio" || m === "stems");
const isPromptField = (f) => PROMPT_WORDS.some((w) => f.name.toLowerCase().includes(w));

function toolForm(id) {
  if (!state.toolForm[id]) state.toolForm[id] = { values: {}, files: {}, ctx: true };
  return state.toolForm[id];
}

function toolMatches(card, query) {
  return !query || `${card.name} ${card.desc}`.toLowerCase().includes(query);
}

// The name of a file without its extension and a capture's number.
function baseNameOf(a) {
  return String((a && a.name) || "")
    .replace(/\.[A-Za-z0-9]{2,4}$/, "")
    .replace(CAPTURE_SUFFIX, "");
}

/* --- Grid --- */

function renderTools() {
  const view = document.getElementById("viewTools");
  if (!view) return;
  const card = state.toolOpen ? toolById(state.toolOpen) : null;
  if (card) {
    fill(view, renderToolPanel(card));
    return;
  }
  const seg = (key, label) =>
    h("button", {
      type: "button",
      class: "seg-btn",
      role: "tab",
      "aria-selected": String(state.toolsSeg === key),
      dataset: { act: "tools-seg", seg: key },
      text: label,
    });
  const head = h(
    "div",
    { class: "tools-head" },
    h(
      "div",
      { class: "seg", role: "tablist", "aria-label": "Tools or workflows" },
      seg("tools", "Tools"),
      seg("workflows", `Workflows${workflowsLoad.loaded ? ` (${WORKFLOWS.length})` : ""}`),
    ),
    state.toolsSeg === "tools"
      ? [
          h(
            "label",
            { class: "search" },
            ic("search"),
            h("input", {
              id: "toolSearch",
              type: "search",
              placeholder: "Search AI tools…",
              value: state.toolsQuery,
              autocomplete: "off",
              "aria-label": "Search AI tools",
            }),
          ),
          h("p", { class: "tools-hint", text: "Drag a clip from your session onto a tool to start with it" }),
          h(
            "div",
            { class: "cat-chips" },
            CATEGORIES.map((c) =>
              h("button", {
                type: "button",
                class: "chip",
                dataset: { act: "cat-jump", cat: c.id },
                text: c.label,
              }),
            ),
          ),
        ]
      : null,
  );
  const body = h("div", { class: "tools-body", id: "toolsBody" }, renderToolsBody());
  fill(view, h("div", { class: "tools" }, head, body));
}

function toolCardEl(card) {
  return h(
    "button",
    {
      type: "button",
      class: "tool-card",
      title: card.desc,
      dataset: { act: "tool-open", tool: card.id, drop: "tool" },
    },
    h("span", { class: "tile", dataset: { hue: card.hue } }, ic(card.icon)),
    h(
      "span",
      { class: "tool-text" },
      h("span", { class: "tool-name" }, card.name, card.isNew ? h("span", { class: "new-mark", text: "NEW" }) : null),
      h("span", { class: "tool-desc", text: card.desc }),
    ),
  );
}

function renderToolsBody() {
  if (state.toolsSeg === "workflows") return renderWorkflows();
  const query = state.toolsQuery.trim().toLowerCase();
  const out = [];
  if (!query) {
    out.push(
      h(
        "div",
        { class: "tools-hero" },
        h("span", { class: "tile tile--lg", dataset: { hue: "magenta" } }, ic("sparkles")),
        h(
          "div",
          { class: "tools-hero-text" },
          h("h2", { text: "Quillmate" }),
          h("p", { class: "tools-hero-line", text: "One agent. Every tool. Just describe the song you’re after." }),
          h("p", {
            text: "Intelligent music creation with multi-step reasoning. Quillmate picks the right tools, chains them together, and gets you there in one go — every individual tool below is also available if you want hands-on control.",
          }),
        ),
        h("button", {
          type: "button",
          class: "btn btn--primary",
          dataset: { act: "tab", tab: "agent" },
          text: "Open Quillmate",
        }),
      ),
    );
  }
  for (const cat of CATEGORIES) {
    const cards = TOOLS.filter((c) => c.cat === cat.id && toolMatches(c, query));
    if (!cards.length) continue;
    out.push(
      h(
        "section",
        { class: "tool-cat", dataset: { cat: cat.id } },
        h("h3", { class: "tool-cat-title", text: cat.label }),
        h("div", { class: "tool-grid" }, cards.map(toolCardEl)),
      ),
    );
  }
  if (query && out.length === 0) {
    out.push(
      h(
        "div",
        { class: "tools-none" },
        h("p", { text: `No tool matches “${state.toolsQuery.trim()}”.` }),
        h("button", { type: "button", class: "link", dataset: { act: "tools-ask" }, text: "Ask Quillmate instead" }),
      ),
    );
  }
  return out;
}

function redrawToolsBody() {
  const body = document.getElementById("toolsBody");
  if (body) fill(body, renderToolsBody());
  else if (state.tab === "tools") renderTools();
}
