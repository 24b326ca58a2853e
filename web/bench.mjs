// The viewer's figures in headless chromium (medians of several runs):
//   node web/bench.mjs VIEWER_DIR RECORD [--chromium PATH]
// RECORD should be a 600 s match. Prints the time to open it and draw the
// first frame, the time of a seek to a random tick (drawing included), the
// frames a second while playing at x1 and at x64 (every overlay off, then
// on: a record of modules that draw shows what drawing costs), and the
// page's size.
import { spawn } from "node:child_process";
import { readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const puppeteer = createRequire(join(here, "package.json"))("puppeteer-core");
const [viewer, record] = process.argv.slice(2);
const chromium = process.argv.includes("--chromium") ? process.argv[process.argv.indexOf("--chromium") + 1] : "/usr/bin/chromium";
if (!viewer || !record) {
  console.error("usage: node web/bench.mjs VIEWER_DIR RECORD [--chromium PATH]");
  process.exit(2);
}
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const server = spawn("/usr/bin/python3", [join(here, "serve.py"), viewer, "--port", "0", "--records", dirname(record)], { stdio: ["ignore", "pipe", "inherit"] });
const address = await new Promise((resolve) => {
  let out = "";
  server.stdout.on("data", (d) => { out += d; const m = /http:\/\/\S+/.exec(out); if (m) resolve(m[0]); });
});
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  defaultViewport: { width: 1600, height: 1000 } });
try {
  const page = await browser.newPage();
  // From following a link (?replay=) to the first frame: page, script,
  // core and record fetched, the record read, the field drawn.
  const fromLink = [];
  for (let i = 0; i < 5; ++i) {
    await page.goto(`${address}?replay=/records/${basename(record)}`, { waitUntil: "load" });
    await page.waitForFunction(() => window.tarvo.firstFrameAt() >= 0, { timeout: 30000 });
    fromLink.push(await page.evaluate(() => window.tarvo.firstFrameAt()));
  }
  await page.goto(address, { waitUntil: "load" });
  await page.evaluate(() => window.tarvoReady);
  const bytes = readFileSync(record).toString("base64");
  const opens = await page.evaluate(async (b64, name) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const times = [];
    for (let i = 0; i < 7; ++i) {
      const t0 = performance.now();
      await window.tarvo.open(data, name); // returns once the first frame is drawn
      times.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 50));
    }
    return times;
  }, bytes, basename(record));
  await page.waitForFunction(() => window.tarvo.checking() === "finished", { timeout: 60000 });
  const checkTime = await page.evaluate(async (b64, name) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const t0 = performance.now();
    await window.tarvo.open(data, name);
    await new Promise((resolve) => { const f = () => (window.tarvo.checking() === "finished" ? resolve() : setTimeout(f, 1)); f(); });
    return performance.now() - t0;
  }, bytes, basename(record));
  const seeks = await page.evaluate(() => {
    const last = window.tarvo.info().last_tick;
    let seed = 12345;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const times = [];
    for (let i = 0; i < 300; ++i) {
      const t = Math.floor(random() * last);
      const t0 = performance.now();
      window.tarvo.seek(t);
      times.push(performance.now() - t0);
    }
    return times;
  });
  // As a record opens (every overlay off), then with every overlay on
  // (numbers, headings, trail and both teams' drawings).
  const fps = {};
  for (const overlays of ["off", "on"]) {
    if (overlays === "on") {
      for (const key of ["KeyN", "KeyH", "KeyB", "KeyD"]) await page.keyboard.press(key);
      await page.keyboard.down("Shift");
      await page.keyboard.press("KeyD");
      await page.keyboard.up("Shift");
    }
    for (const speed of [1, 64]) {
      fps[`${speed} ${overlays}`] = await page.evaluate(async (speed) => {
        window.tarvo.seek(0);
        window.tarvo.play(speed);
        await new Promise((r) => setTimeout(r, 500));
        const f0 = window.tarvo.frames(), t0 = performance.now();
        await new Promise((r) => setTimeout(r, 4000));
        const rate = ((window.tarvo.frames() - f0) * 1000) / (performance.now() - t0);
        window.tarvo.pause();
        return rate;
      }, speed);
    }
  }
  const size = ["index.html", "viewer.js", "tarvo.wasm"].map((f) => statSync(join(viewer, f)).size);
  console.log(`link to first frame (page loaded, record fetched, read, drawn): median ${median(fromLink).toFixed(1)} ms of ${fromLink.length}`);
  console.log(`open and first frame: median ${median(opens).toFixed(1)} ms of ${opens.length} (${opens.map((t) => t.toFixed(0)).join(", ")})`);
  console.log(`whole record checked: ${checkTime.toFixed(0)} ms`);
  console.log(`seek to a random tick, drawn: median ${median(seeks).toFixed(2)} ms, max ${Math.max(...seeks).toFixed(2)} ms of ${seeks.length}`);
  for (const overlays of ["off", "on"])
    console.log(`frames a second, overlays ${overlays}: x1 ${fps[`1 ${overlays}`].toFixed(1)}, x64 ${fps[`64 ${overlays}`].toFixed(1)}`);
  console.log(`page + script + WebAssembly: ${size.reduce((a, b) => a + b)} bytes (${size.join(" + ")})`);
} finally {
  await browser.close();
  server.kill();
}
