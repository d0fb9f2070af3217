// Orquilo Instrument on a DAW's track, in a process of its own: the headless
// VST3 host's track program (tests/vst3host/track_player.cpp) plays it until
// stopped. It meets the assistant's harness in the harness's work folder (its
// library, slots, data and cache folders), as an instance in a DAW meets the
// assistant on one computer. CTest passes the program's and the bundle's
// paths in OQ_VST3_TRACK and OQ_INSTRUMENT_BUNDLE; run by hand, they default
// to ./build.
import path from "node:path";
import { startHarnessProcess } from "./harness_process.mjs";
import { repoRoot } from "./paths.mjs";

export const trackProgramPath =
  process.env.OQ_VST3_TRACK || path.join(repoRoot, "build/tests/vst3host/oq_vst3_track");
export const instrumentBundlePath =
  process.env.OQ_INSTRUMENT_BUNDLE || path.join(repoRoot, "build/vst3/Orquilo Instrument.vst3");

// Starts an instance on the track named `track`, with the folders of the
// harness whose work folder is `folder`; resolves once it is on the track.
export async function startInstrumentTrack(folder, track) {
  const within = (child) => path.join(folder, child);
  const h = await startHarnessProcess(trackProgramPath, [instrumentBundlePath, track], {
    HOME: within("home"),
    XDG_DATA_HOME: within("data"),
    XDG_CACHE_HOME: within("cache"),
    OQ_LIBRARY_DIR: within("library"),
    OQ_SLOTS_DIR: within("slots"),
    // Signed out, with a service address nobody listens on: a package from
    // the library needs no account.
    ORQUILO_API_BASE: "http://127.0.0.1:9",
    ORQUILO_LOGTO_ISSUER: "http://127.0.0.1:9/oidc",
  });
  return { plugin: h.ready.plugin, stop: () => h.stop() };
}
