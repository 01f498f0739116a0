// Bundles page modules for node, so the logic tests run on the very sources the
// pages are built from (esbuild from ui/node_modules, written to a temp folder).

import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const here = path.dirname(new URL(import.meta.url).pathname);
export const uiSource = path.resolve(here, "../../ui");

/** Imports `modules` ({name: "src/lib/x"}) as one module with a namespace per name. */
export async function importSources(modules) {
  const nodeModules = process.env.PELDRA_UI_MODULES || path.join(uiSource, "node_modules");
  const esbuild = createRequire(path.join(nodeModules, "..", "package.json"))("esbuild");
  const entry = Object.entries(modules).map(([name, file]) => `export * as ${name} from "./${file}";`).join("\n");
  const out = await esbuild.build({
    stdin: { contents: entry, resolveDir: uiSource, loader: "ts" },
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node20",
    write: false,
    jsx: "automatic",
    jsxImportSource: "preact",
    logLevel: "warning",
  });
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), "peldra-logic-"));
  const file = path.join(dir, "logic.mjs");
  await fs.writeFile(file, out.outputFiles[0].text);
  try {
    return await import(pathToFileURL(file).href);
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
}

/** A made-up clock with timers that run only when the test moves time on. */
export class FakeClock {
  constructor(start = 1_700_000_000_000) {
    this.t = start;
    this.timers = new Map();
    this.next = 1;
  }
  now() {
    return this.t;
  }
  setTimeout(fn, ms) {
    const id = this.next++;
    this.timers.set(id, { at: this.t + Math.max(0, ms), fn });
    return id;
  }
  clearTimeout(id) {
    this.timers.delete(id);
  }
  /** Moves time on by `ms`, running every timer that falls due, in order. */
  async advance(ms) {
    const end = this.t + ms;
    for (;;) {
      let due = null;
      for (const [id, tm] of this.timers) if (tm.at <= end && (!due || tm.at < due[1].at)) due = [id, tm];
      if (!due) break;
      this.timers.delete(due[0]);
      this.t = Math.max(this.t, due[1].at);
      due[1].fn();
      await Promise.resolve();
      await Promise.resolve();
    }
    this.t = end;
    await new Promise((r) => setImmediate(r));
  }
}
