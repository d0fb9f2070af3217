// Where the page tests find what the build produced and where they leave
// their artefacts. CTest sets both; run by hand, they default to ./build.
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const webOut = process.env.OQ_WEB_OUT || path.join(repoRoot, "build/ui");
export const artefactsDir = process.env.OQ_WEB_ARTEFACTS || path.join(repoRoot, "build/web-artefacts");
export const faceplateScript = path.join(webOut, "oq-faceplate.classic.js");
export const keyboardScript = path.join(webOut, "oq-keyboard.js");
export const keyboardSources = path.join(repoRoot, "ui/faceplate/keyboard/sources.txt");
export const hostPage = path.join(webOut, "host.html");
// The website address the build wrote into the host page.
export const websiteUrl = process.env.OQ_WEBSITE_URL || "https://orquilo.com";
