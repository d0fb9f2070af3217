// Messages for the user: a toast that fades after a while.
function toast(text, error) {
  if (!text) return;
  const t = $("toast");
  t.textContent = text;
  t.classList.toggle("error", !!error);
  t.classList.add("show");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { t.classList.remove("show"); }, TOAST_MS);
}
