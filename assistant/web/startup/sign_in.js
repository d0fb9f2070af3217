// The page's link to the plug-in around the views: start-up, sign-in, host
// events and the saved session; previews, drag-out preparation and drag and
// drop. Two regions, in startup/ and preview/ (README.md).

/* ===== Region: Start-up, sign-in, host events and saved session ===== */
// boot() runs once, from main.js. Each start-up step stands on its own: a
// step that fails is skipped and the next one runs, so the page always
// reaches the sign-in screen or the app. Sign-in itself (device code,
// tokens, keychain) is the plug-in's; the page starts it, shows the code and
// follows the "auth" events. The session the page keeps in the DAW project
// is saved here and restored once, before the sign-in state is read, so a
// reopened project's inputs are in place when the app first draws.

const SAVE_DELAY_MS = 400;
// The plug-in refuses a state of more than 65536 bytes outright; the page
// keeps its part well under that.
const SAVED_SESSION_MAX_BYTES = 60000;
const SAVED_SESSION_MIN_ENTRIES = 5;
const SAVED_SESSION_LIMITS = { session: 60, sounds: 40, liked: 100, kindraSaved: 100 };
const SAVED_ASSET_FIELDS = [
  "id",
  "name",
  "kind",
  "path",
  "fileId",
  "blobHash",
  "source",
  "bars",
  "bpm",
  "dur",
  "key",
  "sig",
  "mime",
  "size",
  "type",
  "inst",
  "isStem",
  "stemName",
];
const ENTER_APP_DELAY_MS = 600; // the "done" step shows before the app
const WELCOME_DELAY_MS = 500;
const FOCUS_DELAY_MS = 30;
const RETRY_TOAST_MIN_SECONDS = 2;
const UI_SCALES = [
  ["S", 0.85],
  ["M", 1],
  ["L", 1.25],
];
const EMAIL_SHAPE = /^\S+@\S+\.\S+$/;

let saveTimer = null;
let lastSavedText = null; // the text the plug-in holds; an unchanged save is skipped
let enterTimer = null;
let welcomeTimer = null;

/* --- Sign-in screen --- */

function renderOutsideCard() {
  fill(
    document.getElementById("login"),
    h(
      "div",
      { class: "login-card login-card--outside" },
      h("img", { class: "login-logo", src: "logo-full.png", alt: "Orquilo", width: 320, height: 73 }),
      h("h1", { class: "login-title", text: "Open Orquilo in your DAW" }),
      h("p", {
        class: "login-lead",
        text: "This page is the Orquilo plugin’s window. Load the plugin on a track in your DAW or video editor to use it.",
      }),
    ),
  );
}

// The host line under the brand panel: host, format (when it differs) and rate.
function loginHostText() {
  const ctx = state.ctx;
  return [
    ctx.host,
    ctx.format && ctx.format !== ctx.host ? ctx.format : "",
    ctx.sampleRate ? `${Number(ctx.sampleRate) / 1000} kHz` : "",
  ]
    .filter(Boolean)
    .join(" · ");
}

function updateLoginHost() {
  const el = document.getElementById("loginHost");
  if (el && el.textContent !== loginHostText()) el.textContent = loginHostText();
}

// The picture of the flow: a clip from the DAW, the chat, a clip made for it.
function loginBrand() {
  const clip = (id, shape, name, line, hue, icon) =>
    h(
      "div",
      { class: "flow-clip" },
      h("span", { class: "tile tile--sm", dataset: { hue } }, ic(icon)),
      h(
        "div",
        { class: "flow-text" },
        h("div", { class: "flow-name", text: name }),
        h("div", { class: "flow-line", text: line }),
      ),
      waveHTML({ id, seed: id, shape }, 40),
    );
  return h(
    "section",
    { class: "login-brand", "aria-label": "Orquilo" },
    h(
      "div",
      { class: "login-flow", "aria-hidden": "true" },
      clip("login-vox", "vocal", "Vox Lead", "From your DAW · 4 bars", "blue", "mic"),
      h(
        "div",
        { class: "flow-chat" },
        h("span", { class: "tile tile--sm tile--qm" }, ic("sparkles")),
        h("span", { class: "flow-name", text: "Quillmate" }),
      ),
      clip("login-sub", "bass", "Sub bass line", "F minor · 124 BPM", "indigo", "audio-waveform"),
    ),
    h("h2", { class: "login-headline", text: "Your AI music team, inside your DAW." }),
    h("p", { class: "login-tagline", text: "Capture a part. Describe a sound. Drag it back in." }),
    h("p", { class: "login-host", id: "loginHost", text: loginHostText() }),
  );
}

// The device code in boxes, split in two halves: at its first hyphen, else
// after ceil(length / 2) characters.
function codeHalves(code) {
  const text = String(code || "").toUpperCase();
  if (!text) return ["---", "---"];
  const at = text.indexOf("-");
  const cut = at >= 0 ? at : Math.ceil(text.length / 2);
  return [text.slice(0, cut), text.slice(cut)].map((half) => half.replace(/-/g, ""));
}

function codeBoxes(code) {
  const [first, second] = codeHalves(code);
  const boxes = (half) =>
    h(
      "span",
      { class: "code-half" },
      Array.from(half).map((c) => h("span", { class: "code-box", text: c })),
    );
  return h(
    "div",
    { class: "login-code", role: "img", "aria-label": `Code ${first} ${second}` },
    boxes(first),
    boxes(second),
  );
}

function spinnerLine(text) {
  return h("p", { class: "login-wait" }, h("span", { class: "spinner", "aria-hidden": "true" }), h("span", { text }));
}

function backButton() {
  return h(
    "button",
    { type: "button", class: "login-back", dataset: { act: "login-back" } },
    ic("chevron-left"),
    "Back",
  );
}

function loginChoose() {
  const l = state.login;
  return [
    h("h1", { class: "login-title", text: "Sign in to Orquilo" }),
    h(
      "button",
      { type: "button", class: "btn btn--primary btn--wide", dataset: { act: "login-browser" } },
      ic("external-link"),
      "Continue in browser",
    ),
    h(
      "div",
      { class: "login-providers" },
      ["Google", "Apple"].map((p) =>
        h("button", {
          type: "button",
          class: "btn btn--wide",
          dataset: { act: "login-browser", provider: p },
          text: `Continue with ${p}`,
        }),
      ),
    ),
    h("div", { class: "login-divider", role: "separator", text: "or use email" }),
    h(
      "form",
      { id: "loginForm", class: "login-form", novalidate: true },
      h(
        "div",
        { class: "login-field-head" },
        h("label", { for: "loginEmail", text: "Email" }),
        h("button", { type: "button", class: "link-btn", dataset: { act: "login-forgot" }, text: "Forgot password?" }),
      ),
      h("input", {
        id: "loginEmail",
        class: "text-field",
        type: "email",
        name: "email",
        autocomplete: "email",
        placeholder: "you@example.com",
        value: l.email,
        "aria-invalid": l.error ? "true" : null,
        "aria-describedby": l.error ? "loginError" : null,
      }),
      l.error ? h("p", { class: "login-error", id: "loginError", role: "alert", text: l.error }) : null,
      h("button", { type: "submit", class: "btn btn--wide", text: "Continue with email" }),
      h("p", {
        class: "login-note",
        text: "You’ll enter your password on the Orquilo page in your browser, so it never passes through your DAW.",
      }),
    ),
    h(
      "p",
      { class: "login-alt" },
      "New to Orquilo? ",
      h("button", {
        type: "button",
        class: "link-btn",
        dataset: { act: "login-signup" },
        text: "Create a free account",
      }),
    ),
    h("p", { class: "login-legal", text: "By continuing you agree to the Orquilo Terms and Privacy Policy." }),
  ];
}

function loginBrowser() {
  const l = state.login;
  return [
    backButton(),
    h("h1", { class: "login-title", text: "Finish in your browser" }),
    h(
      "p",
      { class: "login-lead" },
      "We opened Orquilo sign-in",
      l.provider ? ` — choose ${l.provider} there` : "",
      ". Check that it shows this code, then confirm there.",
    ),
    codeBoxes(l.code),
    spinnerLine("Waiting for you to confirm…"),
    h(
      "div",
      { class: "login-actions" },
      h(
        "button",
        { type: "button", class: "btn", dataset: { act: "login-reopen" } },
        ic("external-link"),
        "Open the page again",
      ),
      h("button", { type: "button", class: "btn", dataset: { act: "login-copy" } }, ic("copy"), "Copy link"),
    ),
    h("p", { class: "login-note", text: "You can sign in with Google, Apple or your email on that page." }),
  ];
}

const LOGIN_STEPS = {
  choose: loginChoose,
  starting: () => [spinnerLine("Opening your browser…")],
  browser: loginBrowser,
  expired: () => [
    backButton(),
    h("h1", { class: "login-title", text: "That code expired" }),
    h("p", { class: "login-lead", text: "Codes last a few minutes. Get a new one and confirm it in your browser." }),
    h("button", {
      type: "button",
      class: "btn btn--primary btn--wide",
      dataset: { act: "login-browser" },
      text: "Get a new code",
    }),
  ],
  done: () => [
    h("span", { class: "login-check" }, ic("check")),
    h("h1", { class: "login-title", text: "You’re signed in" }),
    h("p", { class: "login-lead", text: "Opening Orquilo…" }),
  ],
};

function renderLogin() {
  const step = LOGIN_STEPS[state.login.step] ? state.login.step : "choose";
  fill(
    document.getElementById("login"),
    h(
      "div",
      { class: "login-wrap" },
      loginBrand(),
      h("div", { class: "login-card", dataset: { step } }, LOGIN_STEPS[step]()),
    ),
  );
  if (step === "choose" && !state.login.error) {
    setTimeout(() => {
      if (document.hasFocus()) focusEmail();
    }, FOCUS_DELAY_MS);
  }
}

function focusEmail() {
  const field = document.getElementById("loginEmail");
  if (field) field.focus({ preventScroll: true });
}

async function startSignIn(provider, extra = {}) {
  state.login = { ...state.login, step: "starting", provider: provider || null, error: "" };
  renderLogin();
  let r;
  try {
    r = await OQHost.auth.startBrowserSignIn({ provider: provider || undefined, ...extra });
  } catch (e) {
    r = { error: e && e.message };
  }
  // An "auth" event (signed in elsewhere, or the code itself) may have moved on.
  if (state.screen !== "login" || state.login.step !== "starting") return;
  if (!r || typeof r !== "object" || r.error) {
    state.login = {
      ...state.login,
      step: "choose",
      error: (r && typeof r.error === "string" && r.error) || "Sign-in couldn’t start.",
    };
  } else {
    state.login = {
      ...state.login,
      step: "browser",
      code: String(r.code || ""),
      url: String(r.completeUrl || r.url || ""),
    };
  }
  renderLogin();
}

function submitEmail(form) {
  const field = form.querySelector("#loginEmail");
  const email = String(field ? field.value : "").trim();
  state.login.email = email;
  let error = "";
  if (!email) error = "Enter your email.";
  else if (!EMAIL_SHAPE.test(email)) error = "That email doesn’t look right. Check it and try again.";
  if (error) {
    state.login.error = error;
    renderLogin();
    focusEmail();
    return;
  }
  startSignIn(null, { email });
}

Object.assign(ACTIONS, {
  "login-browser": (el) => startSignIn(el.dataset.provider || null),
  "login-signup": () => startSignIn(null, { signup: true }),
  "login-back": () => {
    OQHost.auth.cancel().catch(() => {});
    state.login = { ...state.login, step: "choose", error: "", code: "", url: "" };
    renderLogin();
  },
  // Only a web address leaves for the browser.
  "login-reopen": () => {
    const url = httpsUrl(state.login.url);
    if (!url) return;
    OQHost.openExternal(url).catch(() => {});
    toast("Opened the sign-in page in your browser", "external-link");
  },
  "login-copy": () => {
    if (!state.login.url) return;
    copyText(state.login.url).then(
      () => toast("Link copied", "copy"),
      () => {},
    );
  },
  "login-forgot": () => {
    OQHost.openExternal(`${WEBSITE}/`).catch(() => {});
    toast("Opened in your browser", "external-link");
  },
});
FORMS.loginForm = (form) => submitEmail(form);
INPUTS.loginEmail = (el) => {
  state.login.email = el.value;
};
