// Fixture packages for the faceplate tests, built here rather than read
// from files.
export function fixturePlugin(extra = {}) {
  return Object.assign({
    id: "com.example.fixture",
    name: "Fixture Synth",
    kind: "instrument",
    version: "1.2.0",
    parameters: [
      { id: "cutoff", name: "Cutoff", type: "float", min: 20, max: 20000, default: 1200, unit: "Hz", scale: "log", group: "Filter", description: "Filter cut-off" },
      { id: "res", name: "Resonance", type: "float", min: 0, max: 1, default: 0.3, group: "Filter" },
      { id: "fmode", name: "Mode", type: "enum", options: [{ value: "lp", label: "LP" }, { value: "bp", label: "BP" }, { value: "hp", label: "HP" }], default: "lp", group: "Filter" },
      { id: "drive", name: "Drive", type: "float", min: -24, max: 24, default: 0, unit: "dB", group: "Filter" },
      { id: "attack", name: "Attack", type: "float", min: 0, max: 5000, default: 10, unit: "ms", group: "Envelope" },
      { id: "decay", name: "Decay", type: "float", min: 0, max: 5000, default: 300, unit: "ms", group: "Envelope" },
      { id: "sustain", name: "Sustain", type: "float", min: 0, max: 100, default: 70, unit: "%", group: "Envelope" },
      { id: "release", name: "Release", type: "float", min: 0, max: 5000, default: 400, unit: "ms", group: "Envelope" },
      { id: "voices", name: "Voices", type: "int", min: 1, max: 8, default: 8, group: "Voice" },
      { id: "glide", name: "Glide", type: "bool", default: false, group: "Voice" },
      { id: "wave", name: "Wave", type: "enum", options: ["Saw", "Square", "Triangle", "Sine", "Noise", "Pulse"], default: "Saw", group: "Voice" },
      { id: "mix", name: "Dry/Wet", type: "float", min: 0, max: 100, default: 100, unit: "%", group: "Output" },
      { id: "gain", name: "Gain", type: "float", min: -60, max: 12, default: 0, unit: "dB", group: "Output" },
      { id: "secret", name: "Hidden", type: "float", hidden: true },
    ],
    presets: [{ id: "init", name: "Init" }, { id: "warm", name: "Warm Pad" }, { id: "bright", name: "Bright Lead" }],
  }, extra);
}
