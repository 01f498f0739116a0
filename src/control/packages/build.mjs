// Bundles the plugin into one file: node build.mjs <entry> <outfile>.
// Run from the folder that holds node_modules, so the paths esbuild writes
// into its comments are the same in every build tree.
import { build } from "esbuild";

const [entry, outfile] = process.argv.slice(2);
if (!entry || !outfile) {
  console.error("usage: node build.mjs <entry> <outfile>");
  process.exit(2);
}

await build({
  entryPoints: [entry],
  outfile,
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  charset: "utf8",
  legalComments: "eof",
  logLevel: "warning",
  // ws loads these native speed-ups when present and works without them.
  external: ["bufferutil", "utf-8-validate"],
  // CommonJS parts of the bundle (ws) call require(); an ES module has none.
  banner: { js: 'import { createRequire as __peldraRequire } from "node:module";\nconst require = __peldraRequire(import.meta.url);' },
});
