// The look preference per package (its own skin or the classic faceplate),
// kept in the page's storage.
function readLook(id) {
  try {
    return textOf(window.localStorage.getItem(LOOK_KEY + textOf(id)));
  } catch (e) {
    return "";
  }
}

function writeLook(id, value) {
  try {
    window.localStorage.setItem(LOOK_KEY + textOf(id), value);
  } catch (e) {
    // Without storage the package simply keeps its own look.
  }
}
