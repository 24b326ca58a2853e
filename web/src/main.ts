// The viewer's page: opens a record (drop, picker, ?replay=URL, or the one
// an exported page carries), checks it with the core as it plays, and shows
// it with the desktop replay viewer's controls and keys.
import {
  Core, Refusal, ACTION_DRIVE, ACTION_TURN, SHAPE_CIRCLE, SHAPE_DOT, SHAPE_LABEL, SHAPE_LINE,
  type DrawingFrame, type Drawings, type MatchEvent, type RecordInfo, type WorldState,
} from "./core";
import { drawStats } from "./stats";
import { FieldPainter, LOGICAL_HEIGHT, LOGICAL_WIDTH, TEAM1_COLOR, TEAM2_COLOR, FIELD_COLOR, cssColor } from "./field";

const TICKS_PER_SECOND = 2000;
const CYCLE = 100;          // ticks of a decision cycle
const LEAD = 4000;          // a jump lands 2 s of match time before its event
const NOTICE_TICKS = 4000;  // a notice stays 2 s of match time
const TRAIL_TICKS = 4000;   // the ball's trail: the last 2 s
const CHECK_SLICE = 50000;  // ticks checked between two turns of the page
const DOT_RADIUS = 4;       // pixels, as the desktop's overlay draws a module's dot
const DRAWN_PEN = 2;        // pixels
const SPEEDS = [1 / 16, 1 / 8, 1 / 4, 1 / 2, 1, 2, 4, 8, 16, 32, 64];

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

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

function seconds(tick: number): string {
  return (tick / TICKS_PER_SECOND).toFixed(1);
}

function speedName(speed: number): string {
  return speed >= 1 ? `x${speed}` : `x1/${1 / speed}`;
}

class Viewer {
  private core!: Core;
  private info: RecordInfo | null = null;
  private name = "";
  private painter: FieldPainter | null = null;
  private tick = 0;
  private playing = false;
  private speed = 1;
  private owed = 0;          // ticks due but not yet played
  private lastFrame = 0;
  private selected = 0;      // the robot whose last decision is shown (body index), 0 none
  private hiddenLayers = new Set<string>(); // drawing layers switched off, by name
  private checking: "going" | "finished" | "diverged" | "refused" = "going";
  private failure = "";
  private lastAddress = 0;
  private frames = 0;        // drawn frames, for the benchmark
  private session = 0;       // grows with every record opened
  private firstFrameAt = -1; // performance.now() of the first frame of the first record

  async start(): Promise<void> {
    this.core = await Core.load(await coreBytes());
    this.wire();
    const embedded = document.getElementById("tarvo-record");
    const url = new URLSearchParams(location.search).get("replay");
    if (embedded) {
      await this.openBytes(fromBase64(embedded.textContent!.trim()), embedded.dataset.name ?? "record.tarvo");
    } else if (url) {
      await this.openUrl(url);
    }
  }

  // --- opening ---------------------------------------------------------

  private async openUrl(url: string): Promise<void> {
    let bytes: Uint8Array;
    const name = decodeURIComponent(url.split("/").pop()?.split("?")[0] || url);
    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
      bytes = new Uint8Array(await response.arrayBuffer());
    } catch (e) {
      this.showMessage(`${name}: cannot fetch ${url}: ${(e as Error).message}`);
      return;
    }
    await this.openBytes(bytes, name);
  }

  async openBytes(bytes: Uint8Array, name: string): Promise<void> {
    const session = ++this.session;
    this.pause();
    this.info = null;
    this.name = name;
    try {
      // A refused match leaves the core mid-tick: every record gets a fresh one.
      this.core = await Core.load(await coreBytes());
      this.core.open(bytes, name);
    } catch (e) {
      this.showMessage((e as Error).message);
      $("viewer").hidden = true;
      $("empty").hidden = false;
      return;
    }
    this.hideMessage();
    this.info = this.core.info();
    this.checking = "going";
    this.failure = "";
    this.selected = 0;
    this.showLayers();
    drawStats($("stats"), null, ["", ""]);
    $("empty").hidden = true;
    $("viewer").hidden = false;
    $("title").textContent = `${name}: ${this.info.team1} (team 1) against ${this.info.team2} (team 2), ` +
      `${seconds(this.info.last_tick)} s, recorded by ${this.info.program} ${this.info.tarvo}`;
    this.layout();
    const start = this.tickFromAddress();
    this.tick = 0;
    this.show();
    if (start > 0) this.seek(start);
    this.checkInSlices(session);
  }

  // Plays the record through with the core in slices, checking every hash.
  private checkInSlices(session: number): void {
    const step = () => {
      if (session !== this.session) return;
      let state;
      try {
        state = this.core.check(CHECK_SLICE);
      } catch (e) {
        this.refused(e);
        return;
      }
      this.checking = state;
      if (state === "diverged") this.failure = this.core.failure();
      this.info = this.core.info();
      this.showCheck();
      if (state === "going") {
        setTimeout(step, 0);
      } else {
        this.showEvents();
        this.drawBar();
        drawStats($("stats"), this.info!.stats, [this.info!.team1, this.info!.team2]);
        if (state === "diverged") this.showMessage(this.failure);
      }
    };
    step();
  }

  private refused(e: unknown): void {
    this.pause();
    this.checking = "refused";
    const text = e instanceof Refusal ? `${this.name}: ${e.message}` :
      `${this.name}: the core stopped: ${(e as Error).message}`;
    this.failure = text;
    this.showMessage(text);
    this.showCheck();
  }

  // --- moving ----------------------------------------------------------

  private reachable(): number {
    return this.checking === "finished" ? this.info!.last_tick : this.core.checkedTick();
  }

  seek(tick: number): void {
    if (!this.info || this.checking === "refused") return;
    let target = Math.max(0, Math.min(Math.round(tick), this.info.last_tick));
    // The check runs ahead of the view; a jump past it waits for it.
    try {
      while (target > this.core.checkedTick() && this.checking === "going") {
        this.checking = this.core.check(CHECK_SLICE);
        if (this.checking === "diverged") this.failure = this.core.failure();
      }
      target = Math.min(target, this.reachable());
      this.core.seek(target);
    } catch (e) {
      this.refused(e);
      return;
    }
    this.tick = target;
    this.show();
    if (!this.playing) this.writeAddress(true);
  }

  private togglePlay(): void {
    if (this.playing) this.pause();
    else this.play();
  }

  private play(): void {
    if (!this.info || this.checking === "refused") return;
    if (this.tick >= this.info.last_tick) this.seek(0);
    this.playing = true;
    this.owed = 0;
    this.lastFrame = performance.now();
    this.showControls();
    requestAnimationFrame((t) => this.frame(t));
  }

  private pause(): void {
    if (!this.playing) return;
    this.playing = false;
    this.showControls();
    this.writeAddress(true);
  }

  private frame(now: number): void {
    if (!this.playing) return;
    const elapsed = Math.min(now - this.lastFrame, 250);  // a hidden tab does not owe minutes
    this.lastFrame = now;
    this.owed += (elapsed / 1000) * TICKS_PER_SECOND * this.speed;
    const n = Math.floor(this.owed);
    this.owed -= n;
    if (n > 0) this.seek(this.tick + n);
    if (this.tick >= this.info!.last_tick) {
      this.pause();
      return;
    }
    this.writeAddress(false);
    requestAnimationFrame((t) => this.frame(t));
  }

  private setSpeed(index: number): void {
    this.speed = SPEEDS[Math.max(0, Math.min(SPEEDS.length - 1, index))];
    this.showControls();
  }

  private stepBy(ticks: number): void {
    this.pause();
    this.seek(this.tick + ticks);
  }

  private landings(goalsOnly: boolean): number[] {
    const at = (this.info?.events ?? [])
      .filter((e) => !goalsOnly || e.kind === "goal")
      .map((e) => Math.max(0, e.tick - LEAD));
    return [...new Set(at)].sort((a, b) => a - b);
  }

  private jump(forward: boolean, goalsOnly: boolean): void {
    const at = this.landings(goalsOnly);
    const to = forward ? at.find((t) => t > this.tick) : [...at].reverse().find((t) => t < this.tick);
    if (to !== undefined) {
      this.pause();
      this.seek(to);
    }
  }

  // --- the address -------------------------------------------------------

  private tickFromAddress(): number {
    const m = /(?:^#|&)t=([0-9]+(?:\.[0-9]*)?)/.exec(location.hash);
    return m ? Math.round(parseFloat(m[1]) * TICKS_PER_SECOND) : 0;
  }

  private writeAddress(now: boolean): void {
    const t = performance.now();
    if (!now && t - this.lastAddress < 500) return;
    this.lastAddress = t;
    const hash = `#t=${seconds(this.tick)}`;
    if (location.hash !== hash) history.replaceState(null, "", hash);
  }

  // --- showing -----------------------------------------------------------

  private layout(): void {
    const field = $<HTMLCanvasElement>("field");
    const overlay = $<HTMLCanvasElement>("overlay");
    const room = Math.max(560, Math.min(window.innerWidth - 440, 1360));
    const width = Math.floor(room);
    const height = Math.floor((width * LOGICAL_HEIGHT) / LOGICAL_WIDTH);
    for (const c of [field, overlay]) {
      c.width = width;
      c.height = height;
    }
    $<HTMLCanvasElement>("bar").width = width;
    this.painter = new FieldPainter(field);
    const info = this.info!;
    // Each team on the side it plays (team 2 defends the left goal), beside
    // its own tally: team 1 scores into the left goal, team 2 into the right.
    // The names take the colour the robots show on the field.
    $("left-name").textContent = `${info.team2} `;
    $("left-name").style.color = cssColor(TEAM2_COLOR ^ FIELD_COLOR);
    $("right-name").textContent = ` ${info.team1}`;
    $("right-name").style.color = cssColor(TEAM1_COLOR ^ FIELD_COLOR);
  }

  private show(): void {
    if (!this.info || !this.painter) return;
    const s = this.core.state();
    this.painter.draw(s.bodies);
    ++this.frames;
    if (this.firstFrameAt < 0) this.firstFrameAt = performance.now();
    // The drawings in force, read once a frame if anything shows them.
    const drawn = this.selected !== 0 || this.teamShown(1) || this.teamShown(2) ? this.core.drawings() : null;
    this.drawOverlay(s, drawn);
    $("left-tally").textContent = String(s.scoreRightGoal);
    $("right-tally").textContent = String(s.scoreLeftGoal);
    $("clock").textContent = `${(s.matchClock / 1000).toFixed(1)} s`;
    $("position").textContent = `tick ${this.tick} / ${this.info.last_tick}`;
    this.showNotice();
    this.drawBar();
    this.showDecision(s, drawn);
    this.showControls();
  }

  private drawOverlay(s: WorldState, drawn: Drawings | null): void {
    const canvas = $<HTMLCanvasElement>("overlay");
    const g = canvas.getContext("2d")!;
    const m = this.painter!.mapping;
    g.clearRect(0, 0, canvas.width, canvas.height);
    for (const team of [1, 2]) {
      const frame = team === 1 ? drawn?.team1 : drawn?.team2;
      if (frame && this.teamShown(team)) this.drawFrame(g, frame);
    }
    if ($<HTMLInputElement>("show-trail").checked) {
      const path = this.core.ballPath();
      const last = Math.min(Math.floor(this.tick / 10), path.length / 2 - 1);
      // A restart puts the ball on its spot: the trail starts after the last one.
      const restart = (this.info!.events ?? []).filter((e) => e.tick <= this.tick).pop()?.tick ?? 0;
      const first = Math.max(0, last - TRAIL_TICKS / 10, Math.ceil(restart / 10));
      g.strokeStyle = "rgba(255, 200, 80, 0.7)";
      g.lineWidth = 2;
      g.beginPath();
      for (let k = first; k <= last; ++k) {
        const x = m.toPixelX(path[2 * k]), y = m.toPixelY(path[2 * k + 1]);
        if (k === first) g.moveTo(x, y);
        else g.lineTo(x, y);
      }
      const ball = s.bodies[3];
      g.lineTo(m.toPixelX(ball.x), m.toPixelY(ball.y));
      g.stroke();
    }
    const numbers = $<HTMLInputElement>("show-numbers").checked;
    const headings = $<HTMLInputElement>("show-headings").checked;
    g.font = `bold ${Math.max(10, Math.round(34 * m.scale))}px "Liberation Sans", Arial, sans-serif`;
    g.textAlign = "center";
    g.textBaseline = "middle";
    for (const i of [-3, -2, -1, 1, 2, 3]) {
      const b = s.bodies[i + 3];
      const x = m.toPixelX(b.x), y = m.toPixelY(b.y);
      if (headings) {
        const a = (b.heading * Math.PI) / 180;
        g.strokeStyle = "#000";
        g.lineWidth = Math.max(2, 5 * m.scale);
        g.beginPath();
        g.moveTo(x, y);
        g.lineTo(x + Math.cos(a) * 52 * m.scale, y + Math.sin(a) * 52 * m.scale);
        g.stroke();
      }
      if (numbers) {
        g.lineWidth = 3;
        g.strokeStyle = "#000";
        g.strokeText(String(Math.abs(i)), x, y);
        g.fillStyle = "#fff";
        g.fillText(String(Math.abs(i)), x, y);
      }
      if (i === this.selected) {
        g.strokeStyle = "#fff";
        g.lineWidth = 2;
        g.setLineDash([4, 3]);
        g.strokeRect(x - 48 * m.scale, y - 48 * m.scale, 96 * m.scale, 96 * m.scale);
        g.setLineDash([]);
      }
    }
  }

  private teamShown(team: number): boolean {
    return $<HTMLInputElement>(`show-team${team}`).checked;
  }

  // One team's drawings, in the order its module drew them, as the desktop's
  // overlay paints them: 2-pixel lines and rings, filled dots, labels from
  // their left end; circles scale with the field, dots and pens do not.
  private drawFrame(g: CanvasRenderingContext2D, f: DrawingFrame): void {
    const m = this.painter!.mapping;
    g.lineWidth = DRAWN_PEN;
    g.lineCap = "round";
    g.font = `${Math.max(9, Math.round(28 * m.scale))}px "Liberation Sans", Arial, sans-serif`;
    g.textAlign = "left";
    g.textBaseline = "alphabetic";
    for (const [kind, layer, rgb, x, y, x2, y2, radius, label] of f.shapes) {
      if (this.hiddenLayers.has(f.layers[layer])) continue;
      const colour = `#${rgb.toString(16).padStart(6, "0")}`;
      g.strokeStyle = colour;
      g.fillStyle = colour;
      const px = m.toPixelX(x), py = m.toPixelY(y);
      g.beginPath();
      if (kind === SHAPE_DOT) {
        g.arc(px, py, DOT_RADIUS, 0, 2 * Math.PI);
        g.fill();
        g.stroke();
      } else if (kind === SHAPE_LINE) {
        g.moveTo(px, py);
        g.lineTo(m.toPixelX(x2), m.toPixelY(y2));
        g.stroke();
      } else if (kind === SHAPE_CIRCLE) {
        g.arc(px, py, Math.max(1, Math.round(radius * m.scale)), 0, 2 * Math.PI);
        g.stroke();
      } else if (kind === SHAPE_LABEL && label < f.labels.length) {
        g.fillText(f.labels[label], px, py);
      }
    }
  }

  // A switch for each layer the record's modules drew in, all on: a team's
  // switch shows its drawings, a layer's leaves out that layer of both.
  private showLayers(): void {
    const box = $("layers");
    box.replaceChildren("drawing layers:");
    this.hiddenLayers.clear();
    for (const name of this.info!.drawings.layers) {
      const label = document.createElement("label");
      const input = document.createElement("input");
      input.type = "checkbox";
      input.checked = true;
      input.dataset.layer = name;
      input.addEventListener("change", () => {
        if (input.checked) this.hiddenLayers.delete(name);
        else this.hiddenLayers.add(name);
        this.show();
      });
      label.append(input, ` ${name}`);
      box.append(label);
    }
    box.hidden = this.info!.drawings.layers.length === 0;
  }

  // The modules' timeline markers of the teams whose drawings are shown.
  private shownMarks() {
    return (this.info?.drawings.marks ?? []).filter((mk) => this.teamShown(mk.team));
  }

  private teamLabel(team: number): string {
    const name = team === 1 ? this.info!.team1 : this.info!.team2;
    return `team ${team} (${name})`;
  }

  private eventText(e: MatchEvent): string {
    if (e.kind === "foul") return `foul ${this.teamLabel(e.team!)}`;
    // Team 1 scores into the left goal; with nobody's touch, the goal's owner is named.
    if (e.team === null) return `GOAL ${this.teamLabel(e.goal === "left" ? 1 : 2)}`;
    return `GOAL ${this.teamLabel(e.team)} robot ${e.robot}` + (e.own_goal ? ", own goal" : "");
  }

  private showNotice(): void {
    const notice = $("notice");
    const recent = (this.info!.events ?? []).filter((e) => e.tick <= this.tick && this.tick - e.tick < NOTICE_TICKS);
    const e = recent[recent.length - 1];
    notice.hidden = !e;
    if (e) notice.textContent = this.eventText(e);
  }

  private showEvents(): void {
    const list = $("events");
    list.replaceChildren();
    for (const e of this.info!.events) {
      const li = document.createElement("li");
      li.className = e.kind;
      li.textContent = `${seconds(e.tick).padStart(6)} s  tick ${e.tick}  ${this.eventText(e)}`;
      li.addEventListener("click", () => {
        this.pause();
        this.seek(Math.max(0, e.tick - LEAD));
      });
      list.append(li);
    }
    if (!this.info!.events.length) list.textContent = "none";
  }

  private showCheck(): void {
    const info = this.info!;
    const text = this.checking === "finished"
      ? (info.complete ? "every world hash matches the record" :
          `incomplete record: ends at tick ${info.last_tick}\nevery world hash up to there matches`) +
        `\nfinal hash ${info.final_hash}` +
        // What that proves (docs/record-format.md): the drawings only where
        // the record's version seals them.
        `\nproven: the placements, decisions, goals and fouls, the header, forfeits and overruns` +
        (info.drawings_proven ? ", the drawings" : "\ndrawings not proven: this record's version does not seal them")
      : this.checking === "going"
        ? `checking: ${Math.floor((100 * this.core.checkedTick()) / Math.max(1, info.last_tick))} %`
        : this.failure;
    $("check").textContent =
      `${info.team1} (team 1) x ${info.team2} (team 2)\n` +
      `${info.program} ${info.tarvo}, ${info.clock} clock` + (info.clock === "match" ? `, seed ${info.seed}, match ${info.match}` : "") +
      `\n${text}` + (info.forfeit ? `\nforfeit at tick ${info.forfeit.tick}: ${info.forfeit.reason}` : "");
  }

  private drawBar(): void {
    if (!this.info) return;
    const bar = $<HTMLCanvasElement>("bar");
    const g = bar.getContext("2d")!;
    const w = bar.width, h = bar.height;
    const last = Math.max(1, this.info.last_tick);
    g.fillStyle = "#333";
    g.fillRect(0, 0, w, h);
    g.fillStyle = "#3d5a3d";
    g.fillRect(0, 0, (w * this.core.checkedTick()) / last, h);
    g.fillStyle = "#5f8f5f";
    g.fillRect(0, 0, (w * this.tick) / last, h);
    for (const e of this.info.events) {
      g.fillStyle = e.kind === "goal" ? "#fff" : "#ff3030";
      const x = Math.round((w * e.tick) / last);
      g.fillRect(x - 1, e.kind === "goal" ? 0 : h / 2, 3, e.kind === "goal" ? h : h / 2);
    }
    // A module's marker: a short mark along the top in its robots' colour.
    for (const mk of this.shownMarks()) {
      g.fillStyle = cssColor((mk.team === 1 ? TEAM1_COLOR : TEAM2_COLOR) ^ FIELD_COLOR);
      g.fillRect(Math.round((w * mk.tick) / last) - 1, 0, 3, Math.round(h / 3));
    }
  }

  private showDecision(s: WorldState, drawn: Drawings | null): void {
    if (this.selected === 0) return;
    const i = this.selected;
    const team = i > 0 ? 1 : 2;
    const n = Math.abs(i);
    const v = s.view[i + 3];
    const a = s.answers[(team - 1) * 3 + n - 1];
    const answer = a.action === ACTION_DRIVE ? `drive at ${a.speed}` : a.action === ACTION_TURN ? `turn ${a.turn} degrees` :
      `action ${a.action} (speed ${a.speed}, turn ${a.turn})`;
    const row = (label: string, e: { x: number; y: number; heading: number; vx: number; vy: number }) =>
      `${label.padEnd(9)} x ${String(e.x).padStart(5)} y ${String(e.y).padStart(5)} heading ${String(e.heading).padStart(4)} v ${e.vx}, ${e.vy}`;
    const lines = [`${this.teamLabel(team)} robot ${n}`, "", "shown at the last decision cycle:", row("itself", v)];
    for (const j of [0, 1, 2, 3, -1, -2, -3]) {
      if (j === i) continue;
      const label = j === 0 ? "ball" : `${j > 0 ? "team 1" : "team 2"} ${Math.abs(j)}`;
      lines.push(row(label, s.view[j + 3]));
    }
    lines.push("", `answered: ${answer}`);
    const said = (team === 1 ? drawn?.team1 : drawn?.team2)?.texts[n - 1];
    if (said) lines.push(`its text: ${said}`);
    const b = s.bodies[i + 3];
    lines.push(`now:      x ${b.x} y ${b.y} heading ${b.heading} v ${b.vx}, ${b.vy}`);
    $("decision").textContent = lines.join("\n");
  }

  private showControls(): void {
    $("play").textContent = this.playing ? "II" : "\u25B6";
    $("speed").textContent = this.playing ? speedName(this.speed) : `${speedName(this.speed)} paused`;
  }

  private showMessage(text: string): void {
    const m = $("message");
    m.textContent = text;
    m.hidden = false;
  }

  private hideMessage(): void {
    $("message").hidden = true;
  }

  // --- input -------------------------------------------------------------

  private wire(): void {
    const click = (id: string, f: () => void) => $(id).addEventListener("click", f);
    click("home", () => { this.pause(); this.seek(0); });
    click("end", () => { this.pause(); this.seek(this.info?.last_tick ?? 0); });
    click("play", () => this.togglePlay());
    click("back-tick", () => this.stepBy(-1));
    click("fwd-tick", () => this.stepBy(1));
    click("back-cycle", () => this.stepBy(-CYCLE));
    click("fwd-cycle", () => this.stepBy(CYCLE));
    click("prev-event", () => this.jump(false, false));
    click("next-event", () => this.jump(true, false));
    click("prev-goal", () => this.jump(false, true));
    click("next-goal", () => this.jump(true, true));
    click("slower", () => this.setSpeed(SPEEDS.indexOf(this.speed) - 1));
    click("faster", () => this.setSpeed(SPEEDS.indexOf(this.speed) + 1));
    for (const id of ["show-numbers", "show-headings", "show-trail", "show-team1", "show-team2"])
      $(id).addEventListener("change", () => this.show());

    $<HTMLInputElement>("picker").addEventListener("change", async (e) => {
      const file = (e.target as HTMLInputElement).files?.[0];
      if (file) await this.openBytes(new Uint8Array(await file.arrayBuffer()), file.name);
    });
    const drop = $("drop");
    window.addEventListener("dragover", (e) => { e.preventDefault(); drop.hidden = false; });
    drop.addEventListener("dragleave", () => { drop.hidden = true; });
    window.addEventListener("drop", async (e) => {
      e.preventDefault();
      drop.hidden = true;
      const file = e.dataTransfer?.files?.[0];
      if (file) await this.openBytes(new Uint8Array(await file.arrayBuffer()), file.name);
    });

    const bar = $<HTMLCanvasElement>("bar");
    const tickAt = (e: MouseEvent) => (e.offsetX / bar.width) * (this.info?.last_tick ?? 0);
    let dragging = false;
    bar.addEventListener("mousedown", (e) => { dragging = true; this.pause(); this.seek(tickAt(e)); });
    window.addEventListener("mouseup", () => { dragging = false; });
    bar.addEventListener("mousemove", (e) => {
      if (dragging) this.seek(tickAt(e));
      this.showTooltip(e);
    });
    bar.addEventListener("mouseleave", () => { $("tooltip").hidden = true; });

    $("overlay").addEventListener("click", (e) => this.pick(e));
    window.addEventListener("keydown", (e) => this.key(e));
    window.addEventListener("hashchange", () => {
      const t = this.tickFromAddress();
      if (t !== this.tick) { this.pause(); this.seek(t); }
    });
  }

  private showTooltip(e: MouseEvent): void {
    const tip = $("tooltip");
    const bar = $<HTMLCanvasElement>("bar");
    if (!this.info) return;
    const last = Math.max(1, this.info.last_tick);
    const isNear = (tick: number) => Math.abs((bar.width * tick) / last - e.offsetX) <= 4;
    const near = this.info.events.filter((ev) => isNear(ev.tick))
      .map((ev) => ({ tick: ev.tick, text: this.eventText(ev) }))
      .concat(this.shownMarks().filter((mk) => isNear(mk.tick))
        .map((mk) => ({ tick: mk.tick, text: `${this.teamLabel(mk.team)}: ${mk.text}` })))
      .sort((a, b) => a.tick - b.tick);
    tip.hidden = false;
    tip.textContent = near.length ? near.map((n) => `${seconds(n.tick)} s: ${n.text}`).join("\n")
      : `${seconds(tickAt(this.info.last_tick, bar, e))} s`;
    tip.style.left = `${Math.min(e.offsetX, bar.width - 200)}px`;
  }

  private pick(e: MouseEvent): void {
    if (!this.info || !this.painter) return;
    const m = this.painter.mapping;
    const x = m.toFieldX(e.offsetX), y = m.toFieldY(e.offsetY);
    const s = this.core.state();
    let best = 0, bestDistance = 60;
    for (const i of [-3, -2, -1, 1, 2, 3]) {
      const b = s.bodies[i + 3];
      const d = Math.hypot(b.x - x, b.y - y);
      if (d < bestDistance) { best = i; bestDistance = d; }
    }
    this.selected = best;
    if (best === 0) $("decision").textContent = "No robot chosen.";
    this.show();
  }

  private key(e: KeyboardEvent): void {
    if (!this.info || e.ctrlKey || e.metaKey || e.altKey) return;
    const k = e.key;
    const actions: Record<string, () => void> = {
      " ": () => this.togglePlay(),
      "+": () => this.setSpeed(SPEEDS.indexOf(this.speed) + 1),
      "=": () => this.setSpeed(SPEEDS.indexOf(this.speed) + 1),
      "-": () => this.setSpeed(SPEEDS.indexOf(this.speed) - 1),
      "1": () => this.setSpeed(SPEEDS.indexOf(1)),
      "0": () => this.setSpeed(SPEEDS.length - 1),
      ".": () => this.stepBy(1),
      ",": () => this.stepBy(-1),
      ArrowRight: () => this.stepBy(CYCLE),
      ArrowLeft: () => this.stepBy(-CYCLE),
      PageUp: () => this.jump(false, false),
      PageDown: () => this.jump(true, false),
      g: () => this.jump(true, true),
      G: () => this.jump(false, true),
      t: () => this.askForTime(),
      l: () => { $("events").hidden = !$("events").hidden; },
      Home: () => { this.pause(); this.seek(0); },
      End: () => { this.pause(); this.seek(this.info!.last_tick); },
      n: () => this.toggle("show-numbers"),
      h: () => this.toggle("show-headings"),
      b: () => this.toggle("show-trail"),
      d: () => this.toggle("show-team1"),
      D: () => this.toggle("show-team2"),
    };
    const action = actions[k];
    if (!action) return;
    e.preventDefault();
    action();
  }

  // "Go to a time": match seconds, as #t= takes them.
  private askForTime(): void {
    const answer = window.prompt("Go to the match time (seconds):", seconds(this.tick));
    if (answer === null) return;
    const t = parseFloat(answer);
    if (!Number.isFinite(t) || t < 0) {
      this.showMessage(`not a match time: "${answer}"`);
      return;
    }
    this.hideMessage();
    this.pause();
    this.seek(Math.round(t * TICKS_PER_SECOND));
  }

  private toggle(id: string): void {
    const box = $<HTMLInputElement>(id);
    box.checked = !box.checked;
    this.show();
  }

  // What the tests and the benchmark read.
  probe() {
    return {
      info: () => this.info,
      tick: () => this.tick,
      hash: () => this.core.hash(),
      bodies: () => this.core.state().bodies,
      drawings: () => this.core.drawings(),
      seek: (t: number) => this.seek(t),
      checking: () => this.checking,
      failure: () => this.failure,
      frames: () => this.frames,
      firstFrameAt: () => this.firstFrameAt,
      play: (speed: number) => { this.speed = speed; this.play(); },
      pause: () => this.pause(),
      playing: () => this.playing,
      open: (bytes: Uint8Array, name: string) => this.openBytes(bytes, name),
    };
  }
}

function tickAt(last: number, bar: HTMLCanvasElement, e: MouseEvent): number {
  return (e.offsetX / bar.width) * last;
}

const viewer = new Viewer();
(window as unknown as { tarvo: unknown }).tarvo = viewer.probe();
(window as unknown as { tarvoReady: Promise<void> }).tarvoReady = viewer.start().catch((e) => {
  const m = document.getElementById("message")!;
  m.textContent = `the viewer cannot start: ${(e as Error).message}`;
  m.hidden = false;
});
