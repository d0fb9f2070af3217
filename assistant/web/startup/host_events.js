/* --- Host events --- */

// A time signature as the page uses it: a value of 0 or less reads as 4,
// as the plug-in's own musical time does, so no bar is ever 0 long.
function normSig(sig) {
  const part = (v) => (Number.isInteger(v) && v > 0 ? v : 4);
  return Array.isArray(sig) ? [part(sig[0]), part(sig[1])] : [4, 4];
}

// A track colour the style sheet may take: a hex colour, else the DAW's.
function trackColor(color) {
  return typeof color === "string" && /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(color) ? color : "#93d3fb";
}

function onContext(ev) {
  if (!ev || typeof ev !== "object" || Array.isArray(ev)) return;
  const prev = state.ctx;
  const hasTempo = typeof ev.tempo === "number" && ev.tempo > 0;
  const track = ev.track && typeof ev.track === "object" ? ev.track : {};
  const fps = Number(ev.fps);
  state.ctx = {
    ...ev,
    host: typeof ev.host === "string" ? ev.host : prev.host,
    sampleRate: Number(ev.sampleRate) > 0 ? Number(ev.sampleRate) : prev.sampleRate,
    channels: ev.channels === "Mono" ? "Mono" : "Stereo",
    hasTempo,
    tempo: hasTempo ? ev.tempo : state.manualTempo || prev.tempo || 120,
    sig: normSig(ev.sig),
    track: {
      ...track,
      name: typeof track.name === "string" && track.name ? track.name : "This track",
      color: trackColor(track.color),
      // Whether the DAW named the track; "This track" stands in when not.
      known: typeof track.name === "string" && track.name !== "" && track.known !== false,
    },
    fps: fps > 0 ? Math.round(fps * 1000) / 1000 : null,
  };
  const ctx = state.ctx;
  if (ctx.videoHost && !state.modeChosen) state.modeVideo = true;
  if (state.screen !== "app") {
    updateHeaderLive();
    updateLoginHost();
    return;
  }
  const structural =
    ctx.host !== prev.host ||
    !!ctx.araSupported !== !!prev.araSupported ||
    ctx.track.name !== prev.track.name ||
    ctx.track.known !== prev.track.known ||
    ctx.track.color !== prev.track.color ||
    ctx.sampleRate !== prev.sampleRate ||
    !!ctx.loop !== !!prev.loop ||
    ctx.hasTempo !== prev.hasTempo;
  if (structural) {
    if (!ctx.araSupported) state.araOn = false;
    renderRail();
  } else {
    updateRailLive();
  }
  updateHeaderLive();
  if (ctx.tempo !== prev.tempo || ctx.sig[0] !== prev.sig[0] || ctx.sig[1] !== prev.sig[1]) {
    renderSounds();
    renderAttachments();
    renderPlayer();
    if (state.toolOpen) renderTools();
    schedulePrepRefresh();
  }
}

function onRetry(ev) {
  const seconds = ev && Number(ev.seconds);
  if (seconds >= RETRY_TOAST_MIN_SECONDS) toast(`Busy, retrying in ${seconds} s`, "clock");
}

function onOffline(offline) {
  state.offline = !!offline;
  const banner = document.getElementById("offlineBanner");
  if (state.offline && !banner) {
    root().prepend(
      h(
        "div",
        { id: "offlineBanner", class: "offline-banner", role: "status" },
        ic("cloud"),
        "You’re offline. Previews and prepared files still work.",
      ),
    );
  } else if (!state.offline && banner) {
    banner.remove();
  }
}

OQHost.on("context", onContext);
OQHost.on("auth", onAuth);
OQHost.on("retry", onRetry);
OQ.on("offline", onOffline);
