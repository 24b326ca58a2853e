// The page's own logic under node's test runner: bundles page_test.ts (and
// the page's modules it imports) with the page's esbuild, then runs it with
// `node --test`.
//   node run_unit_tests.mjs --web WEB_SRC_DIR --out DIR
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const args = process.argv.slice(2);
const opt = {};
for (let i = 0; i < args.length; i += 2) opt[args[i].replace(/^--/, "")] = args[i + 1];
opt.web = resolve(opt.web);
const require = createRequire(join(opt.web, "package.json"));
const { buildSync } = require("esbuild");
mkdirSync(opt.out, { recursive: true });
const outfile = join(opt.out, "page_test.mjs");
buildSync({
  entryPoints: [join(dirname(fileURLToPath(import.meta.url)), "page_test.ts")],
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node18",
  outfile,
  nodePaths: [join(opt.web, "node_modules")],
  logLevel: "warning",
});
const run = spawnSync(process.execPath, ["--test", outfile], { stdio: "inherit" });
process.exit(run.status ?? 1);
