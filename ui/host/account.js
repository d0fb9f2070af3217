// The account button and line of the library view.
function renderAccount(a) {
  if (!isObject(a) || Object.keys(a).length === 0) return;
  state.account = a;
  const st = textOf(a.state);
  const pending = st === "pending";
  const inNow = st === "signed-in";
  const running = !!a.running;
  const button = $("accountBtn");
  button.textContent = pending ? "Cancel" : inNow ? (running ? "Syncing..." : "Sync") : "Sign in";
  button.disabled = inNow && running;
  button.classList.toggle("primary", !pending && !inNow);
  const line = $("accountLine");
  line.replaceChildren();
  if (pending) {
    const code = textOf(a.code);
    if (code) line.append("Finish signing in in your browser. Code ", el("span", "code", code));
    else line.append("Finish signing in in your browser...");
  } else if (inNow) {
    const who = textOf(a.who);
    if (who) line.append("Signed in as ", el("b", null, who), ". ");
    if (running) line.append("Syncing...");
    else line.append(el("span", a.error ? "err" : null, textOf(libMode === "audio" ? a.audioLine : a.line)));
  } else {
    line.append("Sign in to get the plugins you build on Orquilo, and your audio.");
  }
}
