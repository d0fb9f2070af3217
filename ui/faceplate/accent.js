// One tint per plug-in id, for pages that colour a package's card.

const CARD_ACCENTS = ["#ffb066", "#ffd166", "#4ad1e0", "#ff5d8f", "#9dff3c", "#7cd2ff", "#bdb0ff"];

function accentFor(id) {
  const s = String(id);
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (h * 31 + s.charCodeAt(i)) >>> 0;
  return CARD_ACCENTS[h % CARD_ACCENTS.length];
}
