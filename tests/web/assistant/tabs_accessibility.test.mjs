// Every tab of the signed-in window, with an account library and packages
// to show, has no serious or critical accessibility violation (axe-core);
// each is pictured for review.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { SIGNED_IN, assistantPages } from "../support/assistant_page.mjs";
import { libraryItems, libraryRoute } from "../support/fake_library.mjs";
import { seriousViolations } from "../support/axe.mjs";
import { artefactsDir } from "../support/paths.mjs";
import { test } from "../support/page_test.mjs";

const pages = assistantPages();

test("every tab of the signed-in window passes axe", async (t) => {
  const items = [
    ...libraryItems(12, (i) => (i % 3 === 1 ? { mimeType: "audio/midi", originalFilename: `m${i}.mid` } : {})),
    { id: "k1", mimeType: "application/zip", originalFilename: "k1.oq", displayName: "Grit v1.0.0", tags: ["oq_plugin"],
      createdAt: "2025-02-21T10:00:00Z", metadataJson: JSON.stringify({ oq_plugin: { plugin_id: "grit", name: "Grit", kind: "effect", version: "1.0.0" } }) },
  ];
  const p = await pages.open(t, { natives: { auth_state: SIGNED_IN } });
  p.route("GET /api/library", libraryRoute(items));
  const tabs = await p.eval(() => TABS.map((x) => x.key));
  const dir = path.join(artefactsDir, "assistant");
  fs.mkdirSync(dir, { recursive: true });
  for (const tab of tabs) {
    await p.page.click(`#tab-${tab}`);
    await p.until(() => p.eval(() => !state.libLoading && !pluginsState.loading), `the ${tab} tab's lists`);
    const found = await seriousViolations(p.page);
    assert.deepEqual(found, [], tab);
    await p.page.screenshot({ path: path.join(dir, `tab-${tab}.png`) });
  }
});
