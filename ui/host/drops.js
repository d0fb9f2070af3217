// Files and addresses dropped on the window: a package is loaded, the
// page's own drags and text into the search field are left alone.
function dragTypes(dt) { return dt && dt.types ? Array.from(dt.types) : []; }

function acceptsDrag(dt) {
  const types = dragTypes(dt);
  return types.includes("Files") || types.includes("text/uri-list") || types.includes("text/plain");
}

function firstAddress(text) {
  const lines = textOf(text).split(/\r?\n/).map(function (l) { return l.trim(); });
  return lines.find(function (l) { return l !== "" && l[0] !== "#"; }) || "";
}

// A "file://" address (with or without the "localhost" host) becomes its
// decoded path; any other text is taken as a path as it is.
function droppedPath(text) {
  if (!/^file:\/\//i.test(text)) return text;
  let rest = text.slice(7);
  if (/^localhost\//i.test(rest)) rest = rest.slice(9);
  try {
    return decodeURIComponent(rest);
  } catch (e) {
    return rest;
  }
}

function highlightDrop(onOff) { $("emptyCard").classList.toggle("drop", onOff); }

// Text dragged into the search field is typed there, not loaded.
function typesIntoSearch(e) {
  const types = dragTypes(e.dataTransfer);
  return e.target === search && !types.includes("Files") && !types.includes("text/uri-list");
}

// Every drag over the page is handled here, so a drop nobody takes never
// makes the web view navigate to the dropped file.
function onDragOver(e) {
  if (typesIntoSearch(e)) return;
  e.preventDefault();
  const ok = !ownDrag && acceptsDrag(e.dataTransfer);
  if (e.dataTransfer) e.dataTransfer.dropEffect = ok ? "copy" : "none";
  highlightDrop(ok);
}

function onDragLeave(e) {
  if (e.relatedTarget === null) highlightDrop(false);
}

function onDrop(e) {
  if (typesIntoSearch(e)) return;
  e.preventDefault();
  highlightDrop(false);
  if (ownDrag) return;
  const dt = e.dataTransfer;
  if (!acceptsDrag(dt)) return;
  const address = firstAddress(dt.getData("text/uri-list")) || firstAddress(dt.getData("text/plain"));
  if (address) {
    loadFile(droppedPath(address));
  } else if (linux && dragTypes(dt).includes("Files")) {
    // Files with no address cannot be reached from here.
    toast("Drop a .oq file from your file manager.", true);
  }
}
