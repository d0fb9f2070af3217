// The account library as the fake account service answers GET /api/library:
// newest first, paged after the (createdAt, id) cursor, filtered by the
// query's `q` (in the display name) and `tag`.
export function libraryRoute(items) {
  const sorted = items.slice().sort((a, b) => (a.createdAt === b.createdAt ? (a.id < b.id ? 1 : -1)
    : a.createdAt < b.createdAt ? 1 : -1));
  return (req) => {
    const q = req.query || {};
    let list = sorted;
    if (q.q) list = list.filter((i) => String(i.displayName || "").toLowerCase().includes(String(q.q).toLowerCase()));
    if (q.tag) list = list.filter((i) => (i.tags || []).includes(q.tag));
    if (q.afterCreatedAt !== undefined) {
      const at = list.findIndex((i) => i.createdAt === q.afterCreatedAt && i.id === q.afterId);
      list = at < 0 ? [] : list.slice(at + 1);
    }
    return { status: 200, body: { items: list.slice(0, Number(q.pageLimit) || 50) } };
  };
}

// n library items made by `make(i)`, one minute apart, the first the newest.
export function libraryItems(n, make = () => ({})) {
  const start = Date.parse("2025-02-20T12:00:00Z");
  return Array.from({ length: n }, (_, i) => ({
    id: `i${i}`, blobHash: `bh${i}`, mimeType: "audio/mpeg", originalFilename: `take-${i}.mp3`, displayName: `Take ${i}`,
    tags: [], metadataJson: "{}", createdAt: new Date(start - i * 60000).toISOString(), sizeBytes: 1000, ...make(i),
  }));
}
