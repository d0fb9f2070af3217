// The page's work with the account service: the generation core, and the
// views that run it: Sounds, the assistant chat, Tools, style models
// (Kindra), the library and the plug-in packages. One region each, replaced
// as a whole by its own work (README.md).

/* ===== Region: Generation core ===== */
// Tool binding, payload fitting, runs, outputs into assets and result
// blocks. Not built yet: nothing here runs.

/* ===== End of region: Generation core ===== */

/* ===== Region: Sounds and kit ===== */

function renderSounds() {
  fill(document.getElementById("viewSounds"),
    emptyState("audio-lines", "Sounds", "Sounds made for this session will be listed here."));
}

/* ===== End of region: Sounds ===== */

/* ===== Region: Assistant chat ===== */

function renderChat() {
  fill(document.getElementById("viewAgent"),
    emptyState("message-square-more", "Quillmate", "Your conversations with Quillmate will show here."));
}

// The chips of the files attached to the next message.
function renderAttachments() {}

/* ===== End of region: Assistant chat ===== */

/* ===== Region: Tools and workflows ===== */

function renderTools() {
  fill(document.getElementById("viewTools"),
    emptyState("wand-sparkles", "Tools", "The account’s tools will be listed here."));
}

/* ===== End of region: Tools ===== */

/* ===== Region: Style models ===== */

function renderKindra() {
  fill(document.getElementById("viewKindra"),
    emptyState("kindra", "Kindra", "Style models you make or save will show here."));
}

// Loads the account's style-model catalogues in the background.
function loadKindraCatalogues() {}

/* ===== End of region: Style models ===== */

/* ===== Region: Library and plug-in packages ===== */

function renderLibrary() {
  fill(document.getElementById("viewLibrary"),
    emptyState("library", "Library", "Files in your Orquilo library will be listed here."));
}

// Loads the next page of the library list (the first when it is empty).
async function loadLibraryPage() {}

function renderPlugins() {
  fill(document.getElementById("viewPlugins"),
    emptyState("sliders-vertical", "Plugins", "Plug-in packages in your library will be listed here."));
}

// Reloads a package list older than a few seconds in the background.
function refreshPluginsIfStale() {}

/* ===== End of region: Library and plug-in packages ===== */
