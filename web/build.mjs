// Bundles the viewer's scripts and copies its page: node build.mjs OUTDIR.
// The WebAssembly core is compiled into OUTDIR by the CMake build.
import { build } from "esbuild";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";

const out = process.argv[2] ?? "dist";
mkdirSync(out, { recursive: true });
await build({
  entryPoints: ["src/main.ts"],
  bundle: true,
  minify: true,
  format: "iife",
  target: "es2020",
  outfile: join(out, "viewer.js"),
  logLevel: "warning",
});
copyFileSync("src/index.html", join(out, "index.html"));
