/* --- Slots --- */

const slotHost = (kind) => (kind === "instrument" ? "Orquilo Instrument" : "Orquilo FX");
const slotKindOf = (row) => (row.kind === "instrument" ? "instrument" : "fx");

function slotTrack(slot) {
  const track = textOf(slot.track).trim();
  if (track) return track;
  return slot.kind === "instrument" ? "Unnamed MIDI track" : "Unnamed track";
}

// A beacon's colour reaches the page's style only as a plain hex colour.
function slotColour(slot) {
  const c = textOf(slot.colour);
  return /^#[0-9a-fA-F]{3,8}$/.test(c) ? c : "#93d3fb";
}

const pendingFor = (pid) => Object.values(slotState.pending).some((p) => p.pid === pid);
const tracksOf = (pid) => slotState.list.filter((s) => s.pluginId === pid).map(slotTrack);

function startSlotPolling() {
  if (slotState.timer) return;
  pollSlots();
  slotState.timer = setInterval(() => {
    if (state.screen !== "app") return;
    if (state.tab === "plugins" || Object.keys(slotState.pending).length) pollSlots();
  }, SLOT_POLL_MS);
}

function pollSlots() {
  if (slotPolling) return slotPolling;
  slotPolling = (async () => {
    let list;
    try {
      list = await OQHost.slots.list();
    } catch (e) {
      return;
    } finally {
      slotPolling = null;
    }
    if (!Array.isArray(list)) return;
    list = list.filter((s) => isPlainObject(s) && typeof s.id === "string");
    const now = Date.now();
    for (const [sid, p] of Object.entries(slotState.pending)) {
      const slot = list.find((s) => s.id === sid);
      const taken = !!slot && slot.req === p.req;
      if (taken && typeof slot.result === "string" && slot.result !== "" && slot.result !== "loading") {
        delete slotState.pending[sid];
        if (slot.result === "ok") toast([{ b: p.name }, " is on ", { b: slotTrack(slot) }]);
        else toast(`Couldn’t load ${p.name} on ${slotTrack(slot)}: ${slot.result}`, "circle-alert");
      } else if (!taken && now - p.at > SLOT_PENDING_MS) {
        delete slotState.pending[sid];
        toast(`Couldn’t reach that track’s ${p.host}. Is the project still open?`, "circle-alert");
      }
    }
    // Beacons are rewritten every few hundred milliseconds; only what they
    // say, not when they said it, redraws the view.
    const key = JSON.stringify([list.map(({ seen, ...rest }) => rest), Object.keys(slotState.pending).sort()]);
    if (key === slotState.key) return;
    slotState.key = key;
    slotState.list = list;
    if (state.tab === "plugins") drawPlugins();
  })();
  return slotPolling;
}

function openSendMenu(anchor, pluginId) {
  const row = findPlugin(pluginId);
  if (!row || !anchor) return null;
  const kind = slotKindOf(row);
  const host = slotHost(kind);
  const slots = slotState.list.filter((s) => s.kind === kind);
  const icon = kind === "instrument" ? "piano" : "sliders-horizontal";
  const items = slots.length
    ? [
        { header: `Load ${row.name} on…` },
        ...slots.map((s) => ({
          v: "slot:" + s.id,
          label: slotTrack(s),
          icon,
          checked: s.pluginId === row.id,
          sub:
            s.pluginId === row.id
              ? "Already here · reload it"
              : s.pluginId
                ? `Replaces ${textOf(s.pluginName) || textOf(s.pluginId)}`
                : `Empty ${host}`,
        })),
      ]
    : [
        { header: `No ${host} on a track yet` },
        {
          v: "none",
          label: `Add ${host} to ${kind === "instrument" ? "a MIDI track" : "an audio track"} in your DAW`,
          sub: "It appears here a second later",
          icon: "plus",
          wrap: true,
        },
      ];
  return openMenu(
    anchor,
    items,
    (v) => {
      if (v.startsWith("slot:")) sendToSlot(row, v.slice(5));
    },
    { width: 300 },
  );
}

async function sendToSlot(row, slotId) {
  const slot = slotState.list.find((s) => s.id === slotId);
  if (!slot) return;
  let answer;
  try {
    answer = await OQHost.slots.load(slotId, { pluginId: row.id, version: row.version, name: row.name });
  } catch (e) {
    answer = null;
  }
  if (!answer || answer.ok !== true) {
    toast(`Couldn’t reach ${slotTrack(slot)}: ${(answer && textOf(answer.error)) || "it closed"}`, "circle-alert");
    return;
  }
  slotState.pending[slotId] = {
    req: answer.req,
    name: row.name,
    pid: row.id,
    host: slotHost(slot.kind),
    at: Date.now(),
  };
  if (state.tab === "plugins") drawPlugins();
  pollSlots();
}
