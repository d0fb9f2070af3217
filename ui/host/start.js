// Start-up: the page's listeners for the plug-in's events and its own
// controls, then the first state.
OQFaceplate.injectStyles(document);

on("oqPlugin", function () { init(); });
on("oqValues", function (values) { if (fp) fp.setValues(values); });
on("oqPreset", function (id) { if (fp) fp.setPreset(id); });
on("oqBypass", function (b) { if (fp) fp.setBypassed(!!b); });
on("oqLevel", function (v) { level = typeof v === "number" && Number.isFinite(v) ? v : 0; });
on("oqKeys", function (k) {
  if (!kb || !isObject(k)) return;
  // Offs first: a key released and struck again within one tick stays lit.
  if (Array.isArray(k.off)) k.off.forEach(function (n) { kb.noteOff(n); });
  if (Array.isArray(k.on)) k.on.forEach(function (pair) { if (Array.isArray(pair)) kb.noteOn(pair[0], pair[1]); });
});
on("oqAccount", function (a) { renderAccount(a); });
on("oqLibraryChanged", function () { if (view === "library") refreshLibrary(); });
on("oqMessage", function (m) { if (isObject(m)) toast(textOf(m.text), !!m.error); });

$("tabPlugin").addEventListener("click", function () { setView("plugin"); });
$("tabLibrary").addEventListener("click", function () { setView("library"); });
$("openLibrary").addEventListener("click", function () { setView("library"); });
$("modePlugins").addEventListener("click", function () { setLibMode("plugins"); });
$("modeAudio").addEventListener("click", function () { setLibMode("audio"); });
$("loadBtn").addEventListener("click", function () { call("oqPickFile"); });
$("loadFileBtn").addEventListener("click", function () { call("oqPickFile"); });
$("openFolder").addEventListener("click", function () { call("oqOpenFolder"); });
$("accountBtn").addEventListener("click", function () { call("oqAccountAction"); });
$("lookBtn").addEventListener("click", toggleLook);
search.addEventListener("input", function () {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(refreshLibrary, SEARCH_DELAY_MS);
});
document.addEventListener("dragenter", onDragOver);
document.addEventListener("dragover", onDragOver);
document.addEventListener("dragleave", onDragLeave);
document.addEventListener("drop", onDrop);
document.addEventListener("dragend", function () { highlightDrop(false); });

watchFit();
setLibMode("plugins");
setView("plugin");
init();
