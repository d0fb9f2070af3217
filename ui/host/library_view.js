// The two views and the library: installed packages and the account's
// audio, their rows, and loading a package from a row.
function markSegment(a, b, first) {
  $(a).classList.toggle("on", first);
  $(a).setAttribute("aria-selected", String(first));
  $(b).classList.toggle("on", !first);
  $(b).setAttribute("aria-selected", String(!first));
}

function setView(v) {
  view = v === "library" ? "library" : "plugin";
  $("pluginView").hidden = view !== "plugin";
  $("libraryView").hidden = view !== "library";
  markSegment("tabPlugin", "tabLibrary", view === "plugin");
  call("oqView", view);
  if (view === "library") {
    refreshLibrary();
    search.focus();
  }
}

function setLibMode(m) {
  libMode = m === "audio" ? "audio" : "plugins";
  markSegment("modePlugins", "modeAudio", libMode === "plugins");
  search.setAttribute("placeholder", libMode === "audio" ? "Search your audio: title, prompt, tag" : "Search your plugins");
  call("oqAudioStop");
  renderAccount(state.account);
  refreshLibrary();
}

function signedIn() { return isObject(state.account) && state.account.state === "signed-in"; }

async function refreshLibrary() {
  const serial = ++listSerial;
  const query = search.value.trim();
  if (libMode === "audio") {
    const rows = await call("oqAudioSearch", query);
    if (serial !== listSerial) return;
    audio = Array.isArray(rows) ? rows : [];
    renderAudio(query);
  } else {
    const rows = await call("oqLibrary");
    if (serial !== listSerial) return;
    plugins = Array.isArray(rows) ? rows : [];
    renderPlugins(query);
  }
}

function showNone(text) { list.replaceChildren(el("div", "none", text)); }

function renderPlugins(query) {
  const q = query.toLowerCase();
  const shown = plugins.filter(function (r) {
    if (!isObject(r)) return false;
    return q === "" || [textOf(r.name), textOf(r.category), textOf(r.description)].join(" ").toLowerCase().includes(q);
  });
  if (shown.length === 0) {
    if (plugins.length > 0) showNone("Nothing in your Library matches that.");
    else if (signedIn()) showNone("No plugins yet. Build one in chat on " + WEBSITE + ", then press Sync.");
    else showNone("Your Library is empty. Sign in to get the plugins you build on Orquilo, or drop a .oq here.");
    return;
  }
  list.replaceChildren.apply(list, shown.map(pluginRow));
}

function pluginRow(r) {
  const name = textOf(r.name);
  const row = el("div", "row plugin");
  row.setAttribute("role", "listitem");
  row.setAttribute("tabindex", "0");
  const texts = el("div", "texts");
  texts.append(el("div", "name", name), el("div", "meta", textOf(r.description) || textOf(r.category)));
  row.append(el("div", "icon", name ? Array.from(name)[0].toUpperCase() : "?"), texts, el("span", "pill", "v" + textOf(r.version)));
  const load = function () { loadFile(r.file); };
  row.addEventListener("click", load);
  row.addEventListener("keydown", function (e) {
    if (e.key !== "Enter") return;
    e.preventDefault();
    load();
  });
  return row;
}

function renderAudio(query) {
  const rows = audio.filter(isObject);
  if (rows.length === 0) {
    if (query !== "") showNone("No audio matches that.");
    else if (signedIn()) showNone("No audio yet. Songs, stems and sounds you make on Orquilo show up here.");
    else showNone("Sign in to see the audio you have made on Orquilo.");
    return;
  }
  list.replaceChildren.apply(list, rows.map(audioRow));
}

// "file://" address of an absolute path, each segment URI-encoded, for
// file managers and DAWs that take the drag as a list of addresses.
function fileUrl(path) { return "file://" + path.split("/").map(encodeURIComponent).join("/"); }

function audioRow(a) {
  const id = textOf(a.id);
  const saved = !!a.local;
  const playing = !!a.playing;
  const row = el("div", "row audio" + (playing ? " playing" : ""));
  row.setAttribute("role", "listitem");
  row.setAttribute("tabindex", "0");
  row.setAttribute("title", saved ? "Click to audition. Drag into your DAW." : "Click to download and audition.");
  const texts = el("div", "texts");
  const meta = [textOf(a.detail), textOf(a.prompt)].filter(function (t) { return t !== ""; }).join("   ");
  texts.append(el("div", "name", textOf(a.title)), el("div", "meta", meta));
  const pill = a.downloading ? "Downloading" : playing ? "Playing" : saved ? "Saved" : "Online";
  row.append(el("div", "icon play", playing ? "\u25a0" : "\u25b6"), texts,
             el("span", "pill" + (pill === "Saved" ? " saved" : ""), pill));
  if (saved) row.append(el("span", "grip", "\u2807\u2807"));

  // On Linux the web view sits in a window the plug-in's own drag cannot
  // start from, so a saved row whose DAW file is ready carries it in the
  // page's own drag; everywhere else the native side starts the drag.
  const dawFile = textOf(a.dawFile);
  const dragsItself = linux && saved && dawFile !== "";
  let press = null;
  row.addEventListener("pointerdown", function (e) {
    if (e.button === 0) press = { x: e.clientX, y: e.clientY };
  });
  row.addEventListener("pointermove", function (e) {
    if (!press || !saved || dragsItself) return;
    if (Math.abs(e.clientX - press.x) + Math.abs(e.clientY - press.y) <= DRAG_THRESHOLD_PX) return;
    press = null;
    call("oqAudioDrag", id);
  });
  row.addEventListener("pointerup", function () {
    if (!press) return;
    press = null;
    call("oqAudioClick", id);
  });
  row.addEventListener("pointercancel", function () { press = null; });
  row.addEventListener("keydown", function (e) {
    if (e.key !== "Enter") return;
    e.preventDefault();
    call("oqAudioClick", id);
  });
  if (dragsItself) {
    row.setAttribute("draggable", "true");
    row.addEventListener("dragstart", function (e) {
      press = null;
      if (!e.dataTransfer) return;
      let address;
      try {
        address = fileUrl(dawFile);
      } catch (err) {
        e.preventDefault();  // a path no address can carry
        return;
      }
      e.dataTransfer.effectAllowed = "copy";
      e.dataTransfer.setData("text/uri-list", address);
      e.dataTransfer.setData("text/plain", dawFile);
      ownDrag = true;
    });
    row.addEventListener("dragend", function () { ownDrag = false; });
  }
  return row;
}

async function loadFile(path) {
  const answer = await call("oqLoadFile", textOf(path));
  const error = typeof answer === "string" ? answer : "";
  if (error) toast(error, true);
  else setView("plugin");
}
