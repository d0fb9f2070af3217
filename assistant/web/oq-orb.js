// OQOrb: the assistant's animated mark, drawn on a canvas by the chat view.
// Nothing draws it yet; the page shows the still logo mark.
const OQOrb = Object.freeze({});
