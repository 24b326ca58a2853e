// The league server end to end in Debian's headless chromium: the organiser
// starts the league through its one-time link, two teams sign up with the
// league code and upload (one source that fails, its log shown; then two that
// build), ranked rounds play, the standings show both teams, and a match opens
// in the viewer and re-plays to the native hashes.
//   node end_to_end.mjs --server SRC/server --python BUILD/python --viewer DIR --web SRC/web
//     --header H --chromium BIN --hashes BIN
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const opt = {};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) opt[argv[i].replace(/^--/, "")] = argv[i + 1];
const require = createRequire(join(opt.web, "package.json"));
const puppeteer = require("puppeteer-core");

let failures = 0;
const check = (ok, what) => { if (!ok) { ++failures; console.error(`FAILED: ${what}`); } };

const CHASER = `#include <math.h>
#include "tarvo_strategy.h"
TARVO_EXPORT void POSICIONA(int16_t n, int16_t kind, int16_t* x, int16_t* y, int16_t* h) {
    (void)kind; *x = (int16_t)(750 + 120 * n); *y = (int16_t)(150 + 200 * n); *h = 180; }
TARVO_EXPORT void ACAOROBO(int16_t n, const BodyView* v, int16_t* a, int16_t* s, int16_t* t) {
    const BodyView* me = &TARVO_VIEW_ENTRY(v, TARVO_TEAM1_BODY(n));
    const BodyView* b = &TARVO_VIEW_ENTRY(v, TARVO_BALL_BODY);
    int want = (int)lround(atan2(b->y - me->y, b->x - me->x) * 180.0 / 3.14159265358979);
    int d = ((want - me->heading) % 360 + 540) % 360 - 180;
    if (d > 12 || d < -12) { *a = ACTION_TURN; *t = (int16_t)(d > 0 ? 10 : -10); *s = 0; }
    else { *a = ACTION_DRIVE; *s = 1500; *t = 0; } }
`;
const STILL = `#include "tarvo_strategy.h"
extern "C" {
TARVO_EXPORT void POSICIONA(int16_t n, int16_t, int16_t* x, int16_t* y, int16_t* h) {
    *x = static_cast<int16_t>(700 + 100 * n); *y = static_cast<int16_t>(200 * n); *h = 180; }
TARVO_EXPORT void ACAOROBO(int16_t, const BodyView*, int16_t* a, int16_t* s, int16_t* t) { *a = 0; *s = 0; *t = 0; }
}
`;
const BROKEN = `#include "tarvo_strategy.h"\nint this_does_not_build = ;\n`;

const work = mkdtempSync(join(tmpdir(), "tarvo-server-e2e-"));
for (const [name, text] of [["chaser.c", CHASER], ["still.cpp", STILL], ["broken.c", BROKEN]]) writeFileSync(join(work, name), text);

const port = await new Promise((resolve) => {
  const s = createServer();
  s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const base = `http://127.0.0.1:${port}`;
const server = spawn("/usr/bin/python3", ["-m", "tarvo_server", "--data", join(work, "league"), "--port", String(port),
  "--jobs", "2", "--seconds", "5", "--pairs", "2", "--round-interval", "0", "--viewer", opt.viewer, "--header", opt.header],
{ env: { ...process.env, PYTHONPATH: `${opt.server}:${opt.python}` }, stdio: ["ignore", "pipe", "inherit"] });
const setup = await new Promise((resolve, reject) => {
  let out = "";
  server.stdout.on("data", (d) => { out += d; const m = /(http:\/\/\S+\/setup\?token=\S+)/.exec(out); if (m) resolve(m[1]); });
  server.on("exit", (code) => reject(new Error(`the server ended (${code}): ${out}`)));
});
// The link is printed before the server listens.
for (let i = 0; i < 100; ++i) {
  try { await fetch(`${base}/`); break; } catch { await new Promise((r) => setTimeout(r, 100)); }
}

async function submit(page, fields, button = "button") {
  for (const [name, value] of Object.entries(fields)) await page.type(`[name="${name}"]`, value);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click(button)]);
}

async function until(f, what, seconds = 180) {
  for (const end = Date.now() + seconds * 1000; Date.now() < end;) {
    if (await f()) return true;
    await new Promise((r) => setTimeout(r, 500));
  }
  check(false, `in time: ${what}`);
  return false;
}

const browser = await puppeteer.launch({ executablePath: opt.chromium, headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"] });
try {
  // The organiser.
  const org = await browser.newPage();
  await org.goto(setup, { waitUntil: "load" });
  await submit(org, { name: "organiser", password: "organiser-password" });
  check(org.url().endsWith("/organiser"), `the organiser lands on the organiser's page: ${org.url()}`);
  const code = await org.$eval("code", (c) => c.textContent);

  async function newTeam(name) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    page.on("pageerror", (e) => { ++failures; console.error(`page error: ${e.message}`); });
    await page.goto(`${base}/signup`, { waitUntil: "load" });
    await submit(page, { name, password: "team-password-1", code });
    check(/\/teams\/\d+$/.test(page.url()), `${name} lands on its team page: ${page.url()}`);
    return page;
  }
  async function upload(page, file, side = "1") {
    const input = await page.$('input[type="file"]');
    await input.uploadFile(join(work, file));
    await page.select('select[name="side"]', side);
    await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click('form[action="/team/upload"] button')]);
  }
  const alpha = await newTeam("alpha");
  const beta = await newTeam("beta");
  await upload(alpha, "chaser.c");
  await upload(beta, "broken.c");
  // The failed build, its log on the team's own page.
  await until(async () => { await beta.reload({ waitUntil: "load" }); return (await beta.content()).includes(">failed<"); },
    "beta's broken build fails");
  const log = await beta.$eval("pre", (p) => p.textContent).catch(() => "");
  check(log.includes("error"), `the build log is shown: ${log.slice(0, 200)}`);
  await upload(beta, "still.cpp");

  // Matches play; the standings show both teams with ratings.
  const anon = await (await browser.createBrowserContext()).newPage();
  await until(async () => {
    await anon.goto(`${base}/`, { waitUntil: "load" });
    const text = await anon.$eval("body", (b) => b.innerText);
    return text.includes("Head to head") && text.includes("alpha") && text.includes("beta") && /\/matches\/\d+/.test(await anon.content());
  }, "the standings show a round of alpha and beta");
  const matches = await (await fetch(`${base}/api/matches`)).json();
  const m = matches.find((x) => x.record);
  check(m !== undefined, "a match with its record");

  // The match opens in the viewer and re-plays to the native hashes.
  await anon.goto(`${base}/matches/${m.id}`, { waitUntil: "load" });
  await Promise.all([anon.waitForNavigation({ waitUntil: "load" }), anon.click('a[href^="/viewer/"]')]);
  await anon.evaluate(() => window.tarvoReady);
  await anon.waitForFunction(() => window.tarvo.info() !== null && window.tarvo.checking() !== "going", { timeout: 120000 });
  check(await anon.evaluate(() => window.tarvo.checking()) === "finished", "the viewer's check of the record finishes");
  const record = join(work, "match.tarvo");
  writeFileSync(record, Buffer.from(await (await fetch(`${base}${m.record}`)).arrayBuffer()));
  const native = spawnSync(opt.hashes, [record], { encoding: "utf8" });
  const end = native.stdout.trim().split("\n").find((l) => l.startsWith("end "));
  const info = await anon.evaluate(() => window.tarvo.info());
  check(end && end.split(" ")[2] === info.final_hash, `the viewer's final hash ${info.final_hash} against the native ${end}`);
} finally {
  await browser.close();
  server.kill("SIGTERM");
  await new Promise((r) => server.on("exit", r));
  rmSync(work, { recursive: true, force: true });
}
if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}
console.log("the league server end to end: passed");
