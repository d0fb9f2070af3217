// The page global's members.

const PUBLIC_API = Object.freeze({
  mountKeyboard: mountKeyboard,
});
