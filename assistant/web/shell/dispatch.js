/* ===== Clicks, typing and keys ===== */

// Actions by data-act; each region adds its own.
const ACTIONS = Object.create(null);
// Typing routes by element id; "toolField" for elements with data-tool-field.
const INPUTS = Object.create(null);
// Enter (without Shift) by element id.
const ENTER_KEYS = Object.create(null);
// Form submissions by form id.
const FORMS = Object.create(null);

// Clicks are swallowed while a drag into the DAW runs and just after it
// ends, so the mouse release of a drag is never a click.
const dragGuard = { active: false, endedAt: -Infinity };
const DRAG_CLICK_MS = 400;

function clickSwallowed() {
  return dragGuard.active || Date.now() - dragGuard.endedAt < DRAG_CLICK_MS;
}

Object.assign(ACTIONS, {
  "close-menu": () => closeMenu(),
  "menu-pick": (el) => {
    const handler = openMenuState && openMenuState.onPick;
    closeMenu();
    if (handler) handler(String(el.dataset.v));
  },
  "coach-ok": () => hideCoach(),
  "copy-text": (el) => {
    copyText(el.dataset.body || "").then(
      () => toast("Copied", "copy"),
      () => {},
    );
  },
  unclamp: (el) => {
    el.classList.remove("is-clamped");
    el.removeAttribute("data-act");
  },
  "open-web": (el) => {
    closeMenu();
    const url = httpsUrl(el.dataset.url);
    if (!url) return;
    OQHost.openExternal(url).catch(() => {});
    toast("Opened in your browser", "external-link");
  },
  tab: (el) => setTab(el.dataset.tab),
});

function onClick(e) {
  if (clickSwallowed()) {
    e.preventDefault();
    e.stopPropagation();
    return;
  }
  const r = root();
  const el = e.target instanceof Element ? e.target.closest("[data-act]") : null;
  if (!el || !r.contains(el)) return;
  const action = ACTIONS[el.dataset.act];
  if (action) action(el, e);
}

function onInput(e) {
  const t = e.target;
  if (!(t instanceof Element)) return;
  const route = (t.id && INPUTS[t.id]) || (t.hasAttribute("data-tool-field") ? INPUTS.toolField : null);
  if (route) route(t, e);
}

function onSubmit(e) {
  e.preventDefault();
  const handler = e.target && FORMS[e.target.id];
  if (handler) handler(e.target, e);
}

const isField = (el) =>
  !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
const isButtonLike = (el) => !!el && (el.tagName === "BUTTON" || el.getAttribute("role") === "button");

// The tab list is one Tab stop (the open tab): the arrows, Home and End move
// the focus along it, round the ends, and Enter or Space opens the tab
// focused, so that passing a tab does not load its view.
const TAB_LIST_KEYS = ["ArrowLeft", "ArrowRight", "Home", "End"];

function focusTabFrom(tab, key) {
  const tabs = $$("#tabs [role=tab]");
  const at = tabs.indexOf(tab);
  const n = tabs.length;
  const next = key === "Home" ? 0 : key === "End" ? n - 1 : (at + (key === "ArrowRight" ? 1 : -1) + n) % n;
  tabs[next].focus();
}

function onKeyDown(e) {
  if (state.screen !== "app") return;
  const t = document.activeElement;
  if (e.key === "Escape") {
    if (openMenuState) {
      e.preventDefault();
      closeMenu();
    }
    hideCoach();
    return;
  }
  if (
    (e.key === "Enter" || e.key === " ") &&
    e.target instanceof Element &&
    e.target.getAttribute("role") === "button" &&
    e.target.dataset.act &&
    e.target.tagName !== "BUTTON"
  ) {
    e.preventDefault();
    e.target.click();
    return;
  }
  if (e.isComposing || e.keyCode === 229) return;
  if (t && t.getAttribute("role") === "tab" && TAB_LIST_KEYS.includes(e.key) && !e.altKey && !e.ctrlKey && !e.metaKey) {
    e.preventDefault();
    focusTabFrom(t, e.key);
    return;
  }
  if (e.key === "Enter" && t && t.id && ENTER_KEYS[t.id] && !(t.id === "prompt" && e.shiftKey)) {
    e.preventDefault();
    ENTER_KEYS[t.id](t, e);
    return;
  }
  if (isField(t) || openMenuState) return;
  if ((state.tab === "sounds" || state.tab === "library") && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
    e.preventDefault();
    moveSel(e.key === "ArrowDown" ? 1 : -1);
    return;
  }
  if (e.key === " " && state.sel && !isButtonLike(t)) {
    e.preventDefault();
    togglePlay(state.sel);
  }
}

// A page hidden for a while may have missed events (they are not queued):
// read the sign-in state and the host context again when it shows.
function resyncOnShow() {
  if (document.visibilityState !== "visible" || !OQHost.native) return;
  OQHost.auth.state().then(
    (s) => {
      if (s && typeof s === "object") OQHost.emit("auth", s);
    },
    () => {},
  );
  OQHost.getContext().then(
    (c) => {
      if (c && typeof c === "object") OQHost.emit("context", c);
    },
    () => {},
  );
}

function installListeners() {
  const r = root();
  r.addEventListener("click", onClick, true);
  r.addEventListener("input", onInput);
  r.addEventListener("submit", onSubmit);
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("visibilitychange", resyncOnShow);
}

installListeners();
