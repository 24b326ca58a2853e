// The viewer's page: opens a record (drop, picker, ?replay=URL, or the one
// an exported page carries), checks it with the core as it plays, and shows
// it with the desktop replay viewer's controls and keys. The parts: the
// playback model (playback.ts), the controls (controls.ts), the panels
// (panels.ts, overlay.ts, stats.ts), the address (address.ts); this module
// opens records and puts the parts together.
import {
  BODY_PATH_WORDS, Core, PATH_EVERY, type LogRow, type RecordInfo, type ScenarioInfo, type ViewerRules,
} from "./core";
import { AddressWriter, replayLink, tickFromHash, viewFromHash } from "./address";
import { SWITCHES, wire, type Controlled } from "./controls";
import { FieldPainter } from "./field";
import { cycleAt, possessionSpans, rowAt, type LogFilter } from "./log";
import { drawOverlay, TRAIL_TICKS } from "./overlay";
import {
  $, drawBar, drawPossession, hideMessage, layout, LogView, possessionText, showCheck, showControls, showDecision,
  showEvents, showLayers, showMessage, showScoreboard,
} from "./panels";
import { Playback } from "./playback";
import { drawPlot, PLOT_KINDS, plotSeries, tickOfX, type PlotFrame, type PlotKind, type Series } from "./plot";
import { fitsRecord, NATIVE_NOTE, parseRerun, rerunAt, rerunMarks, rerunSummary, type RerunReport } from "./rerun";
import { drawStats, robotCounts } from "./stats";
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

// How play starts from a scenario, as the scenario file names it.
export const SCENARIO_STARTS: Record<ScenarioInfo["start"], string> = {
  play_on: "play goes on from the moment as it stands",
  kickoff: "the kick-off: the ball to the centre spot, both teams place",
  after_left_goal: "the restart after a goal in the left goal: both teams place",
  after_right_goal: "the restart after a goal in the right goal: both teams place",
  team1_area_foul: "the restart after team 1's goal-area foul: the ball on its foul spot, both teams place",
  team2_area_foul: "the restart after team 2's goal-area foul: the ball on its foul spot, both teams place",
};

// A scenario file is JSON text; a record starts with its magic bytes.
function isScenarioText(bytes: Uint8Array, name: string): boolean {
  if (/\.json$/i.test(name)) return true;
  for (const b of bytes.subarray(0, 64)) {
    if (b === 0x20 || b === 0x09 || b === 0x0a || b === 0x0d || b === 0xef || b === 0xbb || b === 0xbf) continue;
    return b === 0x7b; // "{"
  }
  return false;
}
// The longest match whose log the page makes: half an hour.
const MAX_LOG_TICKS = 30 * 60 * 2000;

class Viewer implements Controlled {
  private core!: Core;
  private rules!: ViewerRules;
  private info: RecordInfo | null = null;
  private scenarioInfo: ScenarioInfo | null = null; // a scenario file on show instead of a record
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
  private logRows: LogRow[] | null = null;      // the match's log, once checked
  private shownRows: LogRow[] = [];             // the rows the log's filter keeps
  private logView!: LogView;
  private spans: [number, number][] | null = null; // possession changes, once checked
  private plotKind: PlotKind = "ball-speed";
  private plotSeries: Series[] = [];
  private plotFrame: PlotFrame | null = null;
  private plotChecked = -1;                     // the checked tick the plot's series were made at
  private plotMadeAt = 0;                       // performance.now() when they were
  private plotRobot = "";                       // the robot whose line alone the plot shows ("" all)
  private rerun: RerunReport | null = null;     // a re-run's report beside the record

  async start(): Promise<void> {
    this.core = await Core.load(await coreBytes());
    this.rules = this.core.rules();
    this.address = new AddressWriter(this.rules.ticks_per_second,
      { get hash() { return location.hash; }, replace: (hash) => history.replaceState(null, "", hash) },
      () => performance.now(), () => this.viewForAddress());
    wire(this);
    this.wirePanels();
    $("rerun-note").textContent = NATIVE_NOTE;
    const embedded = document.getElementById("tarvo-record");
    if (embedded) {
      await this.open(fromBase64(embedded.textContent!.trim()), embedded.dataset.name ?? "record.tarvo");
      return;
    }
    const link = replayLink(location.search);
    if (link && "error" in link) showMessage(link.error);
    else if (link) await this.openUrl(link.url, link.name);
    // ?rerun=URL: the report of a re-run of that record, beside it.
    const rerun = replayLink(location.search, "rerun");
    if (rerun && "error" in rerun) showMessage(rerun.error);
    else if (rerun) await this.fetchRerun(rerun.url, rerun.name);
  }

  private async fetchRerun(url: string, name: string): Promise<void> {
    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
      this.openRerun(await response.text(), name);
    } catch (e) {
      showMessage(`${name}: cannot fetch ${url}: ${(e as Error).message}`);
    }
  }

  // A re-run's report (tarvo-match --replay FILE --rerun T=PATH --json), shown
  // beside the record open now: the module itself cannot run in a page.
  openRerun(text: string, name: string): void {
    let report: RerunReport;
    try {
      report = parseRerun(text, name);
    } catch (e) {
      showMessage((e as Error).message);
      return;
    }
    if (!this.info) {
      showMessage(`${name}: a re-run's report goes beside its record: open the record first`);
      return;
    }
    if (!fitsRecord(report, this.info.last_tick)) {
      showMessage(`${name}: this re-run's report does not fit the record open (its differences pass the record's end at tick ${this.info.last_tick})`);
      return;
    }
    hideMessage();
    this.rerun = report;
    $("rerun").hidden = false;
    this.show();
  }

  // The chosen robot and the overlays switched on, as the address keeps them.
  private viewForAddress(): { robot: number; show: string[] } {
    return { robot: this.selected, show: SWITCHES.filter((id) => checked(id)).map((id) => id.replace("show-", "")) };
  }

  private applyAddressView(): void {
    // An address that names no overlay is one copied with none on.
    const view = viewFromHash(location.hash);
    this.selected = view.robot;
    const show = view.show ?? [];
    for (const id of SWITCHES) $<HTMLInputElement>(id).checked = show.includes(id.replace("show-", ""));
  }

  // The log's filters, the plot's choice and its clicks, the possession strip's clicks.
  private wirePanels(): void {
    this.logView = new LogView((tick) => this.seekTo(tick));
    const refilter = () => {
      this.shownRows = this.logView.show(this.logRows, this.logFilter());
      this.show();
    };
    for (const id of ["log-team", "log-robot", "log-kind"]) $(id).addEventListener("change", refilter);
    $("log-text").addEventListener("input", refilter);
    const kinds = $<HTMLSelectElement>("plot-kind");
    for (const [kind, caption] of PLOT_KINDS) kinds.append(new Option(caption, kind));
    kinds.addEventListener("change", () => {
      this.plotKind = kinds.value as PlotKind;
      this.plotChecked = -1;
      this.show();
    });
    $("plot-span").addEventListener("change", () => this.show());
    $<HTMLCanvasElement>("plot").addEventListener("click", (e) => {
      if (this.plotFrame) this.seekTo(tickOfX(this.plotFrame, e.offsetX));
    });
    $<HTMLCanvasElement>("possession").addEventListener("click", (e) => {
      const c = $<HTMLCanvasElement>("possession");
      if (this.model) this.seekTo(Math.round((e.offsetX / c.width) * this.model.lastTick));
    });
  }

  private logFilter(): LogFilter {
    return {
      team: Number($<HTMLSelectElement>("log-team").value), robot: Number($<HTMLSelectElement>("log-robot").value),
      kind: $<HTMLSelectElement>("log-kind").value, text: $<HTMLInputElement>("log-text").value,
    };
  }

  private seekTo(tick: number): void {
    const model = this.model;
    if (!model) return;
    model.pause();
    model.seek(tick);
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
    this.scenarioInfo = null;
    $("viewer").classList.remove("scenario");
    if (isScenarioText(bytes, name)) {
      await this.openScenario(bytes, name);
      return;
    }
    // A refused match leaves the core mid-tick: every record gets a fresh one.
    if (await this.openOnFreshCore((core) => core.open(bytes, name)) === null) return;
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
    this.rerun = null;  // a report belongs to the record it was made from
    $("rerun").hidden = true;
    this.logRows = null;
    this.spans = null;
    this.plotChecked = -1;
    this.shownRows = this.logView.show(null, this.logFilter());
    this.applyAddressView();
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

  // Loads a fresh core and opens a file on it with `open`: what that gave,
  // or null with the reason shown on an empty page when either refuses.
  private async openOnFreshCore<T>(open: (core: Core) => T): Promise<{ value: T } | null> {
    try {
      this.core = await Core.load(await coreBytes());
      const value = open(this.core);
      hideMessage();
      return { value };
    } catch (e) {
      showMessage((e as Error).message);
      $("viewer").hidden = true;
      $("empty").hidden = false;
      return null;
    }
  }

  // A scenario file: its moment on the field (bodies, headings, score,
  // clock) and how play starts from it, read and refused by the runner's
  // own reader. Nothing plays: the match is the modules', which the page
  // has not; tarvo-match --scenario or the desktop play it.
  private async openScenario(bytes: Uint8Array, name: string): Promise<void> {
    const opened = await this.openOnFreshCore((core) => core.openScenario(bytes, name));
    if (opened === null) return;
    const info = this.scenarioInfo = opened.value;
    this.selected = 0;
    $("empty").hidden = true;
    $("viewer").hidden = false;
    $("viewer").classList.add("scenario");
    const seed = info.seed === null ? "" : `, match clock seed ${info.seed}`;
    $("title").textContent = `${name}: a scenario${seed}${info.exact ? ", a saved moment" : ""}`;
    layout({ team1: "team 1", team2: "team 2" } as RecordInfo);
    for (const id of ["show-numbers", "show-headings"]) $<HTMLInputElement>(id).checked = true;
    this.painter = new FieldPainter($<HTMLCanvasElement>("field"));
    this.showScenario();
  }

  private showScenario(): void {
    const info = this.scenarioInfo;
    if (!info || !this.painter) return;
    const s = this.core.state();
    this.painter.draw(s.bodies);
    ++this.frames;
    drawOverlay($<HTMLCanvasElement>("overlay"), this.painter.mapping, s, null, {
      numbers: checked("show-numbers"), headings: checked("show-headings"), trail: false, robotTrails: false,
      teams: [false, false], hiddenLayers: this.hiddenLayers, selected: this.selected,
    }, [], []);
    $("left-tally").textContent = String(s.scoreRightGoal);
    $("right-tally").textContent = String(s.scoreLeftGoal);
    $("clock").textContent = `${Math.floor(s.matchClock / 1000)}.${Math.floor(s.matchClock / 100) % 10} s`;
    $("notice").hidden = true;
    $("scenario-start").textContent = `Starts with ${SCENARIO_STARTS[info.start]}.`;
    if (this.selected !== 0) {
      const b = s.bodies[this.selected + 3];
      $("decision").textContent = `Robot ${Math.abs(this.selected)} of team ${this.selected > 0 ? 1 : 2}: ` +
        `at (${b.x}, ${b.y}), heading ${b.heading}, velocity (${b.vx}, ${b.vy})` +
        (b.turnLeft ? `, ${b.turnLeft} degrees still to turn` : "");
    } else {
      $("decision").textContent = "No robot chosen.";
    }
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
      showEvents(this.info, this.rules, (tick) => model.jumpBefore(tick), (tick) => this.seekTo(tick));
      this.plotChecked = -1;
      this.show();
      // The log is a re-play of its own: made once the check is shown done.
      // (A 600 s match has some 75,000 rows, 35 MB of them as the core
      // hands them over: past half an hour the page leaves the log to
      // tarvo-match --log.)
      if (model.checking === "finished" && this.info.last_tick > MAX_LOG_TICKS)
        $("log-count").textContent = `(not for a match over ${MAX_LOG_TICKS / this.rules.ticks_per_second / 60} minutes: ` +
          "tarvo-match --replay FILE --log lists it)";
      else if (model.checking === "finished")
        setTimeout(() => {
          if (session !== this.session) return;
          try {
            this.logRows = this.core.log();
          } catch (e) {
            // A log too long for the page is said where the log would be.
            $("log-count").textContent = `(${(e as Error).message})`;
            return;
          }
          this.spans = possessionSpans(this.logRows);
          this.shownRows = this.logView.show(this.logRows, this.logFilter());
          this.plotChecked = -1;
          this.show();
        }, 0);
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
    if (this.scenarioInfo) {
      this.showScenario();
      return;
    }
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
    // Each robot's trail from the places kept every 10 ticks, as the ball's.
    const robotTrails: [number, number][][] = [];
    if (checked("show-robot-trails")) {
      const path = this.core.bodyPath();
      const samples = path.length / BODY_PATH_WORDS;
      const [first, last] = trailRange(info.events ?? [], model.tick, samples, TRAIL_TICKS);
      for (let i = 0; i < 7; ++i) {
        const points: [number, number][] = [];
        for (let k = first; k <= last; ++k) points.push([path[k * BODY_PATH_WORDS + i * 5], path[k * BODY_PATH_WORDS + i * 5 + 1]]);
        points.push([s.bodies[i].x, s.bodies[i].y]);
        robotTrails.push(points);
      }
    }
    drawOverlay($<HTMLCanvasElement>("overlay"), this.painter.mapping, s, drawn, {
      numbers: checked("show-numbers"), headings: checked("show-headings"), trail: checked("show-trail"),
      robotTrails: checked("show-robot-trails"),
      teams: [this.teamShown(1), this.teamShown(2)], hiddenLayers: this.hiddenLayers, selected: this.selected,
    }, trail, robotTrails);
    showScoreboard(info, this.rules, s, model.tick);
    drawBar(info, this.core.checkedTick(), model.tick, this.shownMarks(), this.rerun ? rerunMarks(this.rerun) : []);
    if (this.rerun) {
      const r = this.rerun;
      $("rerun").textContent = rerunSummary(r, r.team === 1 ? info.team1 : info.team2, this.rules.ticks_per_second) +
        "\n\n" + rerunAt(r, model.tick, this.rules.cycle_ticks, this.rules.ticks_per_second);
    }
    drawPossession(this.spans, info.last_tick, model.tick);
    $("possession-text").textContent = possessionText(info, this.spans, model.tick);
    this.showPlot(info, model.tick);
    if (this.logRows) this.logView.mark(rowAt(this.shownRows, model.tick));
    if (this.selected !== 0) {
      const team = this.selected > 0 ? 1 : 2, n = Math.abs(this.selected);
      const cycle = this.logRows ? cycleAt(this.logRows, team, n, model.tick) : undefined;
      const counts = info.stats ? robotCounts(info.stats, team, n, model.tick, this.core.bodyPath(), BODY_PATH_WORDS,
        PATH_EVERY, info.events.map((e) => e.tick)) : undefined;
      showDecision(info, s, drawn, this.selected, cycle, counts, this.rules.ticks_per_second);
    }
    showControls(model.playing, model.speedLog2);
  }

  // The plot's series are made again only as the check goes on (at most
  // twice a second of wall time, so that the check keeps its pace) or the
  // kind changes.
  private showPlot(info: RecordInfo, tick: number): void {
    const checkedTick = this.core.checkedTick();
    const now = performance.now();
    const done = this.model?.checking !== "going";
    // With a robot chosen, a plot of each robot's values shows its line alone.
    const robot = this.selected === 0 ? "" : `${this.selected > 0 ? 1 : 2}.${Math.abs(this.selected)}`;
    if (this.plotChecked !== checkedTick && (this.plotChecked < 0 || done || now - this.plotMadeAt > 500) ||
        this.plotRobot !== robot) {
      const all = plotSeries(this.plotKind, this.core.bodyPath(), this.spans ?? [[0, 0]], info.drawings);
      const mine = all.filter((s) => s.label === robot);
      this.plotSeries = mine.length ? mine : all;
      this.plotChecked = checkedTick;
      this.plotMadeAt = now;
      this.plotRobot = robot;
    }
    $("plot-robot").textContent = this.plotSeries.length === 1 && robot && this.plotSeries[0].label === robot
      ? `(robot ${robot} alone: click elsewhere on the field for all)` : "";
    this.plotFrame = drawPlot($<HTMLCanvasElement>("plot"), this.plotSeries, info.last_tick, tick,
      Number($<HTMLSelectElement>("plot-span").value));
  }

  // --- what the controls ask ------------------------------------------------

  playback(): Playback | null { return this.model; }

  redraw(): void {
    this.show();
    if (this.model) this.address.write(this.model.tick, true);
  }

  tickFromAddress(): number { return tickFromHash(location.hash, this.rules.ticks_per_second); }

  addressChanged(): void {
    const model = this.model;
    if (!model) return;
    this.applyAddressView();
    const t = this.tickFromAddress();
    if (t !== model.tick) {
      model.pause();
      model.seek(t);
    }
    this.show();
  }

  tooltip(px: number): string | null {
    if (!this.info) return null;
    const marks = this.shownMarks().concat(this.rerun ? rerunMarks(this.rerun) : []);
    return tooltipText(this.info, marks, px, $<HTMLCanvasElement>("bar").width, this.rules.ticks_per_second);
  }

  pick(px: number, py: number): void {
    if ((!this.info && !this.scenarioInfo) || !this.painter) return;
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
    if (this.info) showDecision(this.info, s, null, 0);
    this.show();
    if (this.model) this.address.write(this.model.tick, true);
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
      scenarioInfo: () => this.scenarioInfo,
      message: () => ($("message").hidden ? "" : $("message").textContent ?? ""),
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
      logRows: () => this.logRows,
      shownLogRows: () => this.shownRows.map((r) => r.tick),
      markedLogRow: () => this.logView.markedRow(),
      revealLogRow: (k: number) => this.logView.reveal(k),
      possession: () => this.spans,
      plotSeries: () => this.plotSeries,
      plotFrame: () => this.plotFrame,
      selected: () => this.selected,
      rerun: () => this.rerun,
      openRerun: (text: string, name: string) => this.openRerun(text, name),
    };
  }
}

const viewer = new Viewer();
(window as unknown as { tarvo: unknown }).tarvo = viewer.probe();
(window as unknown as { tarvoReady: Promise<void> }).tarvoReady = viewer.start().catch((e) => {
  showMessage(`the viewer cannot start: ${(e as Error).message}`);
});
