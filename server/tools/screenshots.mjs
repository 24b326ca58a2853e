// The league server's screenshots for docs/league-server.md, taken in
// Debian's headless chromium against a real server on the loopback with a
// small league: four teams (one with a version that does not build), five
// ranked rounds of 20 s matches.
//   node server/tools/screenshots.mjs --root SRC --build BUILD [--chromium /usr/bin/chromium] [--out SRC/docs]
// It writes league-standings.png, league-team.png, league-viewer.png and
// league-organiser.png.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const opt = { chromium: "/usr/bin/chromium" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) opt[argv[i].replace(/^--/, "")] = argv[i + 1];
if (!opt.root || !opt.build) {
  console.error("usage: node screenshots.mjs --root SRC --build BUILD [--chromium BIN] [--out DIR]");
  process.exit(2);
}
opt.out ??= join(opt.root, "docs");
const require = createRequire(join(opt.root, "web", "package.json"));
const puppeteer = require("puppeteer-core");

// Robots that chase the ball at a given speed: faster ones score more.
const chaser = (speed) => `#include <math.h>
#include "tarvo_strategy.h"
TARVO_EXPORT void POSICIONA(int16_t n, int16_t kind, int16_t* x, int16_t* y, int16_t* h) {
    (void)kind; *x = (int16_t)(750 + 120 * n); *y = (int16_t)(150 + 200 * n); *h = 180; }
TARVO_EXPORT void ACAOROBO(int16_t n, const BodyView* v, int16_t* a, int16_t* s, int16_t* t) {
    const BodyView* me = &TARVO_VIEW_ENTRY(v, TARVO_TEAM1_BODY(n));
    const BodyView* b = &TARVO_VIEW_ENTRY(v, TARVO_BALL_BODY);
    int want = (int)lround(atan2(b->y - me->y, b->x - me->x) * 180.0 / 3.14159265358979);
    int d = ((want - me->heading) % 360 + 540) % 360 - 180;
    if (d > 12 || d < -12) { *a = ACTION_TURN; *t = (int16_t)(d > 0 ? 10 : -10); *s = 0; }
    else { *a = ACTION_DRIVE; *s = ${speed}; *t = 0; } }
`;
const STILL = `#include "tarvo_strategy.h"
extern "C" {
TARVO_EXPORT void POSICIONA(int16_t n, int16_t, int16_t* x, int16_t* y, int16_t* h) {
    *x = static_cast<int16_t>(700 + 100 * n); *y = static_cast<int16_t>(200 * n); *h = 180; }
TARVO_EXPORT void ACAOROBO(int16_t, const BodyView*, int16_t* a, int16_t* s, int16_t* t) { *a = 0; *s = 0; *t = 0; }
}
`;
const BROKEN = `#include "tarvo_strategy.h"\nint this_does_not_build = ;\n`;
const TEAMS = [["Harbour Hawks", ["hawks.c"]], ["Lime Street", ["lime-draft.c", "lime.c"]],
  ["North Pitch", ["north.c"]], ["Quarry Rovers", ["rovers.cpp"]]];
const FILES = { "hawks.c": chaser(1500), "lime-draft.c": BROKEN, "lime.c": chaser(1000), "north.c": chaser(600),
  "rovers.cpp": STILL };

const work = mkdtempSync(join(tmpdir(), "tarvo-server-shots-"));
for (const [file, text] of Object.entries(FILES)) writeFileSync(join(work, file), text);
const port = await new Promise((resolve) => {
  const s = createServer();
  s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const base = `http://127.0.0.1:${port}`;
const server = spawn("/usr/bin/python3", ["-m", "tarvo_server", "--data", join(work, "league"), "--port", String(port),
  "--jobs", "4", "--seconds", "20", "--pairs", "2", "--round-interval", "0", "--viewer", join(opt.build, "web"),
  "--header", join(opt.root, "strategy-interface", "tarvo_strategy.h")],
{ env: { ...process.env, PYTHONPATH: `${join(opt.root, "server")}:${join(opt.build, "python")}` },
  stdio: ["ignore", "pipe", "inherit"] });
const setup = await new Promise((resolve, reject) => {
  let out = "";
  server.stdout.on("data", (d) => { out += d; const m = /(http:\/\/\S+\/setup\?token=\S+)/.exec(out); if (m) resolve(m[1]); });
  server.on("exit", (code) => reject(new Error(`the server ended (${code}): ${out}`)));
});

async function submit(page, fields, button = "button") {
  for (const [name, value] of Object.entries(fields)) await page.type(`[name="${name}"]`, value);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click(button)]);
}
async function until(f, what, seconds = 300) {
  for (const end = Date.now() + seconds * 1000; Date.now() < end;) {
    if (await f()) return;
    await new Promise((r) => setTimeout(r, 500));
  }
  throw new Error(`not in time: ${what}`);
}
const shot = (page, name) => page.screenshot({ path: join(opt.out, name), fullPage: true });

const browser = await puppeteer.launch({ executablePath: opt.chromium, headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"], defaultViewport: { width: 1100, height: 760 } });
let failed = false;
try {
  const org = await browser.newPage();
  await org.goto(setup, { waitUntil: "load" });
  await submit(org, { name: "organiser", password: "organiser-password" });
  const code = await org.$eval("code", (c) => c.textContent);
  // Rounds paused until every team is in, so that each pairing plays alike.
  const settings = async (fields, pause) => {
    await org.goto(`${base}/organiser`, { waitUntil: "load" });
    for (const name of Object.keys(fields)) await org.$eval(`[name="${name}"]`, (e) => { e.value = ""; });
    if (await org.$eval('[name="paused"]', (e) => e.checked) !== pause) await org.click('[name="paused"]');
    await submit(org, fields, 'form[action="/organiser/settings"] button');
  };
  await settings({ league_name: "Thursday club league" }, true);

  const teams = [];
  for (const [name, files] of TEAMS) {
    const page = await (await browser.createBrowserContext()).newPage();
    await page.goto(`${base}/signup`, { waitUntil: "load" });
    await submit(page, { name, password: "team-password-1", code });
    for (const file of files) {
      await (await page.$('input[type="file"]')).uploadFile(join(work, file));
      await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click('form[action="/team/upload"] button')]);
    }
    teams.push(page);
  }
  await until(async () => (await (await fetch(`${base}/api/teams`)).json()).every((t) => t.entry !== null),
    "every team's entry to build");
  await settings({}, false);
  // Five ranked rounds: the ratings and their plot.
  await until(async () => (await (await fetch(`${base}/api/rounds`)).json())
    .filter((r) => r.kind === "ranked" && r.state === "done").length >= 5, "five ranked rounds");
  // Rounds stop here, so that the pages hold still.
  await settings({}, true);
  await until(async () => (await (await fetch(`${base}/api/rounds`)).json()).every((r) => r.state === "done"),
    "the last round to end");

  const anon = await (await browser.createBrowserContext()).newPage();
  await anon.goto(`${base}/`, { waitUntil: "load" });
  await shot(anon, "league-standings.png");
  await teams[1].setViewport({ width: 1100, height: 1000 });
  await teams[1].reload({ waitUntil: "load" });
  await teams[1].screenshot({ path: join(opt.out, "league-team.png") });
  await org.goto(`${base}/organiser`, { waitUntil: "load" });
  await shot(org, "league-organiser.png");

  // A match with goals, opened in the viewer from its page, shown at a goal.
  const matches = await (await fetch(`${base}/api/matches?limit=200`)).json();
  const m = matches.find((x) => x.record && x.score_left + x.score_right >= 2) ?? matches.find((x) => x.record);
  await anon.setViewport({ width: 1400, height: 900 });
  await anon.goto(`${base}/matches/${m.id}`, { waitUntil: "load" });
  await Promise.all([anon.waitForNavigation({ waitUntil: "load" }), anon.click('a[href^="/viewer/"]')]);
  await anon.evaluate(() => window.tarvoReady);
  await anon.waitForFunction(() => window.tarvo.info() !== null && window.tarvo.checking() !== "going", { timeout: 120000 });
  await anon.evaluate(() => window.tarvo.seek(Math.floor(window.tarvo.info().last_tick * 0.6)));
  await new Promise((r) => setTimeout(r, 500));
  await anon.screenshot({ path: join(opt.out, "league-viewer.png") });
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await browser.close();
  server.kill("SIGTERM");
  await new Promise((r) => server.on("exit", r));
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
