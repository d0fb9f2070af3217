// The last script: uncaught errors go to the plug-in log (message and place
// only, never prompt text or tokens), then the page starts.
window.addEventListener("error", (e) => {
  const file = e.filename ? String(e.filename).split(/[?#]/)[0].split("/").pop() : "";
  OQHost.log(`UI error: ${e.message} at ${file}:${e.lineno || 0}`).catch(() => {});
});
window.addEventListener("unhandledrejection", (e) => {
  const r = e.reason;
  OQHost.log(`UI promise: ${r && r.message ? r.message : r}`).catch(() => {});
});
boot();
