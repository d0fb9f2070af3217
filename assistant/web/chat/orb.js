// OQOrb: the assistant's animated mark. The brand mark is drawn as coloured
// dots on a canvas; a state (thinking, loading, speaking, ...) decides how
// the dots light up, and pulses travel through them as waves.
//
//   OQOrb.mountOrbs(scope)   gives every <canvas data-orb="state" data-px="18">
//                            in scope a mark (once), and destroys the marks
//                            whose canvas has left the document
//   new OQOrb.OrquiloOrb(canvas, {size, still})
//     .setState(name) .pause() .resume() .destroy()
//
// With reduced motion preferred (or `still`), a mark draws one static frame
// and never asks for an animation frame. A running mark stops while the page
// is hidden and while it is paused.
const OQOrb = (() => {
  const STATES = [
    "idle",
    "waiting",
    "listening",
    "thinking",
    "loading",
    "processing",
    "broadcast",
    "speaking",
    "done",
    "error",
    "sleep",
  ];
  const MAX_STEP_S = 0.06;
  const MAX_WAVES = 5;
  const WAVE_WIDTH = 0.18; // of R
  const ERROR_TINT = [255, 68, 80];
  const ERROR_MIX = 0.82;
  const DONE_HOLD_S = 1.6;
  const BROADCAST_PERIOD_S = 2.6;
  const TAU = Math.PI * 2;

  // The mark in units of its own height, centred on (0, 0): a ring of large
  // dots with a short tail to the lower right, an inner ring and a core.
  // Each dot is [x, y, radius].
  const MARK = (() => {
    const dots = [];
    const ring = (r, count, size, turn = 0) => {
      for (let i = 0; i < count; i++) {
        const a = TAU * (i / count + turn);
        dots.push([r * Math.sin(a), -r * Math.cos(a), size * (0.85 + (0.3 * ((i * 7) % 5)) / 4)]);
      }
    };
    ring(0.4, 18, 0.034);
    ring(0.27, 12, 0.028, 1 / 24);
    ring(0.14, 6, 0.024);
    dots.push([0, 0, 0.03]);
    for (const [x, y, s] of [
      [0.3, 0.34, 0.026],
      [0.38, 0.42, 0.022],
      [0.46, 0.5, 0.018],
    ])
      dots.push([x, y, s]);
    let top = Infinity;
    let bottom = -Infinity;
    for (const [, y, s] of dots) {
      top = Math.min(top, y - s);
      bottom = Math.max(bottom, y + s);
    }
    const mid = (top + bottom) / 2;
    const height = bottom - top;
    return dots.map(([x, y, s]) => [x / height, (y - mid) / height, s / height]);
  })();

  // (radius as a share of R, count, dot radius as a share of the width)
  const HALO = [
    [0, 1, 0.016],
    [0.1, 6, 0.013],
    [0.2, 10, 0.013],
    [1.06, 20, 0.011],
    [1.14, 24, 0.01],
  ];

  // The colour ring: hues around the mark, starting at the top.
  const RING = [
    [147, 211, 251],
    [167, 155, 248],
    [241, 162, 194],
    [245, 185, 148],
    [94, 210, 155],
  ];

  function ringColor(t) {
    const x = (((t % 1) + 1) % 1) * RING.length;
    const i = Math.floor(x);
    const f = x - i;
    const a = RING[i % RING.length];
    const b = RING[(i + 1) % RING.length];
    return [0, 1, 2].map((k) => a[k] + (b[k] - a[k]) * f);
  }

  const turnOf = (x, y) => (Math.atan2(x, -y) / TAU + 1) % 1;
  const posMod = (v, m) => ((v % m) + m) % m;

  function prefersStill() {
    try {
      return !!(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
    } catch (e) {
      return false;
    }
  }

  class OrquiloOrb {
    constructor(canvas, { size = 96, still = false, state = "idle" } = {}) {
      this.canvas = canvas;
      this.ctx = canvas.getContext("2d");
      this.ratio = Math.min(2, window.devicePixelRatio || 1);
      this.size = size;
      this.still = !!still || prefersStill();
      this.state = STATES.includes(state) ? state : "idle";
      this.time = 0; // seconds since the mark started
      this.since = 0; // this.time when the state was set
      this.waves = [];
      this.voice = 0.1;
      this.nextPulse = 0; // seconds until the state's next automatic pulse
      this.paused = false;
      this.destroyed = false;
      this.frames = 0; // frames drawn, for whoever watches the mark
      this.raf = 0;
      this.last = 0;
      this.layout();
      this.enter();
      this.onVisibility = () => this.schedule();
      document.addEventListener("visibilitychange", this.onVisibility);
      this.frame = (now) => this.onFrame(now);
      this.redraw();
    }

    layout() {
      const px = Math.round(this.size * this.ratio);
      this.canvas.width = px;
      this.canvas.height = px;
      const R = 0.44 * px;
      const scale = 0.92 * px;
      const dots = MARK.map(([x, y, s]) => {
        const t = turnOf(x, y);
        return {
          d: Math.hypot(x, y) * scale,
          t,
          color: ringColor(t),
          r: s * scale,
          seed: Math.random() * 1000,
          halo: false,
        };
      });
      for (const [share, count, r] of HALO) {
        for (let i = 0; i < count; i++) {
          const t = count === 1 ? 0 : i / count;
          dots.push({ d: share * R, t, color: ringColor(t), r: r * px, seed: Math.random() * 1000, halo: true });
        }
      }
      this.px = px;
      this.R = R;
      this.dots = dots;
    }

    setState(name) {
      if (this.destroyed || !STATES.includes(name) || name === this.state) return;
      this.state = name;
      this.enter();
      this.redraw();
    }

    // A new state starts its own clock and its own waves.
    enter() {
      this.since = this.time;
      this.waves = [];
      this.nextPulse = 0;
      if (this.state === "done") this.pulse(true, 1.9);
      else if (this.state === "listening") this.pulse(false, 1.0);
    }

    pulse(outward, strength) {
      const R = this.R;
      this.waves.push(outward ? { r: 0.1 * R, v: 0.55 * R, s: strength } : { r: 1.1 * R, v: -0.5 * R, s: strength });
      while (this.waves.length > MAX_WAVES) this.waves.shift();
    }

    pause() {
      this.paused = true;
      this.schedule();
    }

    resume() {
      this.paused = false;
      this.schedule();
    }

    destroy() {
      if (this.destroyed) return;
      this.destroyed = true;
      this.stop();
      document.removeEventListener("visibilitychange", this.onVisibility);
    }

    stop() {
      if (this.raf) cancelAnimationFrame(this.raf);
      this.raf = 0;
      this.last = 0;
    }

    // Runs the loop while the mark moves, is not paused and the page shows.
    schedule() {
      const run = !this.destroyed && !this.still && !this.paused && document.visibilityState !== "hidden";
      if (!run) this.stop();
      else if (!this.raf) this.raf = requestAnimationFrame(this.frame);
    }

    redraw() {
      if (this.still) this.drawStill();
      else this.schedule();
    }

    // The one frame of a still mark: a single wave at 0.6 R, two seconds in.
    drawStill() {
      const R = this.R;
      this.time = 2;
      this.since = 0;
      this.waves = [{ r: 0.6 * R, v: 0, s: 0.9, w: 0.2 * R }];
      this.draw(0, 0);
    }

    onFrame(now) {
      this.raf = 0;
      if (this.destroyed) return;
      const dt = this.last ? Math.min(MAX_STEP_S, Math.max(0, (now - this.last) / 1000)) : 0;
      this.last = now;
      this.step(dt);
      if (this.destroyed) return;
      this.schedule();
    }

    step(dt) {
      const R = this.R;
      this.time += dt;
      const T = this.time - this.since;
      for (const w of this.waves) w.r += w.v * dt;
      this.waves = this.waves.filter((w) => w.r >= -0.2 * R && w.r <= 1.6 * R);
      if (this.state === "done" && T >= DONE_HOLD_S) {
        this.setState("idle");
        return;
      }
      this.autoPulse(dt);
      let ox = 0;
      let oy = 0;
      if (this.state === "error") {
        const amount = 0.02 * this.px * Math.max(0, 1 - T / 0.5);
        ox = (Math.random() * 2 - 1) * amount;
        oy = (Math.random() * 2 - 1) * amount;
      }
      this.draw(ox, oy);
    }

    autoPulse(dt) {
      const every = {
        idle: [true, 0.45, 4.5],
        waiting: [false, 0.35, 2.6],
        listening: [false, 0.9, 1.5],
      }[this.state];
      if (this.state === "speaking") {
        const target = Math.random() < 0.18 ? 0.1 : 0.35 + 0.65 * Math.random();
        this.voice += (target - this.voice) / 2;
      }
      if (!every && this.state !== "speaking") return;
      this.nextPulse -= dt;
      if (this.nextPulse > 0) return;
      if (every) {
        this.pulse(every[0], every[1]);
        this.nextPulse = every[2];
      } else {
        this.pulse(true, 0.4 + 0.9 * this.voice);
        this.nextPulse = 0.35 + 0.35 * Math.random();
      }
    }

    waveAt(d) {
      let sum = 0;
      for (const w of this.waves) {
        const width = w.w || WAVE_WIDTH * this.R;
        sum += Math.exp(-(((d - w.r) / width) ** 2)) * w.s;
      }
      return sum;
    }

    // How far a broadcast ring lights the distance d (0..1).
    broadcastAt(d) {
      const R = this.R;
      const p = posMod(this.time, BROADCAST_PERIOD_S) / BROADCAST_PERIOD_S;
      const r = 1.42 * R * p;
      const level = d >= r ? Math.exp(-((d - r) ** 2) / (2 * (0.075 * R) ** 2)) : Math.exp((d - r) / (0.26 * R));
      return level * Math.min(1, 10 * p) * (1 - 0.3 * p);
    }

    brightness(dot) {
      const { time } = this;
      const T = time - this.since;
      const b = 0.5 + 0.5 * Math.sin(1.4 * time + dot.seed);
      const dr = dot.d / this.R;
      if (this.state === "broadcast") {
        const level = this.broadcastAt(dot.d);
        return dot.halo ? level : 0.13 + 1.2 * level;
      }
      if (dot.halo) return 0;
      const W = this.waveAt(dot.d);
      switch (this.state) {
        case "idle":
          return 0.2 + 0.14 * b + 0.9 * W;
        case "waiting":
          return 0.15 + 0.05 * b + 0.6 * W + (dr <= 0.52 && Math.floor(time * 1.15) % 2 === 0 ? 0.5 : 0);
        case "sleep":
          return Math.sin(0.5 * time + dot.seed) > 0.93 ? 0.18 : 0.06;
        case "listening":
          return 0.24 + 0.1 * b + 1.0 * W;
        case "thinking": {
          const c = posMod(0.55 * time, 1);
          const raw = Math.abs(dot.t - c);
          const delta = Math.min(raw, 1 - raw);
          return (
            0.14 +
            0.06 * b +
            1.1 * Math.exp(-(delta * delta) / (2 * 0.012)) +
            (Math.sin(3 * time + 7 * dot.seed) > 0.96 ? 0.5 : 0)
          );
        }
        case "loading":
          return 0.1 + 1.15 * Math.exp(-7 * posMod(dot.t - 0.9 * time, 1));
        case "processing": {
          const v = dr - 0.55 * time;
          const x = Math.abs(v - 0.5 * Math.round(v / 0.5));
          return 0.24 + 0.08 * b + 1.05 * Math.exp(-(x * x) / 0.012);
        }
        case "speaking":
          return 0.22 + 0.3 * this.voice + 1.0 * W;
        case "done":
          return 0.24 + 0.5 * Math.max(0, 1 - T / 1.1) + 1.3 * W;
        case "error":
          return 0.2 + 0.08 * b + (T < 1 && Math.floor(T * 6) % 2 === 0 ? 0.55 : 0);
        default:
          return 0.2;
      }
    }

    draw(ox, oy) {
      const g = this.ctx;
      if (!g) return;
      this.frames += 1;
      const c = this.px / 2;
      g.clearRect(0, 0, this.px, this.px);
      const tint = this.state === "error";
      for (const dot of this.dots) {
        const L = Math.min(1.3, Math.max(0, 1.5 * this.brightness(dot)));
        if (L <= 0.02) continue;
        const col = tint ? dot.color.map((v, k) => v + (ERROR_TINT[k] - v) * ERROR_MIX) : dot.color;
        const a = TAU * dot.t;
        g.globalAlpha = Math.min(1, 0.18 + 0.82 * L);
        g.fillStyle = `rgb(${Math.round(col[0])}, ${Math.round(col[1])}, ${Math.round(col[2])})`;
        g.beginPath();
        g.arc(
          c + ox + dot.d * Math.sin(a),
          c + oy - dot.d * Math.cos(a),
          dot.r * (0.68 + 0.5 * Math.min(1, L)),
          0,
          TAU,
        );
        g.fill();
      }
      g.globalAlpha = 1;
    }
  }

  const mounted = new Set();

  function mountOrbs(scope) {
    for (const orb of Array.from(mounted)) {
      if (!orb.canvas.isConnected) {
        orb.destroy();
        mounted.delete(orb);
      }
    }
    const at = scope || document;
    const canvases = Array.from(at.querySelectorAll ? at.querySelectorAll("canvas[data-orb]") : []);
    if (at instanceof Element && at.matches("canvas[data-orb]")) canvases.unshift(at);
    for (const canvas of canvases) {
      if (canvas.oqOrb) continue;
      const px = Number(canvas.dataset.px) > 0 ? Number(canvas.dataset.px) : 18;
      canvas.style.width = `${px}px`;
      canvas.style.height = `${px}px`;
      const orb = new OrquiloOrb(canvas, { size: Math.max(96, 2 * px), state: canvas.dataset.orb || "loading" });
      canvas.oqOrb = orb;
      mounted.add(orb);
    }
  }

  return Object.freeze({ STATES, OrquiloOrb, mountOrbs, mounted: () => Array.from(mounted) });
})();
