// Answers of the host page's natives for the page tests, built here: start-up
// states, library rows, audio rows and account objects.
import { fixturePlugin } from "./fixture_package.mjs";

export const account = {
  signedOut: { state: "signed-out", code: "", who: "", running: false, line: "", error: false, audioLine: "" },
  pending: { state: "pending", code: "WXYZ-1234", who: "", running: false, line: "", error: false, audioLine: "" },
  signedIn: {
    state: "signed-in", code: "", who: "ana@example.com", running: false,
    line: "My plugins: 1 new.", error: false, audioLine: "4 audio files. Click to audition, drag a saved one into your DAW.",
  },
};

export const skinnedPlugin = () => fixturePlugin({
  id: "com.example.skinned",
  skin: { json: { skin: 2, name: "Neon Night", base: "arcade", tokens: { accent: "#ff3d7f" } } },
});

export const effectPlugin = () => fixturePlugin({
  id: "com.example.delay", name: "Fixture Delay", kind: "effect", version: "0.9.1",
  parameters: [
    { id: "time", name: "Time", type: "float", min: 1, max: 2000, default: 350, unit: "ms", group: "Delay" },
    { id: "feedback", name: "Feedback", type: "float", min: 0, max: 100, default: 40, unit: "%", group: "Delay" },
    { id: "mix", name: "Mix", type: "float", min: 0, max: 100, default: 30, unit: "%", group: "Output" },
  ],
  presets: [{ id: "slap", name: "Slapback" }],
});

export function initState({ plugin = null, instrument = true, values = {}, preset = "", bypassed = false, acct = account.signedOut } = {}) {
  return { plugin, values, preset, bypassed, product: instrument ? "Orquilo Instrument" : "Orquilo FX", instrument, account: acct };
}

export const libraryRows = [
  { file: "/lib/Plugins/fixture-synth.oq", name: "Fixture Synth", version: "1.2.0", category: "Synth", description: "A warm analogue-style pad" },
  { file: "/lib/Plugins/glass-keys.oq", name: "Glass Keys", version: "2.0.0", category: "Keys", description: "" },
  { file: "/lib/Plugins/tape-echo.oq", name: "Tape Echo", version: "0.3.1", category: "Delay", description: "Wobbly repeats" },
];

export const audioRows = [
  { id: "a1", title: "Night Drive", detail: "Song · 2:31", prompt: "synthwave with gated drums", local: true, playing: true, downloading: false },
  { id: "a2", title: "Kick 909", detail: "Sound · 0:01", prompt: "", local: true, playing: false, downloading: false, dawFile: "/home/ana/Orquilo/Audio/Kick 909 - 1a2b3c4d.wav" },
  { id: "a3", title: "Rain Stem", detail: "Stem · 1:04", prompt: "soft rain", local: false, playing: false, downloading: true },
  { id: "a4", title: "Lo-fi Loop", detail: "", prompt: "dusty keys", local: false, playing: false, downloading: false },
];
