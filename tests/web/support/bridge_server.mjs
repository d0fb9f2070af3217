// The C++ page server (tests/webview/page_server.cpp): a real bridge with
// real natives. CTest passes its path in OQ_WEBVIEW_PAGE_SERVER; run by
// hand, it defaults to ./build.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { repoRoot } from "./paths.mjs";

export const pageServerPath =
  process.env.OQ_WEBVIEW_PAGE_SERVER || path.join(repoRoot, "build/tests/oq_webview_page_server");

export async function startBridgeServer() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "oq-bridge-page-"));
  const storageFile = path.join(folder, "data", "page-storage.json");
  const child = spawn(pageServerPath, [storageFile], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  const queued = [];
  lines.on("line", (line) => {
    const w = waiting.findIndex((x) => line.startsWith(x.prefix));
    if (w >= 0) waiting.splice(w, 1)[0].resolve(line.slice(line.indexOf(" ") + 1));
    else queued.push(line);
  });
  const next = (prefix) => {
    const q = queued.findIndex((l) => l.startsWith(prefix));
    if (q >= 0) return Promise.resolve(queued.splice(q, 1)[0].slice(prefix.length + 1));
    return new Promise((resolve) => waiting.push({ prefix: prefix + " ", resolve }));
  };
  const server = {
    storageFile,
    root: await next("ROOT"),
    foreignPort: Number(await next("FOREIGN")),
    async restart() {
      child.stdin.write("restart\n");
      server.root = await next("ROOT");
      return server.root;
    },
    async foreignCount() {
      child.stdin.write("foreign\n");
      return Number(await next("FOREIGN_COUNT"));
    },
    async stop() {
      child.stdin.end("quit\n");
      await new Promise((resolve) => child.once("exit", resolve));
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
  return server;
}
