// The viewer in Debian's chromium, headless, driven through puppeteer-core:
//   node browser_test.mjs CASE --viewer DIR --web SRC --hashes BIN --match BIN --frozen DIR
// CASE is one of: replay, damaged, export, pixels, crafted, scenario, drawings, log, rerun (the last three also take
// --drawing-bot LIB, the example module that draws), hostile (--hostile BIN,
// the maker of hostile records). Every hash the page
// shows is held against the native re-play's (tarvo-web-native-hashes), and
// every message against tarvo-match's.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, copyFileSync, readdirSync, rmSync, symlinkSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, basename } from "node:path";
import { pathToFileURL } from "node:url";
import { inflateSync } from "node:zlib";

const [testCase, ...rest] = process.argv.slice(2);
const opt = {};
for (let i = 0; i < rest.length; i += 2) opt[rest[i].replace(/^--/, "")] = rest[i + 1];
const require = createRequire(join(opt.web, "package.json"));
const puppeteer = require("puppeteer-core");

let failures = 0;
function check(ok, what) {
  if (!ok) {
    ++failures;
    console.error(`FAILED: ${what}`);
  }
}
function equal(actual, expected, what) {
  check(JSON.stringify(actual) === JSON.stringify(expected),
    `${what}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}

function nativeHashes(record, ticks) {
  const r = spawnSync(opt.hashes, [record, ...ticks.map(String)], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`native hashes of ${record}: ${r.stderr}`);
  const at = {};
  let end, stats;
  for (const line of r.stdout.trim().split("\n")) {
    const p = line.split(" ");
    if (p[0] === "stats") stats = JSON.parse(line.slice(6));
    else if (p[0] === "end") end = { tick: Number(p[1]), hash: p[2] };
    else at[p[0]] = p[1];
  }
  return { at, end, stats };
}

// The folder the page's server hands out as /records/.
const records = mkdtempSync(join(tmpdir(), "tarvo-web-test-"));

async function withServer(f) {
  const server = spawn("/usr/bin/python3", [join(opt.web, "serve.py"), opt.viewer, "--port", "0", "--records", records],
    { stdio: ["ignore", "pipe", "inherit"] });
  const address = await new Promise((resolve, reject) => {
    let out = "";
    server.stdout.on("data", (d) => {
      out += d;
      const m = /http:\/\/\S+/.exec(out);
      if (m) resolve(m[0]);
    });
    server.on("exit", (code) => reject(new Error(`serve.py ended (${code}): ${out}`)));
  });
  try {
    return await f(address);
  } finally {
    server.kill();
  }
}

async function withBrowser(f) {
  const browser = await puppeteer.launch({
    executablePath: opt.chromium ?? "/usr/bin/chromium",
    headless: true,
    // As root in a container chromium's own sandbox cannot start, and a
    // container's /dev/shm may be too small for its shared memory.
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1600,1000"],
    defaultViewport: { width: 1600, height: 1000 },
  });
  try {
    const page = await browser.newPage();
    page.on("pageerror", (e) => { ++failures; console.error(`page error: ${e.message}`); });
    return await f(page, browser);
  } finally {
    await browser.close();
  }
}

async function openPage(page, url) {
  await page.goto(url, { waitUntil: "load" });
  await page.evaluate(() => window.tarvoReady);
  await page.waitForFunction(() => window.tarvo.info() === null || window.tarvo.checking() !== "going",
    { timeout: 60000 });
}

const probe = (page, f, ...args) => page.evaluate(f, ...args);
// Match time as every time on the page: cut to the tenth.
const cutToTenth = (tick) => `${Math.floor(tick / 2000)}.${Math.floor(tick / 200) % 10}`;

// --- replay: every record re-plays to the native hashes ---------------------

async function replayCase() {
  for (const f of readdirSync(opt.frozen).filter((n) => /\.(tarvo|json)$/.test(n))) copyFileSync(join(opt.frozen, f), join(records, f));
  // A long match of the shipped modules, as the runner makes it.
  const made = mkdtempSync(join(tmpdir(), "tarvo-web-made-"));
  const run = spawnSync(opt.match, ["--seconds", "600", "--seed", "18", "--record", made, "--json"], { encoding: "utf8" });
  check(run.status === 0, `tarvo-match --record: ${run.stderr}`);
  copyFileSync(join(made, "match-1.tarvo"), join(records, "shipped-600s.tarvo"));
  writeFileSync(join(records, "shipped-600s.json"), run.stdout);
  rmSync(made, { recursive: true });

  await withServer((address) => withBrowser(async (page) => {
    for (const name of readdirSync(records).filter((n) => n.endsWith(".tarvo")).sort()) {
      await openPage(page, `${address}?replay=records/${name}`);
      const info = await probe(page, () => window.tarvo.info());
      equal(await probe(page, () => window.tarvo.checking()), "finished", `${name}: the check`);
      const last = info.last_tick;
      const ticks = [...new Set([0, 1, Math.floor(last / 3) + 17, Math.max(0, last - 1), last])].sort((a, b) => a - b);
      const native = nativeHashes(join(records, name), ticks);
      equal(info.final_hash, native.end.hash, `${name}: the record's final hash against the native re-play`);
      equal(last, native.end.tick, `${name}: the last tick`);
      // Seeks both ways: from the end back, then forward again.
      for (const t of [...ticks].reverse().concat(ticks)) {
        const got = await probe(page, (t) => { window.tarvo.seek(t); return [window.tarvo.tick(), window.tarvo.hash()]; }, t);
        equal(got, [t, native.at[t]], `${name}: the hash at tick ${t}`);
      }
      // Who scored, as the runner names it.
      const json = JSON.parse(readFileSync(join(records, name.replace(/\.tarvo$/, ".json")), "utf8").trim().split("\n")[0]);
      const goals = info.events.filter((e) => e.kind === "goal").map(({ tick, goal, team, robot, own_goal }) => ({ tick, goal, team, robot, own_goal }));
      equal(goals, json.goals, `${name}: the goals`);
      equal(info.events.filter((e) => e.kind === "foul").map(({ tick, team }) => ({ tick, team })), json.fouls, `${name}: the fouls`);
      equal(info.stats, native.stats, `${name}: the statistics`);
      // Drawn: the teams' heat maps and the ball's, with its thirds.
      equal(await page.$$eval("#stats canvas.heat", (cs) => cs.map((c) => c.dataset.team)), ["2", "1", "ball"], `${name}: the heat maps`);
      const thirds = await page.$eval("#stats", (b) => b.textContent);
      check(/heat map, ball: thirds left \d+ %, middle \d+ %, right \d+ %/.test(thirds), `${name}: the ball's thirds: ${thirds.slice(-120)}`);
      // A record whose writer stopped says so, and where it ends.
      equal(info.complete, json.complete ?? true, `${name}: complete`);
      if (json.complete === false) {
        const said = await page.$eval("#check", (c) => c.textContent);
        check(said.includes(`incomplete record: ends at tick ${json.ends_at}`), `${name}: the check says it is cut: ${said}`);
      }
      equal(info.forfeit?.tick ?? null, json.forfeit?.tick ?? null, `${name}: the forfeit`);
    }

    // The keys and the address on the long match.
    await openPage(page, `${address}?replay=records/shipped-600s.tarvo#t=100.5`);
    equal(await probe(page, () => window.tarvo.tick()), 201000, "#t=100.5 opens at tick 201000");
    // "Save moment": the moment on show as a scenario the runner plays, and
    // from it the record's own match goes on (the modules start afresh, so
    // only the moment itself is the record's).
    const moment = await probe(page, () => window.tarvo.scenario());
    const [ball] = await probe(page, () => [window.tarvo.bodies()[3]]);
    const parsed = JSON.parse(moment);
    equal([parsed.ball.x, parsed.ball.y, parsed.seed, parsed.start], [ball.x, ball.y, 18, "play_on"], "the saved moment's ball and seed");
    const momentDir = mkdtempSync(join(tmpdir(), "tarvo-web-moment-"));
    writeFileSync(join(momentDir, "moment.json"), moment);
    const fromMoment = spawnSync(opt.match, ["--scenario", join(momentDir, "moment.json"), "--seconds", "1", "--json", "--in-process"], { encoding: "utf8" });
    check(fromMoment.status === 0 && JSON.parse(fromMoment.stdout).seed === 18, `tarvo-match --scenario of the saved moment: ${fromMoment.stderr}`);
    rmSync(momentDir, { recursive: true });
    // M downloads it, paused, as moment-TICK.json.
    await probe(page, () => { HTMLAnchorElement.prototype.click = function () { window.savedAs = this.download; }; });
    await page.keyboard.press("m");
    equal(await probe(page, () => [window.savedAs, window.tarvo.playing()]), ["moment-201000.json", false], "M saves the moment");
    const events = (await probe(page, () => window.tarvo.info())).events;
    const press = async (key, modifier) => {
      if (modifier) await page.keyboard.down(modifier);
      await page.keyboard.press(key);
      if (modifier) await page.keyboard.up(modifier);
      return probe(page, () => window.tarvo.tick());
    };
    equal(await press("End"), 1200000, "End");
    equal(await press("Home"), 0, "Home");
    equal(await press("ArrowRight"), 100, "Right: a decision cycle");
    equal(await press("Period"), 101, ". : a tick");
    equal(await press("Comma"), 100, ", : a tick back");
    equal(await press("ArrowLeft"), 0, "Left: a cycle back");
    const firstLanding = Math.max(0, events[0].tick - 4000);
    equal(await press("PageDown"), firstLanding, "PageDown: 2 s before the first event");
    const firstGoal = events.find((e) => e.kind === "goal");
    await press("Home");
    equal(await press("KeyG"), Math.max(0, firstGoal.tick - 4000), "G: 2 s before the first goal");
    await press("End");
    const lastGoal = events.filter((e) => e.kind === "goal").pop();
    equal(await press("KeyG", "Shift"), Math.max(0, lastGoal.tick - 4000), "Shift+G: 2 s before the last goal");
    await press("Home");
    await press("KeyG");
    check((await page.evaluate(() => location.hash)) === `#t=${Math.max(0, firstGoal.tick - 4000) / 2000}`,
      `the address follows a jump, exact to the tick: ${await page.evaluate(() => location.hash)}`);
    // T asks for a match time.
    page.once("dialog", (d) => d.accept("30.25"));
    equal(await press("KeyT"), 60500, "T: to 30.25 s");
    // The event list jumps, the timeline's marks name their events, and a
    // robot clicked on the field shows its last decision.
    await page.click("#events li:not(.play)");
    equal(await probe(page, () => window.tarvo.tick()), firstLanding, "a click in the event list lands 2 s before it");
    const bar = await page.$eval("#bar", (b) => { const r = b.getBoundingClientRect(); return [r.left, r.top, b.width]; });
    await page.mouse.move(bar[0] + Math.round((bar[2] * firstGoal.tick) / 1200000), bar[1] + 10);
    const tip = await page.$eval("#tooltip", (t) => (t.hidden ? "" : t.textContent));
    check(tip.includes(`${cutToTenth(firstGoal.tick)} s: GOAL team`), `the tooltip of the first goal's mark: ${tip}`);
    const field = await page.$eval("#field", (c) => { const r = c.getBoundingClientRect(); return [r.left, r.top, c.width]; });
    const robot = (await probe(page, () => window.tarvo.bodies()))[3 + 2];
    const scale = field[2] / 1700;
    await page.mouse.click(field[0] + (robot.x + 200) * scale, field[1] + (robot.y + 100) * scale);
    const shown = await page.$eval("#decision", (i) => i.textContent);
    check(shown.startsWith("team 1 (ZORVIK1) robot 2\n") && /answered: /.test(shown),
      `the last decision of team 1's robot 2: ${shown}`);
    // Playing moves on and stops on Space.
    const from = await probe(page, () => window.tarvo.tick());
    await page.keyboard.press("Space");
    await page.waitForFunction((from) => window.tarvo.tick() > from, { timeout: 60000 }, from);
    await page.keyboard.press("Space");
    const after = await probe(page, () => [window.tarvo.playing(), window.tarvo.tick()]);
    check(!after[0] && after[1] > Math.max(0, firstGoal.tick - 4000), `Space plays and pauses (${after})`);
  }));
}

// --- damaged: the runner's message on the page --------------------------------

async function damagedCase() {
  const good = readFileSync(join(opt.frozen, "v1-shipped.tarvo"));
  const flipped = Buffer.from(good);
  flipped[Math.floor(flipped.length / 2)] ^= 0x40;
  const cases = {
    "flipped.tarvo": flipped,
    "cut.tarvo": good.subarray(0, good.length - 100),
    "empty.tarvo": Buffer.alloc(0),
    "not-a-record.tarvo": Buffer.from("hello, this is no record\n"),
  };
  for (const [name, bytes] of Object.entries(cases)) writeFileSync(join(records, name), bytes);
  // Records that read but are not the match they claim to be.
  for (const how of ["answer", "heading"]) {
    const r = spawnSync(opt.hashes, ["--tamper", how, join(opt.frozen, "v1-shipped.tarvo"), join(records, `${how}.tarvo`)], { encoding: "utf8" });
    check(r.status === 0, `tampering (${how}): ${r.stderr}`);
  }
  await withServer((address) => withBrowser(async (page) => {
    // A heading outside the trig tables: the browser cannot know the
    // native bits and says so rather than show another match.
    await openPage(page, `${address}?replay=records/heading.tarvo`);
    await page.waitForFunction(() => !document.getElementById("message").hidden, { timeout: 10000 });
    const refused = await page.$eval("#message", (m) => m.textContent);
    check(/^heading\.tarvo: the match asks for the trig of the heading of a driving robot \(5000, 0\)/.test(refused),
      `the refusal of a heading outside the tables: ${refused}`);
    equal(await probe(page, () => window.tarvo.checking()), "refused", "the check stops at the refusal");
    for (const name of [...Object.keys(cases), "answer.tarvo"]) {
      const native = spawnSync(opt.match, ["--replay", name], { cwd: records, encoding: "utf8" });
      check(native.status === 1, `${name}: tarvo-match refuses it`);
      await openPage(page, `${address}?replay=records/${name}`);
      await page.waitForFunction(() => !document.getElementById("message").hidden, { timeout: 10000 });
      const shown = await page.$eval("#message", (m) => (m.hidden ? "" : m.textContent));
      equal(shown, native.stderr.trim(), `${name}: the page's message`);
    }
    // A record dropped on the page.
    const dropped = await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const file = new File([bytes], "dropped.tarvo");
      const data = new DataTransfer();
      data.items.add(file);
      window.dispatchEvent(new DragEvent("drop", { dataTransfer: data, cancelable: true }));
      for (let waited = 0; waited < 60000 && !(window.tarvo.info()?.team1 && window.tarvo.checking() === "finished"); waited += 50)
        await new Promise((r) => setTimeout(r, 50));
      return [window.tarvo.info()?.team1, window.tarvo.checking()];
    }, good.toString("base64"));
    equal(dropped, ["ZORVIK1", "finished"], "a dropped record opens and checks");
    // And one picked with the file picker.
    const picker = await page.$("#picker");
    await picker.uploadFile(join(records, "cut.tarvo"));
    await page.waitForFunction(() => !document.getElementById("message").hidden, { timeout: 10000 });
    const native = spawnSync(opt.match, ["--replay", "cut.tarvo"], { cwd: records, encoding: "utf8" });
    equal(await page.$eval("#message", (m) => m.textContent), native.stderr.trim(), "a picked damaged record's message");
  }));
}

// --- export: one HTML file that plays from disk with no network ---------------

async function exportCase() {
  const out = join(records, "exported.html");
  const record = join(opt.frozen, "v1-goals-fouls.tarvo");
  const r = spawnSync(opt.match, ["--export-html", out, record], { encoding: "utf8" });
  check(r.status === 0, `tarvo-match --export-html: ${r.stderr}`);
  const native = nativeHashes(record, [60000]);
  await withBrowser(async (page) => {
    await page.setOfflineMode(true);
    const requests = [];
    await page.setRequestInterception(true);
    page.on("request", (req) => {
      const url = req.url();
      if (!url.startsWith("file:") && !url.startsWith("data:")) {
        requests.push(url);
        req.abort();
      } else {
        req.continue();
      }
    });
    await openPage(page, pathToFileURL(out).href + "#t=30");
    equal(requests, [], "the exported page asks the network for nothing");
    equal(await probe(page, () => window.tarvo.checking()), "finished", "the exported record checks");
    equal(await probe(page, () => window.tarvo.tick()), 60000, "the exported page opens at #t=30");
    equal(await probe(page, () => window.tarvo.hash()), native.at[60000], "the exported page's hash at tick 60000");
    equal(await probe(page, () => window.tarvo.info().final_hash), native.end.hash, "the exported page's final hash");
  });
  // A file that is no record gets the reader's line, and no page is left.
  const notRecord = join(opt.web, "package.json");
  const bad = spawnSync(opt.match, ["--export-html", join(records, "x.html"), notRecord], { encoding: "utf8" });
  const replayed = spawnSync(opt.match, ["--replay", notRecord], { encoding: "utf8" });
  check(bad.status === 1 && bad.stderr === replayed.stderr, `--export-html refuses a file that is no record: ${bad.stderr}`);
  check(!readdirSync(records).includes("x.html") && !readdirSync(records).includes("x.html.part"), "no page is left");
  // A link planted where the page is first written: refused, and the file it
  // points at is not written through it.
  const victim = join(records, "victim.txt");
  writeFileSync(victim, "keep me\n");
  symlinkSync(victim, join(records, "planted.html.part"));
  const planted = spawnSync(opt.match, ["--export-html", join(records, "planted.html"), record], { encoding: "utf8" });
  check(planted.status === 1 && planted.stderr.includes("planted.html.part exists"),
    `--export-html refuses a planted OUT.part: ${planted.status} ${planted.stderr}`);
  equal(readFileSync(victim, "utf8"), "keep me\n", "the planted link's target is untouched");
  check(!readdirSync(records).includes("planted.html"), "no page is made beside the planted link");
}

// --- pixels: a screenshot shows the field and the bodies in their colours ------

// The RGBA pixels of a PNG that chromium wrote (8-bit RGB or RGBA, not interlaced).
function decodePng(png) {
  let pos = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.toString("ascii", pos + 4, pos + 8);
    const data = png.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[data[9]];
      if (data[8] !== 8 || !channels || data[12] !== 0) throw new Error("an unexpected PNG");
    } else if (type === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * channels);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      out[y * stride + x] = (v + pred) & 255;
    }
  }
  return { width, height, at: (x, y) => [...out.subarray((y * width + x) * channels, (y * width + x) * channels + 3)] };
}

// Whether the overlay canvas over the field is clear everywhere.
const overlayBlank = (page) => page.$eval("#overlay", (c) => {
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) return false;
  return true;
});

async function pixelsCase() {
  copyFileSync(join(opt.frozen, "v1-shipped.tarvo"), join(records, "shipped.tarvo"));
  await withServer((address) => withBrowser(async (page) => {
    await openPage(page, `${address}?replay=records/shipped.tarvo#t=1`);
    // Every overlay is off until switched on: the field view's own picture.
    check(await overlayBlank(page), "nothing lies over the field by default");
    const box = await page.$eval("#field", (c) => { const r = c.getBoundingClientRect(); return [r.left, r.top, c.width]; });
    const state = await page.evaluate(() => window.tarvo.tick());
    check(state === 2000, "opened at #t=1");
    const png = decodePng(await page.screenshot({ type: "png" }));
    const scale = box[2] / 1700;
    const at = (fx, fy) => png.at(Math.round(box[0] + (fx + 200) * scale), Math.round(box[1] + (fy + 100) * scale));
    const bodies = await page.evaluate(() => window.tarvo.bodies());
    equal(at(325, 125), [0, 128, 0], "the field's green between lines");
    equal(at(650, 450 + 60), [255, 255, 255], "the halfway line");
    equal(at(-150, 450), [0, 128, 0], "the margin");
    // A robot away from lines and other bodies shows its colour XOR the green.
    let robots = 0;
    for (const [i, color] of [[1, [255, 128, 0]], [2, [255, 128, 0]], [3, [255, 128, 0]],
                              [-1, [0, 127, 255]], [-2, [0, 127, 255]], [-3, [0, 127, 255]]]) {
      const b = bodies[i + 3];
      const near = bodies.some((o, k) => k !== i + 3 && Math.hypot(o.x - b.x, o.y - b.y) < 100);
      if (!near) {
        // Just inside a corner of the square, off the centre lines of the grid.
        const a = ((b.heading + 45) * Math.PI) / 180;
        const px = b.x + Math.cos(a) * 30, py = b.y + Math.sin(a) * 30;
        const onLine = (px % 100 > 95 || px % 100 < 5 || py % 100 > 95 || py % 100 < 5);
        if (!onLine) {
          equal(at(px, py), color, `robot ${i}'s body`);
          ++robots;
        }
      }
    }
    check(robots >= 2, `robots checked: ${robots}`);
    const ball = bodies[3];
    equal(at(ball.x + 3, ball.y + 3), [255, 255, 0], "the ball (orange XOR green)");
  }));
}

// --- drawings: what the modules drew, where they drew it, switched ----------

async function drawingsCase() {
  // The example module on both sides: on team 2's it plays mirrored, and
  // what it draws there is turned back onto the field.
  const made = mkdtempSync(join(tmpdir(), "tarvo-web-drawn-"));
  const run = spawnSync(opt.match, ["--team1", opt["drawing-bot"], "--team2", `${opt["drawing-bot"]}:1`,
    "--seconds", "20", "--seed", "7", "--record", made, "--json"], { encoding: "utf8" });
  check(run.status === 0, `tarvo-match --record with the drawing module: ${run.stderr}`);
  copyFileSync(join(made, "match-1.tarvo"), join(records, "drawn.tarvo"));
  rmSync(made, { recursive: true });
  const counted = JSON.parse(run.stdout).debug;

  await withServer((address) => withBrowser(async (page) => {
    await openPage(page, `${address}?replay=records/drawn.tarvo#t=5`);
    const info = await probe(page, () => window.tarvo.info());
    equal(info.drawings.layers, ["ball", "intent"], "the record's layers, in name order");
    equal([1, 2].map((t) => info.drawings.marks.filter((m) => m.team === t).length), counted.map((c) => c.marks),
      "every timeline marker the match counted");
    const drawn = await probe(page, () => window.tarvo.drawings());
    // The keeper's spot: a dot in "intent" before its goal, y kept to 350..550.
    const dot = (f) => f.shapes.find((s) => s[0] === 1);
    const [dot1, dot2] = [dot(drawn.team1), dot(drawn.team2)];
    check(dot1 && dot1[3] === 1220 && dot1[4] >= 350 && dot1[4] <= 550 && drawn.team1.layers[dot1[1]] === "intent",
      `team 1's keeper spot: ${dot1}`);
    check(dot2 && dot2[3] === 80 && dot2[4] >= 350 && dot2[4] <= 550, `team 2's keeper spot, turned back: ${dot2}`);
    equal(dot1[2], 0xffff00, "the dot's colour as the module gave it");

    const box = await page.$eval("#field", (c) => { const r = c.getBoundingClientRect(); return [r.left, r.top, c.width]; });
    const scale = box[2] / 1700;
    const pixel = (fx, fy) => [Math.round((fx + 200) * scale), Math.round((fy + 100) * scale)];
    const overlayAt = ([px, py]) => page.$eval("#overlay", (c, px, py) =>
      [...c.getContext("2d").getImageData(px, py, 1, 1).data], px, py);
    const shows = async (s) => (await overlayAt(pixel(s[3], s[4])))[3] === 255;
    check(await overlayBlank(page), "the drawings are off by default");

    await page.keyboard.press("KeyD");
    equal([await shows(dot1), await shows(dot2)], [true, false], "D: team 1's drawings alone");
    const png = decodePng(await page.screenshot({ type: "png" }));
    const [px, py] = pixel(dot1[3], dot1[4]);
    equal(png.at(Math.round(box[0] + px), Math.round(box[1] + py)), [255, 255, 0], "team 1's dot on the screen, in its colour");
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyD");
    await page.keyboard.up("Shift");
    equal([await shows(dot1), await shows(dot2)], [true, true], "Shift+D: team 2's too");
    await page.keyboard.press("KeyD");
    equal([await shows(dot1), await shows(dot2)], [false, true], "D again: team 2's alone");

    // A layer switched off leaves out that layer, and only that one.
    const ring = drawn.team2.shapes.find((s) => s[0] === 3 && drawn.team2.layers[s[1]] === "ball");
    const onRing = async () => {
      let lit = 0;
      for (let k = 0; k < 16; ++k) {
        const a = (k * Math.PI) / 8;
        if ((await overlayAt(pixel(ring[3] + Math.cos(a) * ring[7], ring[4] + Math.sin(a) * ring[7])))[3] > 0) ++lit;
      }
      return lit >= 12;
    };
    check(await onRing(), "team 2's circle round the ball, where it drew it");
    // Each team's layers have switches of their own, though their names are the same.
    equal(await page.$$eval("#layers input", (l) => l.map((i) => `${i.dataset.team}:${i.dataset.layer}`)),
      ["1:ball", "1:intent", "2:ball", "2:intent"], "a switch for each team's layer");
    await page.click('#layers input[data-team="2"][data-layer="intent"]');
    equal([await shows(dot2), await onRing()], [false, true], "team 2's layer intent off: the dot goes, the circle stays");
    await page.keyboard.press("KeyD");
    equal([await shows(dot1), await shows(dot2)], [true, false], "team 1's layer of the same name stays on");
    await page.keyboard.press("KeyD");
    await page.click('#layers input[data-team="2"][data-layer="ball"]');
    check(await overlayBlank(page), "both of team 2's layers off: nothing drawn");
    await page.click('#layers input[data-team="2"][data-layer="intent"]');
    await page.click('#layers input[data-team="2"][data-layer="ball"]');
    check(await shows(dot2), "the layers on again");

    // Team 2's markers on the timeline in its robots' colour, named by the
    // tooltip; team 1's, switched off, are not there.
    const bar = await page.$eval("#bar", (b) => { const r = b.getBoundingClientRect(); return [r.left, r.top, b.width]; });
    const last = info.last_tick;
    const xOf = (tick) => Math.round((bar[2] * tick) / last);
    // Marks away from the goals' and fouls' marks and from team 2's other markers.
    const marks2 = info.drawings.marks.filter((m) => m.team === 2);
    const clear = (m) => [...info.events, ...marks2].every((o) => o === m || Math.abs(xOf(o.tick) - xOf(m.tick)) > 3);
    const mark2 = marks2.find(clear);
    const mark1 = info.drawings.marks.find((m) => m.team === 1 && clear(m));
    const barAt = (x) => page.$eval("#bar", (c, x) => [...c.getContext("2d").getImageData(x, 3, 1, 1).data].slice(0, 3), x);
    equal(await barAt(xOf(mark2.tick)), [0, 127, 255], `team 2's marker at tick ${mark2.tick}`);
    check(JSON.stringify(await barAt(xOf(mark1.tick))) !== JSON.stringify([255, 128, 0]), "team 1's markers are off with its drawings");
    await page.mouse.move(bar[0] + xOf(mark2.tick), bar[1] + 10);
    const tip = await page.$eval("#tooltip", (t) => (t.hidden ? "" : t.textContent));
    check(tip.includes(`${cutToTenth(mark2.tick)} s: team 2 (`) && tip.includes(mark2.text), `the marker's tooltip: ${tip}`);

    // A robot's text beside its last decision, whichever drawings are on.
    const robot = (await probe(page, () => window.tarvo.bodies()))[3 + 2];
    await page.mouse.click(box[0] + (robot.x + 200) * scale, box[1] + (robot.y + 100) * scale);
    const shown = await page.$eval("#decision", (i) => i.textContent);
    check(drawn.team1.texts[1] !== "" && shown.includes(`\nits text: ${drawn.team1.texts[1]}`),
      `team 1's robot 2's text beside its last decision: ${shown}`);
    // The text and the answer of the same cycle: the module says what it answered.
    const said = drawn.team1.texts[1];
    const turning = /turning (\d+) degrees/.exec(said);
    const answered = turning ? `answered: turn ${turning[1]} degrees` : /driving/.test(said) ? "answered: drive at 1600" : "?";
    check(shown.includes(`\n${answered}\n`), `the answer shown beside "${said}": ${shown}`);
  }));
}

// --- log: the match over time, possession, the plot, the address -------------

async function logCase() {
  const made = mkdtempSync(join(tmpdir(), "tarvo-web-log-"));
  const run = spawnSync(opt.match, ["--team1", opt["drawing-bot"], "--seconds", "20", "--seed", "7", "--record", made, "--json"],
    { encoding: "utf8" });
  check(run.status === 0, `tarvo-match --record: ${run.stderr}`);
  const record = join(records, "logged.tarvo");
  copyFileSync(join(made, "match-1.tarvo"), record);
  rmSync(made, { recursive: true });
  const lines = (args) => {
    const r = spawnSync(opt.match, ["--replay", record, ...args], { encoding: "utf8", maxBuffer: 1 << 28 });
    check(r.status === 0, `tarvo-match --replay ${args.join(" ")}: ${r.stderr}`);
    return r.stdout.trim().split("\n");
  };
  const native = lines(["--log", "--json"]).map((l) => JSON.parse(l));
  // Every body every 10 ticks, as the native re-play has them.
  const trace = new Map(lines(["--trace-every", "10"]).map((l) => JSON.parse(l)).map((t) => [t.tick, t]));

  await withServer((address) => withBrowser(async (page) => {
    await openPage(page, `${address}?replay=records/logged.tarvo`);
    await page.waitForFunction(() => window.tarvo.logRows() !== null, { timeout: 60000 });
    const rows = await probe(page, () => window.tarvo.logRows());
    equal(rows.map((r) => r.line), native.map((r) => r.line), "the page's log is tarvo-match --log's, row for row");
    equal(rows.map((r) => r.kind), native.map((r) => r.kind), "... kind for kind");

    // Tick 0 shows the kick-off's places, both teams placed.
    const bodies = await probe(page, () => { window.tarvo.seek(0); return window.tarvo.bodies(); });
    for (const r of rows.filter((r) => r.tick === 0 && r.kind === "place")) {
      const b = bodies[(r.team === 1 ? r.robot : -r.robot) + 3];
      equal([b.x, b.y], [r.place.x, r.place.y], `tick 0: team ${r.team}'s robot ${r.robot} on its kick-off place`);
    }

    // The filters keep the rows asked for; a click on a row lands on its tick and marks it.
    await page.select("#log-team", "1");
    await page.select("#log-robot", "2");
    const kept = await probe(page, () => window.tarvo.shownLogRows());
    const expected = rows.filter((r) => ["goal", "foul", "forfeit"].includes(r.kind) || (r.team === 1 && r.robot === 2));
    equal(kept, expected.map((r) => r.tick), "team 1 robot 2's rows and the referee's");
    equal(await page.$eval("#log-count", (c) => c.textContent), `${expected.length} of ${rows.length} rows`, "the rows counted");
    // Only the lines in view are made: a long log costs no more than a short one.
    const made = await page.$$eval("#log .row", (l) => l.length);
    check(made > 10 && made < 80, `lines on the page: ${made}`);
    await page.select("#log-kind", "cycle");
    await page.type("#log-text", "TURNING");
    const turning = expected.filter((r) => r.kind === "cycle" && r.line.toLowerCase().includes("turning"));
    equal(await probe(page, () => window.tarvo.shownLogRows()), turning.map((r) => r.tick), "the kind and text filters");
    check(turning.length > 3, `robot 2 turns now and then: ${turning.length}`);
    const k = Math.floor(turning.length / 2), pick = turning[k];
    await page.$eval("#log", (box) => box.scrollIntoView({ block: "center" }));
    await probe(page, (k) => window.tarvo.revealLogRow(k), k);
    const spot = await page.$eval(`#log .row[data-index="${k}"]`, (row) => {
      const r = row.getBoundingClientRect();
      return [r.left + 40, r.top + r.height / 2];
    });
    await page.mouse.click(spot[0], spot[1]);
    equal(await probe(page, () => window.tarvo.tick()), pick.tick, "a click on a row lands on its tick");
    equal(await page.$eval("#log .row.now", (row) => Number(row.dataset.tick)), pick.tick, "the row in force is marked");
    // The row in force follows the play, kept in view.
    await probe(page, (t) => window.tarvo.seek(t), pick.tick + 2500);
    const after = turning.filter((r) => r.tick <= pick.tick + 2500).pop();
    equal(await page.$eval("#log .row.now", (row) => Number(row.dataset.tick)), after.tick, "the row in force follows a seek");
    const inView = await page.$eval("#log", (box) => {
      const now = box.querySelector(".row.now").getBoundingClientRect(), r = box.getBoundingClientRect();
      return now.top >= r.top && now.bottom <= r.bottom;
    });
    check(inView, "the row in force is in the panel's view");

    // The inspector: the cycle it shows, whose outputs the call started from, that cycle's text, the counts.
    await page.evaluate(() => window.scrollTo(0, 0));
    const field = await page.$eval("#field", (c) => { const r = c.getBoundingClientRect(); return [r.left, r.top, c.width]; });
    await probe(page, (t) => window.tarvo.seek(t), pick.tick);
    const robot = (await probe(page, () => window.tarvo.bodies()))[3 + 2];
    const scale = field[2] / 1700;
    await page.mouse.click(field[0] + (robot.x + 200) * scale, field[1] + (robot.y + 100) * scale);
    const shown = await page.$eval("#decision", (d) => d.textContent);
    check(shown.includes(`shown at the decision cycle of tick ${pick.tick} (${cutToTenth(pick.tick)} s):`), `the cycle shown: ${shown}`);
    check(shown.includes("its outputs held before the call: team 1 (libdrawing_bot.so)'s one shared set, robot 1's, left by its call just before:\n" +
      `  action ${pick.held.action}, speed ${pick.held.speed}, turn ${pick.held.turn}`), `whose outputs: ${shown}`);
    check(shown.includes(`its text: ${pick.text}`), `the cycle's own text: ${shown}`);
    const touches = rows.filter((r) => r.kind === "touch" && r.team === 1 && r.robot === 2 && r.tick <= pick.tick).length;
    check(new RegExp(`so far: +${touches} touches, `).test(shown), `the robot's touches so far (${touches}): ${shown}`);
    // ... and the address keeps the robot: a copied link opens with it chosen.
    check((await page.evaluate(() => location.hash)).includes("&robot=2"), "the address names the chosen robot");

    // The possession strip: each team's colour over its spans.
    const spans = await probe(page, () => window.tarvo.possession());
    equal(spans.slice(1), rows.filter((r) => r.kind === "possession").map((r) => [r.tick, r.team]), "possession from the log's rows");
    const strip = await page.$eval("#possession", (c) => c.width);
    const last = (await probe(page, () => window.tarvo.info())).last_tick;
    const colours = { 0: [85, 85, 85], 1: [255, 128, 0], 2: [0, 127, 255] };
    let tested = 0;
    for (let k = 1; k < spans.length && tested < 12; ++k) {
      const from = spans[k][0], to = k + 1 < spans.length ? spans[k + 1][0] : last;
      const x = Math.round((strip * (from + to)) / 2 / last);
      if (Math.round((strip * to) / last) - Math.round((strip * from) / last) < 5) continue;
      const current = await probe(page, () => window.tarvo.tick());
      if (Math.abs(x - Math.round((strip * current) / last)) < 2) continue;
      const px = await page.$eval("#possession", (c, x) => [...c.getContext("2d").getImageData(x, 4, 1, 1).data].slice(0, 3), x);
      equal(px, colours[spans[k][1]], `the strip from tick ${from}: team ${spans[k][1]}`);
      ++tested;
    }
    check(tested >= 3, `possession spans wide enough to see: ${tested}`);

    // The plot: the ball's speed at known ticks, as the native re-play has it; a click seeks.
    await page.select("#plot-kind", "ball-speed");
    const series = await probe(page, () => window.tarvo.plotSeries());
    for (const t of [10, 1000, 5010, 12340, 39990]) {
      const ball = trace.get(t).bodies.find((b) => b.body === 0);
      const point = series[0].points.find((p) => p[0] === t);
      equal(point, [t, Math.hypot(ball.vx, ball.vy)], `the ball's speed at tick ${t}`);
    }
    await page.select("#plot-kind", "distance");
    const distance = await probe(page, () => window.tarvo.plotSeries());
    const at = trace.get(20000).bodies;
    const ball = at.find((b) => b.body === 0), two = at.find((b) => b.body === 2);
    // Robot 1.2 is chosen: its line alone.
    equal(distance.map((s) => s.label), ["1.2"], "with a robot chosen, its line alone");
    equal(distance[0].points[2000], [20000, Math.hypot(ball.x - two.x, ball.y - two.y)],
      "team 1's robot 2's distance to the ball at tick 20000");
    await page.select("#plot-kind", "values");
    const values = await probe(page, () => window.tarvo.plotSeries());
    equal(values.map((s) => s.label), ["1: turn 1", "1: turn 2", "1: turn 3"], "the module's values, each a series");
    const frame = await probe(page, () => { window.tarvo.seek(12300); return window.tarvo.drawings().team1; });
    equal(values[1].points.find((p) => p[0] === 12300), [12300, frame.values.find((v) => v[0] === "turn 2")[1]],
      "a value's point at its cycle");
    await page.$eval("#plot", (c) => c.scrollIntoView());
    const plot = await page.$eval("#plot", (c) => { const r = c.getBoundingClientRect(); return [r.left, r.top, c.width]; });
    await page.mouse.click(plot[0] + Math.round(plot[2] / 4), plot[1] + 40);
    const landed = await probe(page, () => window.tarvo.tick());
    check(Math.abs(landed - last / 4) <= last / plot[2], `a click a quarter along the plot lands a quarter into the match: ${landed}`);
    // Over 5 s around the tick: the cursor in the middle, a click a quarter along lands 1.25 s before.
    await page.select("#plot-span", "10000");
    await page.mouse.click(plot[0] + Math.round(plot[2] / 4), plot[1] + 40);
    const near = await probe(page, () => window.tarvo.tick());
    check(Math.abs(near - (landed - 2500)) <= 10000 / plot[2] + 1, `a click in a 5 s window: ${landed} -> ${near}`);
    await page.select("#plot-span", "0");

    // Robot trails are drawn from kept places: they are there after a seek.
    await page.keyboard.press("KeyR");
    await probe(page, (t) => window.tarvo.seek(t), 30000);
    const lit = await page.$eval("#overlay", (c) => {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let k = 3; k < d.length; k += 4) if (d[k] > 0) ++n;
      return n;
    });
    check(lit > 200, `robot trails right after a seek: ${lit} pixels`);
    check((await page.evaluate(() => location.hash)).includes("show=robot-trails"), "the address keeps the overlays on");
  }));

  // The link round trip: at every tick of a short record the address the
  // page writes reads back as that tick; some of them opened afresh land there.
  const short = mkdtempSync(join(tmpdir(), "tarvo-web-short-"));
  check(spawnSync(opt.match, ["--seconds", "0.6", "--seed", "3", "--record", short]).status === 0, "a short record");
  copyFileSync(join(short, "match-1.tarvo"), join(records, "short.tarvo"));
  rmSync(short, { recursive: true });
  await withServer((address) => withBrowser(async (page) => {
    await openPage(page, `${address}?replay=records/short.tarvo`);
    const last = (await probe(page, () => window.tarvo.info())).last_tick;
    equal(last, 1200, "the short record's length");
    const wrong = await page.evaluate((last) => {
      const out = [];
      for (let t = 0; t <= last; ++t) {
        window.tarvo.seek(t);
        const m = /^#t=([0-9.]+)$/.exec(location.hash);
        if (!m || Math.round(parseFloat(m[1]) * 2000) !== t || window.tarvo.tick() !== t) out.push([t, location.hash]);
      }
      return out;
    }, last);
    equal(wrong, [], "every tick's address reads back as that tick");
    for (const [t, robot, show] of [[1, 0, ""], [731, -3, "numbers,trail,robot-trails"], [999, 2, "headings"], [1200, 0, ""]]) {
      const hash = `#t=${t / 2000}` + (robot ? `&robot=${robot}` : "") + (show ? `&show=${show}` : "");
      // A fresh page each time, as a link pasted into a new tab opens.
      await page.goto("about:blank");
      await openPage(page, `${address}?replay=records/short.tarvo${hash}`);
      const got = await probe(page, () => [window.tarvo.tick(), window.tarvo.selected(),
        ["numbers", "headings", "trail", "robot-trails"].filter((s) => document.getElementById(`show-${s}`).checked).join(",")]);
      equal(got, [t, robot, show], `${hash} opens the tick, the robot and the overlays it names`);
      equal(await page.evaluate(() => location.hash), hash, `${hash}: the page keeps the address as it was copied`);
    }
  }));
}

// --- crafted: a record made to be read back, names made to do harm ------------

async function craftedCase() {
  const name1 = '<img src=x onerror="window.pwned=1">';
  const name2 = '"><svg onload="window.pwned=2">';
  const made = spawnSync(opt.hashes, ["--craft", join(records, "crafted.tarvo"), name1, name2], { encoding: "utf8" });
  check(made.status === 0, `crafting: ${made.stderr}`);
  const [left, right] = made.stdout.trim().split(" ").slice(1).map(Number);
  check(left > 0 && right === 0, `the crafted match scores into the left goal only: ${made.stdout}`);
  const bent = spawnSync(opt.hashes, ["--tamper", "answer", join(records, "crafted.tarvo"), join(records, "bent.tarvo")], { encoding: "utf8" });
  check(bent.status === 0, `tampering: ${bent.stderr}`);
  const native = nativeHashes(join(records, "crafted.tarvo"), [0]);
  await withServer((address) => withBrowser(async (page) => {
    // A link with a stray % says what is wrong with it.
    await openPage(page, `${address}?replay=records/100%.tarvo`);
    const said = await page.$eval("#message", (m) => (m.hidden ? "" : m.textContent));
    check(said.startsWith('the ?replay= link is not a well-formed address: "%.t"'), `a stray %: ${said}`);

    await openPage(page, `${address}?replay=records/crafted.tarvo`);
    const info = await probe(page, () => window.tarvo.info());
    const rules = await probe(page, () => window.tarvo.rules());
    equal(await probe(page, () => window.tarvo.checking()), "finished", "the crafted record checks");
    equal(info.final_hash, native.end.hash, "its final hash against the native re-play");
    // Both tallies, each beside its team on the side it plays: team 1 scored
    // every goal into the left goal; the right goal, untouched, is team 2's 0.
    await page.keyboard.press("End");
    const board = await page.evaluate(() => ["left-name", "left-tally", "right-name", "right-tally"]
      .map((id) => document.getElementById(id).textContent));
    equal(board, [`${name2} `, "0", ` ${name1}`, String(left)], "the scoreboard at the end");
    // The possession bar: team 2 (left) never touched the ball.
    const team1 = team1Colour(), share2 = info.stats.teams[1].possession;
    const bar = await page.$eval("#stats-bars", (c) => {
      const g = c.getContext("2d");
      return [[...g.getImageData(2, 10, 1, 1).data].slice(0, 3), [...g.getImageData(c.width - 2, 10, 1, 1).data].slice(0, 3)];
    });
    equal([share2, bar], [0, [team1, team1]], "the possession bar: all team 1's");
    // The names stay words: in the statistics' HTML, the title, the check.
    equal(await page.evaluate(() => [window.pwned ?? null, document.querySelectorAll("#stats img, #stats svg, #stats b").length]),
      [null, 0], "no name ran or became markup");
    const legend = await page.$eval("#stats", (b) => b.textContent);
    check(legend.includes(name1) && legend.includes(name2), `the statistics name both teams as they are: ${legend}`);

    // The heading mark of team 2's robot 1, at heading 90: down the field's y.
    await page.keyboard.press("Home");
    await page.keyboard.press("KeyH");
    const robot = (await probe(page, () => window.tarvo.bodies()))[3 - 1];
    equal([robot.x, robot.y, robot.heading], [300, 160, 90], "team 2's robot 1 as placed");
    const box = await page.$eval("#field", (c) => c.width);
    const scale = box / 1700;
    const alpha = (fx, fy) => page.$eval("#overlay", (c, px, py) => c.getContext("2d").getImageData(px, py, 1, 1).data[3],
      Math.round((fx + 200) * scale), Math.round((fy + 100) * scale));
    equal([await alpha(300, 160 + 40), await alpha(300, 160 - 40), await alpha(300 + 40, 160), await alpha(300 - 40, 160)],
      [255, 0, 0, 0], "the heading mark points along +y only");
    await page.keyboard.press("KeyH");

    // The next-event jump: the lead before the first goal past the tick on show.
    const landings = [...new Set(info.events.map((e) => Math.max(0, e.tick - rules.event_lead_ticks)))].sort((a, b) => a - b);
    await page.click("#next-event");
    equal(await probe(page, () => window.tarvo.tick()), landings.find((t) => t > 0), "the next-event button");
    const goal = info.events.find((e) => e.tick > rules.event_lead_ticks);
    await probe(page, (t) => window.tarvo.seek(t), goal.tick);
    equal(await page.$eval("#notice", (n) => (n.hidden ? "" : n.textContent)), `GOAL team 1 (${name1}) robot 1`, "the goal's notice");

    // Play from the end: starts again at the beginning and plays.
    await page.keyboard.press("End");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => window.tarvo.tick() > 0 && window.tarvo.tick() < 20000, { timeout: 60000 });
    check(await probe(page, () => window.tarvo.playing()), "playing from the start");
    await page.keyboard.press("Space");

    // Seeks keep within the checked part, in the page and in the core.
    const bytes = readFileSync(join(records, "crafted.tarvo")).toString("base64");
    const early = await page.evaluate(async (b64) => {
      // No #t= (which would check on to its tick first).
      history.replaceState(null, "", location.pathname + location.search);
      await window.tarvo.open(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)), "again.tarvo");
      const checked = window.tarvo.checkedTick();
      return [checked, window.tarvo.coreSeek(10 ** 9), window.tarvo.info().last_tick];
    }, bytes);
    // The check may be done before the page is asked (a quick machine);
    // either way a seek past the end stops at the last checked tick.
    check(early[0] <= early[2] && early[1] === early[0], `the core's seek stops at the checked tick: ${early}`);
    await page.waitForFunction(() => window.tarvo.checking() === "finished", { timeout: 60000 });
    await openPage(page, `${address}?replay=records/bent.tarvo`);
    equal(await probe(page, () => window.tarvo.checking()), "diverged", "the bent record diverges");
    const atEnd = await probe(page, () => { window.tarvo.seek(10 ** 9); return [window.tarvo.tick(), window.tarvo.checkedTick()]; });
    check(atEnd[0] === atEnd[1] && atEnd[0] < info.last_tick, `a seek past a divergence lands on the last proven tick: ${atEnd}`);
  }));

  // The exported page of a record whose file name would close its attribute.
  const hostile = 'x"><img src=y onerror="window.pwned=3">.tarvo';
  copyFileSync(join(records, "crafted.tarvo"), join(records, hostile));
  const out = join(records, "crafted.html");
  const r = spawnSync(opt.match, ["--export-html", out, join(records, hostile)], { encoding: "utf8" });
  check(r.status === 0, `--export-html: ${r.stderr}`);
  await withBrowser(async (page) => {
    await openPage(page, pathToFileURL(out).href);
    const got = await page.evaluate(() => [window.pwned ?? null, document.getElementById("tarvo-record").dataset.name,
      document.querySelectorAll("body > img, #stats img").length, window.tarvo.info().team1]);
    equal(got, [null, hostile, 0, name1], "the exported page keeps the names as words");
    check((await page.$eval("#title", (t) => t.textContent)).startsWith(`${hostile}: `), "the title names the file as it is");
  });
}

// --- rerun: a re-run's report beside its record --------------------------------

// A report's answer as the page words it.
const answerWords = (kind, a) => kind === "placement" ? `placed at (${a.x}, ${a.y}) heading ${a.heading}`
  : `${a.action === 0 ? "drive" : a.action === 1 ? "turn" : `action ${a.action}`}: speed ${a.speed}, turn ${a.turn}`;

async function rerunCase() {
  // ZORVIK1 plays team 1 in the record; the example module is the "new build" asked in its place.
  const made = mkdtempSync(join(tmpdir(), "tarvo-web-rerun-"));
  const run = spawnSync(opt.match, ["--seconds", "20", "--seed", "7", "--record", made], { encoding: "utf8" });
  check(run.status === 0, `tarvo-match --record: ${run.stderr}`);
  copyFileSync(join(made, "match-1.tarvo"), join(records, "m.tarvo"));
  rmSync(made, { recursive: true });
  const rerun = (module, all) => spawnSync(opt.match, ["--replay", join(records, "m.tarvo"), "--rerun", `1=${module}`,
    ...(all ? ["--rerun-all"] : []), "--json"], { encoding: "utf8" });
  const differs = rerun(opt["drawing-bot"], true);
  check(differs.status === 3, `the example module answers otherwise: ${differs.status} ${differs.stderr}`);
  writeFileSync(join(records, "m.rerun.json"), differs.stdout);
  const same = rerun(join(opt.match, "..", "libZORVIK1.so"), false);
  check(same.status === 0, `ZORVIK1 answers as its record: ${same.status} ${same.stderr}`);
  writeFileSync(join(records, "same.rerun.json"), same.stdout);
  const report = JSON.parse(differs.stdout).rerun;
  const first = report.differences[0];

  await withServer((address) => withBrowser(async (page) => {
    await openPage(page, `${address}?replay=records/m.tarvo&rerun=records/m.rerun.json`);
    // Before any report, and beside one, the page says it cannot run a module itself.
    const note = await page.$eval("#rerun-note", (n) => n.textContent);
    check(note.includes("cannot re-run") && note.includes("tarvo-match --replay FILE --rerun"), `the note: ${note}`);
    await page.waitForFunction(() => window.tarvo.rerun() !== null, { timeout: 10000 });
    const box = () => page.$eval("#rerun", (b) => (b.hidden ? "" : b.textContent));
    const said = await box();
    check(said.includes(`first difference: ${first.kind === "placement" ? "restart" : "decision cycle"} at ${cutToTenth(first.tick)} s (tick ${first.tick}), robot ${first.robot}`),
      `the report's first difference: ${said}`);
    // On the timeline: a cyan mark there, named in the tooltip.
    const bar = await page.$eval("#bar", (b) => { const r = b.getBoundingClientRect(); return [r.left, r.top, b.width, b.height]; });
    const last = (await probe(page, () => window.tarvo.info())).last_tick;
    const x = Math.round((bar[2] * first.tick) / last);
    const colour = await page.$eval("#bar", (c, x, y) => [...c.getContext("2d").getImageData(x, y, 1, 1).data].slice(0, 3), x, bar[3] - 3);
    equal(colour, [0, 220, 255], "the first difference's mark in cyan");
    await page.mouse.move(bar[0] + x, bar[1] + 10);
    const tip = await page.$eval("#tooltip", (t) => (t.hidden ? "" : t.textContent));
    check(tip.includes(`${cutToTenth(first.tick)} s: team 1 (ZORVIK1): re-run: first difference, robot ${first.robot}`), `the tooltip: ${tip}`);
    // At that cycle, the two answers side by side.
    await probe(page, (t) => window.tarvo.seek(t), first.tick);
    const at = await box();
    check(at.includes(`the record's module: ${answerWords(first.kind, first.recorded)}`) &&
      at.includes(`the new build:       ${answerWords(first.kind, first.answered)}`), `the two answers at the first difference: ${at}`);

    // A build that answers as the record, picked with the button: it says so.
    await (await page.$("#rerun-picker")).uploadFile(join(records, "same.rerun.json"));
    await page.waitForFunction(() => window.tarvo.rerun()?.agrees === true, { timeout: 10000 });
    check((await box()).includes("same answers as the record everywhere it was asked"), `an agreeing report: ${await box()}`);
    // Something that is no report, and a report too long for the record open, are refused in the message line.
    await probe(page, () => window.tarvo.openRerun("{}", "x.json"));
    check((await page.$eval("#message", (m) => m.textContent)).startsWith("x.json: not a re-run's report"), "a file that is no report");
    const late = JSON.stringify({ rerun: { ...report, differences: [{ ...first, tick: last + 100 }] } });
    await probe(page, (t) => window.tarvo.openRerun(t, "late.json"), late);
    check((await page.$eval("#message", (m) => m.textContent)).includes("does not fit the record open"), "a report past the record's end");
    equal(await probe(page, () => window.tarvo.rerun().agrees), true, "a refused report leaves the one shown");
    // Another record opened: the report was of the one before.
    await openPage(page, `${address}?replay=records/m.tarvo`);
    equal(await probe(page, () => window.tarvo.rerun()), null, "a new record starts without a report");
  }));
}

// Team 1's colour as its bars show it ($00BBGGRR 0x0000ff XOR the field's 0x008000), RGB.
function team1Colour() { return [255, 128, 0]; }


// --- hostile: the corpus of hostile records, each within the page's bound ----

// The peak resident memory of the browser's renderer processes (the page's
// heap, its WebAssembly memory and what else the tab holds), from the kernel.
function rendererPeak(browser) {
  const all = readdirSync("/proc").filter((n) => /^\d+$/.test(n));
  const parent = {};
  for (const pid of all) {
    try {
      parent[pid] = /^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1];
    } catch { /* gone */ }
  }
  const root = String(browser.process().pid);
  const under = (pid) => { for (let p = pid; p; p = parent[p]) if (p === root) return true; return false; };
  let peak = 0;
  for (const pid of all) {
    try {
      if (!under(pid) || !readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      peak = Math.max(peak, Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024);
    } catch { /* gone */ }
  }
  return peak;
}

async function hostileCase() {
  const made = spawnSync(opt.hostile, [records, opt.frozen], { encoding: "utf8" });
  check(made.status === 0, `making the hostile records: ${made.stderr}`);
  // The page holds a record whole, as the desktop does: the same bound.
  // The largest honest record (at-the-cap: 64 MiB of drawings that do not
  // pack) costs the most: the record, and the plots, trails and marks the
  // page makes over its whole match.
  const bound = 1024 << 20;
  const read = { "zero-tail": "incomplete record", "forged-drawings-v2": "drawings not proven",
    "honest-drawings": "every world hash matches", "at-the-cap": "every world hash matches" };
  await withServer(async (address) => {
    for (const file of readdirSync(records).filter((n) => n.endsWith(".tarvo")).sort()) {
      const name = file.replace(/\.tarvo$/, "");
      await withBrowser(async (page, browser) => {
        await page.goto(`${address}?replay=records/${file}`, { waitUntil: "load" });
        await page.evaluate(() => window.tarvoReady);
        await page.waitForFunction(() => !document.getElementById("message").hidden ||
          (window.tarvo.info() !== null && window.tarvo.checking() !== "going"), { timeout: 60000 });
        const message = await page.$eval("#message", (m) => (m.hidden ? "" : m.textContent));
        const shown = message || await page.$eval("#check", (c) => c.textContent);
        const peak = rendererPeak(browser);
        console.log(`${name.padEnd(20)} page peak ${(peak / 1048576).toFixed(1).padStart(7)} MiB (bound ${bound >> 20}) ${shown.split("\n").find((l) => /record|hash|drawings|:/.test(l)) ?? shown}`.slice(0, 220));
        check(peak <= bound, `${name}: the page took ${peak} bytes`);
        if (read[name]) {
          check(message === "" && shown.includes(read[name]), `${name}: read, saying "${read[name]}": ${shown}`);
        } else {
          const native = spawnSync(opt.match, ["--replay", file], { cwd: records, encoding: "utf8" });
          check(native.status === 1, `${name}: tarvo-match refuses it`);
          const says = message || (await probe(page, () => window.tarvo.checking()) === "diverged" ? shown : "");
          // A re-play read chunk by chunk holds fewer entries at once than a
          // record read whole: the one file each refuses at its own limit.
          const expected = name === "entry-bomb" ? /^entry-bomb\.tarvo: .* entries, more than this program reads$/
            : native.stderr.trim().replace(/^[^:]*: /, "");
          check(typeof expected === "string" ? says.includes(expected) : expected.test(says),
            `${name}: the page refuses it as tarvo-match does: ${says} / ${native.stderr}`);
        }
      });
    }
  });
}


// --- scenario: a scenario file opened in the page ----------------------------

// A scenario the page shows: team 1's robot 2 turned, the ball moving, a
// score and a clock, a restart to come.
const SHOWN = {
  tarvo_scenario: 1, start: "team2_area_foul", seed: 77, score: { left: 2, right: 1 }, clock_ms: 61500,
  ball: { x: 1120, y: 380, vx: 250, vy: 40 },
  team1: [{ x: 1260, y: 450, heading: 90 }, { x: 800, y: 550, heading: 135, turn_left: 20 }, { x: 700, y: 300, heading: 180 }],
  team2: [{ x: 40, y: 450, heading: 90 }, { x: 400, y: 250, heading: 0 }, { x: 400, y: 650, heading: 315 }],
};
// Files the reader refuses, each as text: the page must say what
// tarvo-match --scenario says of the same file, word for word.
const REFUSED = [
  ["not JSON", "{"],
  ["a record's name", "TARVOREC"],
  ["a version to come", { ...SHOWN, tarvo_scenario: 2 }],
  ["the ball off the field", { ...SHOWN, ball: { x: 1301, y: 380 } }],
  ["a misspelt field", { ...SHOWN, ball: { x: 10, y: 10, vz: 1 } }],
  ["a whole number written as a fraction", JSON.stringify(SHOWN).replace('"clock_ms":61500', '"clock_ms":1.0')],
  ["two robots", { ...SHOWN, team2: SHOWN.team2.slice(0, 2) }],
  ["an unknown start", { ...SHOWN, start: "penalty" }],
  ["a countdown past its period", { ...SHOWN, exact: { decision_countdown: 101 } }],
  ["an answer of two", { ...SHOWN, exact: { team1_answer: [1, 2] } }],
  ["a negative seed", { ...SHOWN, seed: -1 }],
  ["a list", "[]"],
];

const sortedKeys = (v) => (Array.isArray(v) ? v.map(sortedKeys) : v && typeof v === "object"
  ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortedKeys(v[k])])) : v);

async function scenarioCase() {
  const dir = mkdtempSync(join(tmpdir(), "tarvo-web-scenario-"));
  const text = (v) => (typeof v === "string" ? v : JSON.stringify(v, null, 1));
  const openText = (page, t, name) => probe(page, async (t, name) => {
    await window.tarvo.open(new TextEncoder().encode(t), name);
    return [window.tarvo.scenarioInfo(), window.tarvo.message()];
  }, t, name);
  await withServer((address) => withBrowser(async (page) => {
    await openPage(page, address);

    // Picked with "Open record or scenario...", as a record is.
    writeFileSync(join(dir, "shown.json"), text(SHOWN));
    await (await page.$("#picker")).uploadFile(join(dir, "shown.json"));
    await page.waitForFunction(() => window.tarvo.scenarioInfo() !== null || window.tarvo.message() !== "", { timeout: 30000 });
    equal(await probe(page, () => window.tarvo.message()), "", "the picked scenario opens");
    equal(await probe(page, () => window.tarvo.scenarioInfo()),
      { start: "team2_area_foul", seed: 77, score_left: 2, score_right: 1, clock_ms: 61500, exact: false }, "what the page read");
    const bodies = await probe(page, () => window.tarvo.bodies());
    const want = [...[...SHOWN.team2].reverse(), { ...SHOWN.ball, heading: 0 }, ...SHOWN.team1];
    equal(bodies.map((b) => [b.x, b.y, b.heading, b.turnLeft]),
      want.map((b) => [b.x, b.y, b.heading, b.turn_left ?? 0]), "the bodies where the file puts them, bodies -3..3");
    equal([bodies[3].vx, bodies[3].vy], [250, 40], "the ball's velocity");
    const board = await page.evaluate(() => ["left-tally", "right-tally", "clock", "scenario-start", "title"]
      .map((id) => document.getElementById(id).textContent));
    // The left tally is the right goal's: team 2's goals, shown on its side.
    equal(board.slice(0, 4), ["1", "2", "61.5 s",
      "Starts with the restart after team 2's goal-area foul: the ball on its foul spot, both teams place."],
      "the score, the clock and who restarts");
    check(board[4].startsWith("shown.json: a scenario, match clock seed 77"), `the title: ${board[4]}`);
    check(await page.$eval("#timeline", (t) => getComputedStyle(t).display === "none"), "no timeline for a scenario");
    // The field shows it: team 1's robot 2 at (800, 550) turned to 135
    // degrees, its colour XOR the green just inside a corner of its square.
    const pixel = await page.evaluate(() => {
      const c = document.getElementById("field"), scale = c.width / 1700;
      const a = ((135 + 45) * Math.PI) / 180;
      const fx = 800 + Math.cos(a) * 30, fy = 550 + Math.sin(a) * 30;
      const d = c.getContext("2d").getImageData(Math.round((fx + 200) * scale), Math.round((fy + 100) * scale), 1, 1).data;
      return [d[0], d[1], d[2]];
    });
    equal(pixel, team1Colour(), "team 1's robot 2 drawn where the file puts it");

    // Every refused file: the page's words are the runner's.
    for (const [what, v] of REFUSED) {
      writeFileSync(join(dir, "bad.json"), text(v));
      const native = spawnSync(opt.match, ["--scenario", "bad.json", "--seconds", "1", "--in-process"], { cwd: dir, encoding: "utf8" });
      check(native.status !== 0, `${what}: tarvo-match refuses it`);
      const [info, message] = await openText(page, text(v), "bad.json");
      equal([info, message], [null, native.stderr.trim().replace(/^tarvo-match: /, "").replace(/ \(see --help\)$/, "")],
        `${what}: refused as tarvo-match refuses it`);
    }
    // A hand-written file that only gives the bodies: everything else as its defaults.
    const [plain] = await openText(page, text({ tarvo_scenario: 1, ball: SHOWN.ball, team1: SHOWN.team1, team2: SHOWN.team2 }), "plain.json");
    equal(plain, { start: "play_on", seed: null, score_left: 0, score_right: 0, clock_ms: 0, exact: false }, "the defaults");
  }));

  // The round trip: a moment saved in the page (M), opened in the page, and
  // played by tarvo-match, against the same moment as the desktop saves it.
  const made = mkdtempSync(join(tmpdir(), "tarvo-web-made-"));
  const run = spawnSync(opt.match, ["--seconds", "20", "--seed", "18", "--record", made, "--in-process"], { encoding: "utf8" });
  check(run.status === 0, `tarvo-match --record: ${run.stderr}`);
  copyFileSync(join(made, "match-1.tarvo"), join(records, "trip.tarvo"));
  rmSync(made, { recursive: true });
  const tick = 21357; // between decision cycles, the ball well in play
  const native = spawnSync(opt.hashes, ["--scenario-at", String(tick), join(records, "trip.tarvo"), join(dir, "native.json")], { encoding: "utf8" });
  check(native.status === 0, `the native moment: ${native.stderr}`);
  await withServer((address) => withBrowser(async (page) => {
    await openPage(page, `${address}?replay=records/trip.tarvo`);
    await probe(page, (t) => window.tarvo.seek(t), tick);
    const recordBodies = await probe(page, () => window.tarvo.bodies());
    await probe(page, () => {
      HTMLAnchorElement.prototype.click = async function () {
        window.saved = [this.download, await (await fetch(this.href)).text()];
      };
    });
    await page.keyboard.press("m");
    await page.waitForFunction(() => window.saved !== undefined, { timeout: 30000 });
    const [savedAs, saved] = await probe(page, () => window.saved);
    equal(savedAs, `moment-${tick}.json`, "M saves the moment");
    writeFileSync(join(dir, "browser.json"), saved);
    equal(sortedKeys(JSON.parse(saved)), sortedKeys(JSON.parse(readFileSync(join(dir, "native.json"), "utf8"))),
      "the page's moment is the desktop's");
    const [info, message] = await probe(page, async (t) => {
      await window.tarvo.open(new TextEncoder().encode(t), "browser.json");
      return [window.tarvo.scenarioInfo(), window.tarvo.message()];
    }, saved);
    equal([info?.start, info?.seed, info?.exact, message], ["play_on", 18, true, ""], "the saved moment opens in the page");
    equal((await probe(page, () => window.tarvo.bodies())).map((b) => [b.x, b.y, b.heading, b.vx, b.vy, b.turnLeft]),
      recordBodies.map((b) => [b.x, b.y, b.heading, b.vx, b.vy, b.turnLeft]), "it shows the record's moment");
  }));
  const play = (file) => spawnSync(opt.match, ["--scenario", join(dir, file), "--seconds", "10", "--json", "--in-process"], { encoding: "utf8" });
  const fromPage = play("browser.json"), fromDesktop = play("native.json");
  check(fromPage.status === 0 && fromDesktop.status === 0, `tarvo-match --scenario: ${fromPage.stderr} ${fromDesktop.stderr}`);
  equal(fromPage.stdout, fromDesktop.stdout, "tarvo-match plays the page's moment as the desktop's");
  check(JSON.parse(fromPage.stdout).seed === 18, "with the record's seed");
  rmSync(dir, { recursive: true });
}

const cases = { rerun: rerunCase, scenario: scenarioCase, log: logCase, crafted: craftedCase, replay: replayCase, damaged: damagedCase, export: exportCase, pixels: pixelsCase, drawings: drawingsCase, hostile: hostileCase };
try {
  if (!cases[testCase]) throw new Error(`unknown case ${testCase}`);
  await cases[testCase]();
} catch (e) {
  ++failures;
  console.error(e.stack ?? e);
} finally {
  rmSync(records, { recursive: true, force: true });
}
console.log(`${testCase}: ${failures === 0 ? "passed" : `${failures} failure(s)`}`);
process.exit(failures === 0 ? 0 : 1);
