// axe-core in a page: the serious and critical violations, one line each
// ("<rule>: <targets>").
import fs from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The page is audited at rest. An element caught half-way through a fade (a
// toast leaving, say) fails colour contrast for as long as it is translucent,
// and on a slow machine the page's own timers start such fades at any moment.
// So the audit waits for the running transitions and animations to end
// (endless ones, spinners, are not waited for), and one that found a
// violation while something started to move is run again.
export async function seriousViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE);
  for (let attempt = 1; ; ++attempt) {
    const { found, moved } = await page.evaluate(async () => {
      const finishing = document.getAnimations()
        .filter((a) => a.playState === "running" && a.effect && a.effect.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => {}));
      await Promise.race([Promise.all(finishing), new Promise((done) => setTimeout(done, 5000))]);
      let started = false;
      const mark = () => { started = true; };
      const events = ["transitionrun", "animationstart"];
      for (const e of events) document.addEventListener(e, mark, true);
      try {
        const r = await window.axe.run(document, { resultTypes: ["violations"] });
        return {
          found: r.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
            .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`),
          moved: started,
        };
      } finally {
        for (const e of events) document.removeEventListener(e, mark, true);
      }
    });
    if (found.length === 0 || !moved || attempt === 3) return found;
  }
}
