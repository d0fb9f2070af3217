// Key geometry in fractions of the key area's width, and the hit test that
// turns a point in the key area into a note and a velocity.

// Black keys sit off the boundary above the white key below them.
const BLACK_OFFSET = { 1: -0.12, 3: 0.12, 6: -0.15, 8: 0, 10: 0.15 };
const BLACK_WIDTH = 0.6;
const BLACK_DEPTH = 0.62;

// { whites: [{note, index, left, width}], blacks: [{note, left, width}], count }
function keyLayout(low, high) {
  const whites = [];
  const blacks = [];
  for (let n = low; n <= high; n++) if (!isBlack(n)) whites.push(n);
  const W = whites.length;
  const w = whites.map(function (note, i) { return { note: note, index: i, left: i / W, width: 1 / W }; });
  let below = -1;
  for (let n = low; n <= high; n++) {
    if (!isBlack(n)) { below++; continue; }
    const centre = (below + 1 + BLACK_OFFSET[n % 12]) / W;
    blacks.push({ note: n, left: centre - BLACK_WIDTH / W / 2, width: BLACK_WIDTH / W });
  }
  return { whites: w, blacks: blacks, count: W };
}

function velocityAt(t) { return Math.round(20 + 107 * Math.min(1, Math.max(0, t))); }

// x, y relative to the key area's top left; null outside it horizontally.
function hitTest(layout, x, y, width, height) {
  if (!(width > 0) || !(height > 0) || !(x >= 0) || x >= width || layout.count === 0) return null;
  const yy = Math.min(height, Math.max(0, y));
  const blackBottom = height * BLACK_DEPTH;
  if (yy < blackBottom) {
    for (let i = 0; i < layout.blacks.length; i++) {
      const b = layout.blacks[i];
      const l = b.left * width;
      if (x >= l && x < l + b.width * width) return { note: b.note, velocity: velocityAt(yy / blackBottom) };
    }
  }
  const idx = Math.min(layout.count - 1, Math.max(0, Math.floor(x / (width / layout.count))));
  return { note: layout.whites[idx].note, velocity: velocityAt(yy / height) };
}
