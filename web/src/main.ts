// The viewer's page: opens a record (drop, picker, ?replay=URL, or the one
// an exported page carries), checks it with the core as it plays, and shows
// it with the desktop replay viewer's controls and keys. The parts: the
// playback model (playback.ts), the controls (controls.ts), the panels
// (panels.ts, overlay.ts, stats.ts), the address (address.ts); this module
// opens records and puts the parts together.
import { Core, type RecordInfo, type ViewerRules } from "./core";
import { AddressWriter, replayLink, tickFromHash } from "./address";
import { wire, type Controlled } from "./controls";
import { FieldPainter } from "./field";
import { drawOverlay, TRAIL_TICKS } from "./overlay";
import {
  $, drawBar, hideMessage, layout, showCheck, showControls, showDecision, showEvents, showLayers, showMessage,
  showScoreboard,
} from "./panels";
import { Playback } from "./playback";
import { drawStats } from "./stats";
import { seconds, tooltipText, trailRange } from "./texts";

// The core's bytes: embedded in an exported page, else beside the page.
async function coreBytes(): Promise<ArrayBuffer | Uint8Array> {
  const embedded = document.getElementById("tarvo-wasm");
  if (embedded) return fromBase64(embedded.textContent!.trim());
  const response = await fetch("tarvo.wasm");
  if (!response.ok) throw new Error(`tarvo.wasm: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

const checked = (id: string) => $<HTMLInputElement>(id).checked;

class Viewer implements Controlled {
  private core!: Core;
  private rules!: ViewerRules;
  private info: RecordInfo | null = null;
  private model: Playback | null = null;
  private painter: FieldPainter | null = null;
  private address!: AddressWriter;
  private selected = 0;      // the robot whose last decision is shown (body index), 0 none
  private hiddenLayers = new Set<string>(); // drawing layers switched off, by name
  private looping = false;   // an animation frame is asked for
  private lastFrame = 0;
  private frames = 0;        // drawn frames, for the benchmark
  private session = 0;       // grows with every record opened
  private firstFrameAt = -1; // performance.now() of the first frame of the first record

  async start(): Promise<void> {
    this.core = await Core.load(await coreBytes());
    this.rules = this.core.rules();
    this.address = new AddressWriter(this.rules.ticks_per_second,
      { get hash() { return location.hash; }, replace: (hash) => history.replaceState(null, "", hash) });
    wire(this);
    const embedded = document.getElementById("tarvo-record");
    if (embedded) {
      await this.open(fromBase64(embedded.textContent!.trim()), embedded.dataset.name ?? "record.tarvo");
      return;
    }
    const link = replayLink(location.search);
    if (link && "error" in link) showMessage(link.error);
    else if (link) await this.openUrl(link.url, link.name);
  }

  // --- opening ---------------------------------------------------------

  private async openUrl(url: string, name: string): Promise<void> {
    let bytes: Uint8Array;
    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
      bytes = new Uint8Array(await response.arrayBuffer());
    } catch (e) {
      showMessage(`${name}: cannot fetch ${url}: ${(e as Error).message}`);
      return;
    }
    await this.open(bytes, name);
  }

  async open(bytes: Uint8Array, name: string): Promise<void> {
    const session = ++this.session;
    this.model?.pause();
    this.model = null;
    this.info = null;
    try {
      // A refused match leaves the core mid-tick: every record gets a fresh one.
      this.core = await Core.load(await coreBytes());
      this.core.open(bytes, name);
    } catch (e) {
      showMessage((e as Error).message);
      $("viewer").hidden = true;
      $("empty").hidden = false;
      return;
    }
    hideMessage();
    const info = this.info = this.core.info();
    const model = this.model = new Playback(this.core, this.rules, name, info.last_tick, () => this.info?.events ?? []);
    model.onMoved = () => {
      this.show();
      if (!model.playing) this.address.write(model.tick, true);
    };
    model.onPlayState = () => this.playStateChanged(model);
    model.onRefused = (text) => {
      showMessage(text);
      this.showCheck();
    };
    this.selected = 0;
    showLayers(info, this.hiddenLayers, () => this.show());
    drawStats($("stats"), null, ["", ""]);
    $("empty").hidden = true;
    $("viewer").hidden = false;
    $("title").textContent = `${name}: ${info.team1} (team 1) against ${info.team2} (team 2), ` +
      `${seconds(info.last_tick, this.rules.ticks_per_second)} s, recorded by ${info.program} ${info.tarvo}`;
    layout(info);
    this.painter = new FieldPainter($<HTMLCanvasElement>("field"));
    const start = this.tickFromAddress();
    this.show();
    if (start > 0) model.seek(start);
    this.checkInSlices(session, model);
  }

  // Plays the record through with the core in slices, checking every hash.
  private checkInSlices(session: number, model: Playback): void {
    const step = () => {
      if (session !== this.session) return;
      const going = model.checkSlice();
      if (model.checking === "refused") return;
      this.info = this.core.info();
      this.showCheck();
      if (going) {
        setTimeout(step, 0);
        return;
      }
      showEvents(this.info, this.rules, (tick) => model.jumpBefore(tick));
      this.show();
      drawStats($("stats"), this.info.stats, [this.info.team1, this.info.team2]);
      if (model.checking === "diverged") showMessage(model.failure);
    };
    step();
  }

  // --- playing -----------------------------------------------------------

  private playStateChanged(model: Playback): void {
    showControls(model.playing, model.speedLog2);
    if (!model.playing) {
      this.address.write(model.tick, true);
      return;
    }
    if (this.looping) return;
    this.looping = true;
    this.lastFrame = performance.now();
    requestAnimationFrame((t) => this.frame(model, t));
  }

  private frame(model: Playback, now: number): void {
    const elapsed = now - this.lastFrame;
    this.lastFrame = now;
    if (model !== this.model || !model.advance(elapsed)) {
      this.looping = false;
      return;
    }
    this.address.write(model.tick, false);
    requestAnimationFrame((t) => this.frame(model, t));
  }

  // --- showing -----------------------------------------------------------

  private showCheck(): void {
    if (this.info && this.model) showCheck(this.info, this.model.checking, this.core.checkedTick(), this.model.failure);
  }

  private teamShown(team: number): boolean {
    return checked(`show-team${team}`);
  }

  // The modules' timeline markers of the teams whose drawings are shown.
  private shownMarks() {
    return (this.info?.drawings.marks ?? []).filter((mk) => this.teamShown(mk.team));
  }

  private show(): void {
    const info = this.info, model = this.model;
    if (!info || !model || !this.painter) return;
    const s = this.core.state();
    this.painter.draw(s.bodies);
    ++this.frames;
    if (this.firstFrameAt < 0) this.firstFrameAt = performance.now();
    // The drawings in force, read once a frame if anything shows them.
    const drawn = this.selected !== 0 || this.teamShown(1) || this.teamShown(2) ? this.core.drawings() : null;
    const trail: [number, number][] = [];
    if (checked("show-trail")) {
      const path = this.core.ballPath();
      const [first, last] = trailRange(info.events ?? [], model.tick, path.length / 2, TRAIL_TICKS);
      for (let k = first; k <= last; ++k) trail.push([path[2 * k], path[2 * k + 1]]);
      trail.push([s.bodies[3].x, s.bodies[3].y]);
    }
    drawOverlay($<HTMLCanvasElement>("overlay"), this.painter.mapping, s, drawn, {
      numbers: checked("show-numbers"), headings: checked("show-headings"), trail: checked("show-trail"),
      teams: [this.teamShown(1), this.teamShown(2)], hiddenLayers: this.hiddenLayers, selected: this.selected,
    }, trail);
    showScoreboard(info, this.rules, s, model.tick);
    drawBar(info, this.core.checkedTick(), model.tick, this.shownMarks());
    if (this.selected !== 0) showDecision(info, s, drawn, this.selected);
    showControls(model.playing, model.speedLog2);
  }

  // --- what the controls ask ------------------------------------------------

  playback(): Playback | null { return this.model; }

  redraw(): void { this.show(); }

  tickFromAddress(): number { return tickFromHash(location.hash, this.rules.ticks_per_second); }

  tooltip(px: number): string | null {
    if (!this.info) return null;
    return tooltipText(this.info, this.shownMarks(), px, $<HTMLCanvasElement>("bar").width, this.rules.ticks_per_second);
  }

  pick(px: number, py: number): void {
    if (!this.info || !this.painter) return;
    const m = this.painter.mapping;
    const x = m.toFieldX(px), y = m.toFieldY(py);
    const s = this.core.state();
    let best = 0, bestDistance = 60;
    for (const i of [-3, -2, -1, 1, 2, 3]) {
      const b = s.bodies[i + 3];
      const d = Math.hypot(b.x - x, b.y - y);
      if (d < bestDistance) { best = i; bestDistance = d; }
    }
    this.selected = best;
    showDecision(this.info, s, null, 0);
    this.show();
  }

  // "Go to a time": match seconds, as #t= takes them.
  askForTime(): void {
    const model = this.model;
    if (!model) return;
    const answer = window.prompt("Go to the match time (seconds):", seconds(model.tick, this.rules.ticks_per_second));
    if (answer === null) return;
    const t = parseFloat(answer);
    if (!Number.isFinite(t) || t < 0) {
      showMessage(`not a match time: "${answer}"`);
      return;
    }
    hideMessage();
    model.pause();
    model.seek(Math.round(t * this.rules.ticks_per_second));
  }

  // "Save this moment": the moment on show, paused, as a scenario file to download.
  saveMoment(): void {
    const model = this.model;
    if (!model) return;
    model.pause();
    const url = URL.createObjectURL(new Blob([this.core.scenario()], { type: "application/json" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = `moment-${model.tick}.json`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }

  // What the tests and the benchmark read.
  probe() {
    return {
      info: () => this.info,
      rules: () => this.rules,
      tick: () => this.model?.tick ?? 0,
      hash: () => this.core.hash(),
      scenario: () => this.core.scenario(),
      bodies: () => this.core.state().bodies,
      drawings: () => this.core.drawings(),
      seek: (t: number) => this.model?.seek(t),
      // The core's own seek, past the page's clamp: what it lands on.
      coreSeek: (t: number) => { this.core.seek(t); return this.core.state().ticks; },
      checkedTick: () => this.core.checkedTick(),
      checking: () => this.model?.checking ?? "going",
      failure: () => this.model?.failure ?? "",
      frames: () => this.frames,
      firstFrameAt: () => this.firstFrameAt,
      play: (speed: number) => { this.model?.setSpeed(Math.log2(speed)); this.model?.play(); },
      pause: () => this.model?.pause(),
      playing: () => this.model?.playing ?? false,
      open: (bytes: Uint8Array, name: string) => this.open(bytes, name),
    };
  }
}

const viewer = new Viewer();
(window as unknown as { tarvo: unknown }).tarvo = viewer.probe();
(window as unknown as { tarvoReady: Promise<void> }).tarvoReady = viewer.start().catch((e) => {
  showMessage(`the viewer cannot start: ${(e as Error).message}`);
});
