// The page's panels, filled from the record and the world on show: the
// scoreboard and its notice, the timeline bar, the record's check, the
// event list, the drawing layers' switches, a robot's last decision, the
// controls' captions and the message line.
import type { Drawings, LogRow, MatchEvent, RecordInfo, ViewerRules, WorldState } from "./core";
import { possessionAt, rowMatches, rowText, type LogFilter } from "./log";
import type { RobotCounts } from "./stats";
import { LOGICAL_HEIGHT, LOGICAL_WIDTH } from "./field";
import { teamColor } from "./palette";
import { checkText, decisionText, eventShownAt, eventText, seconds, speedName, type Checking } from "./texts";

export const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

export type Mark = { tick: number; team: number; text: string };

// Sizes the field, its overlay and the bar to the window, and names each
// team on the side it plays (team 2 defends the left goal) beside its own
// tally: team 1 scores into the left goal, team 2 into the right. The
// names take the colour the robots show on the field.
export function layout(info: RecordInfo): void {
  const room = Math.max(560, Math.min(window.innerWidth - 440, 1360));
  const width = Math.floor(room);
  const height = Math.floor((width * LOGICAL_HEIGHT) / LOGICAL_WIDTH);
  for (const c of [$<HTMLCanvasElement>("field"), $<HTMLCanvasElement>("overlay")]) {
    c.width = width;
    c.height = height;
  }
  for (const id of ["bar", "possession", "plot"]) $<HTMLCanvasElement>(id).width = width;
  $("left-name").textContent = `${info.team2} `;
  $("left-name").style.color = teamColor(2);
  $("right-name").textContent = ` ${info.team1}`;
  $("right-name").style.color = teamColor(1);
}

export function showScoreboard(info: RecordInfo, rules: ViewerRules, s: WorldState, tick: number): void {
  $("left-tally").textContent = String(s.scoreRightGoal);
  $("right-tally").textContent = String(s.scoreLeftGoal);
  // The match clock cut to the tenth, as every time on the page.
  $("clock").textContent = `${Math.floor(s.matchClock / 1000)}.${Math.floor(s.matchClock / 100) % 10} s`;
  $("position").textContent = `tick ${tick} / ${info.last_tick}`;
  const notice = $("notice");
  const e = eventShownAt(info.events ?? [], tick, rules.notice_ticks);
  notice.hidden = !e;
  if (e) notice.textContent = eventText(info, e);
}

// The play events the timeline and the event list show (touches, too
// many to tell apart there, are in the log and the possession strip).
const LISTED_PLAYS = new Set(["shot", "pass", "interception", "recovery", "contest", "clearance"]);

// The timeline: the checked part, the part played, the shown modules'
// markers (a short mark along the top in their robots' colour), the play
// events (a short mark along the bottom in the team's colour, shots
// taller), and over them the goals (white, full height, two pixels clear
// on each side so that no marker hides them) and fouls (red, lower half).
// A re-run's differences go in cyan beneath the goals: the first the full
// height, the others (a report of every difference) the lower third.
export function drawBar(info: RecordInfo, checkedTick: number, tick: number, marks: Mark[],
  rerun: { tick: number; first: boolean }[] = []): void {
  const bar = $<HTMLCanvasElement>("bar");
  const g = bar.getContext("2d")!;
  const w = bar.width, h = bar.height;
  const last = Math.max(1, info.last_tick);
  g.fillStyle = "#333";
  g.fillRect(0, 0, w, h);
  g.fillStyle = "#3d5a3d";
  g.fillRect(0, 0, (w * checkedTick) / last, h);
  g.fillStyle = "#5f8f5f";
  g.fillRect(0, 0, (w * tick) / last, h);
  for (const mk of marks) {
    g.fillStyle = teamColor(mk.team);
    g.fillRect(Math.round((w * mk.tick) / last) - 1, 0, 3, Math.round(h / 3));
  }
  for (const e of info.stats?.events ?? []) {
    if (!LISTED_PLAYS.has(e.kind)) continue;
    g.fillStyle = teamColor(e.team);
    const tall = e.kind === "shot" ? Math.round(h / 2) : Math.round(h / 5);
    g.fillRect(Math.round((w * e.tick) / last), h - tall, 1, tall);
  }
  for (const d of rerun) {
    g.fillStyle = "#00dcff";
    const tall = d.first ? h : Math.round(h / 3);
    g.fillRect(Math.round((w * d.tick) / last) - (d.first ? 1 : 0), h - tall, d.first ? 3 : 1, tall);
  }
  for (const e of info.events) {
    const x = Math.round((w * e.tick) / last);
    if (e.kind === "goal") {
      g.fillStyle = "#000";
      g.fillRect(x - 3, 0, 7, h);
    }
    g.fillStyle = e.kind === "goal" ? "#fff" : "#ff3030";
    g.fillRect(x - 1, e.kind === "goal" ? 0 : h / 2, 3, e.kind === "goal" ? h : h / 2);
  }
}

// The possession strip under the timeline: each team's colour while it has
// the ball, grey while nobody does, and the tick on show.
export function drawPossession(spans: [number, number][] | null, lastTick: number, tick: number): void {
  const c = $<HTMLCanvasElement>("possession");
  const g = c.getContext("2d")!;
  const w = c.width, h = c.height, last = Math.max(1, lastTick);
  g.fillStyle = "#333";
  g.fillRect(0, 0, w, h);
  if (!spans) return;
  for (let k = 0; k < spans.length; ++k) {
    const [from, team] = spans[k];
    const to = k + 1 < spans.length ? spans[k + 1][0] : last;
    g.fillStyle = team === 0 ? "#555" : teamColor(team);
    const x0 = Math.round((w * from) / last), x1 = Math.round((w * to) / last);
    g.fillRect(x0, 0, Math.max(1, x1 - x0), h);
  }
  g.fillStyle = "#fff";
  g.fillRect(Math.round((w * tick) / last), 0, 1, h);
}

// Who has the ball at the tick: the possession strip's words.
export function possessionText(info: RecordInfo, spans: [number, number][] | null, tick: number): string {
  if (!spans) return "";
  const team = possessionAt(spans, tick);
  return team === 0 ? "nobody has the ball" : `${team === 1 ? info.team1 : info.team2} (team ${team}) has the ball`;
}

export function showCheck(info: RecordInfo, checking: Checking, checkedTick: number, failure: string): void {
  $("check").textContent = checkText(info, checking, checkedTick, failure);
}

// The goals and fouls, each a line that jumps to its lead when clicked,
// and between them the play events (shots, passes, interceptions,
// recoveries, contests, clearances), each a line that jumps to its tick.
export function showEvents(info: RecordInfo, rules: ViewerRules, jumpBefore: (tick: number) => void,
  seek: (tick: number) => void): void {
  const list = $("events");
  list.replaceChildren();
  type Item = { tick: number; order: number; text: string; cls: string; go: () => void };
  const items: Item[] = [];
  for (const e of info.events as MatchEvent[])
    items.push({ tick: e.tick, order: 1, text: eventText(info, e), cls: e.kind, go: () => jumpBefore(e.tick) });
  for (const e of info.stats?.events ?? []) {
    if (!LISTED_PLAYS.has(e.kind)) continue;
    items.push({ tick: e.tick, order: 0, cls: "play",
      text: `${e.kind} team ${e.team} robot ${e.robot}` + (e.outcome ? ` (${e.outcome.replace("_", " ")})` : ""),
      go: () => seek(e.tick) });
  }
  items.sort((a, b) => a.tick - b.tick || a.order - b.order);
  for (const item of items) {
    const li = document.createElement("li");
    li.className = item.cls;
    li.textContent = `${seconds(item.tick, rules.ticks_per_second).padStart(6)} s  tick ${item.tick}  ${item.text}`;
    li.addEventListener("click", item.go);
    list.append(li);
  }
  if (!items.length) list.textContent = "none";
}

// The log panel: the rows the filter keeps, each a line that seeks to its
// tick when clicked, and the row in force marked and kept in view. A 600 s
// match has some 75,000 rows: only the lines in view (and a few around)
// are on the page, each LOG_ROW pixels high, over a space as high as all.
export const LOG_ROW = 15;
const LOG_MARGIN = 20; // lines made beyond the view, each way

export class LogView {
  rows: LogRow[] = [];
  private marked = -1;
  private readonly box = $("log");
  private readonly space = $("log-space");

  private made = ""; // the lines on the page: first, last, marked

  constructor(private readonly seek: (tick: number) => void) {
    this.box.addEventListener("scroll", () => this.render());
    // On the press, not the click: the lines are made anew as the play
    // moves on, and a click needs its press and release on one line.
    this.box.addEventListener("mousedown", (e) => {
      const line = (e.target as HTMLElement).closest<HTMLElement>(".row");
      if (line && e.button === 0) this.seek(Number(line.dataset.tick));
    });
  }

  // Shows the rows the filter keeps (none yet: null); returns them.
  show(all: LogRow[] | null, filter: LogFilter): LogRow[] {
    this.rows = all ? all.filter((r) => rowMatches(r, filter)) : [];
    this.marked = -1;
    this.made = "";
    this.space.style.height = `${this.rows.length * LOG_ROW}px`;
    $("log-count").textContent = all ? `${this.rows.length} of ${all.length} rows` : "(once the record is checked)";
    this.render();
    return this.rows;
  }

  // Marks row `index` (-1: none) and scrolls it into view if it is not.
  mark(index: number): void {
    if (index === this.marked) return;
    this.marked = index;
    if (index >= 0) {
      const top = index * LOG_ROW;
      if (top < this.box.scrollTop || top + LOG_ROW > this.box.scrollTop + this.box.clientHeight)
        this.box.scrollTop = Math.max(0, top - this.box.clientHeight / 3);
    }
    this.render();
  }

  markedRow(): number { return this.marked; }

  // Puts row `index` in view (for the tests: a row to click).
  reveal(index: number): void {
    this.box.scrollTop = Math.max(0, index * LOG_ROW - this.box.clientHeight / 3);
    this.render();
  }

  private render(): void {
    const first = Math.max(0, Math.floor(this.box.scrollTop / LOG_ROW) - LOG_MARGIN);
    const last = Math.min(this.rows.length, Math.ceil((this.box.scrollTop + this.box.clientHeight) / LOG_ROW) + LOG_MARGIN);
    const made = `${first} ${last} ${this.marked}`;
    if (made === this.made) return;
    this.made = made;
    const lines: HTMLElement[] = [];
    for (let k = first; k < last; ++k) {
      const r = this.rows[k];
      const line = document.createElement("div");
      line.className = `row ${r.kind}` + (k === this.marked ? " now" : "");
      line.textContent = rowText(r);
      line.dataset.tick = String(r.tick);
      line.dataset.index = String(k);
      line.style.top = `${k * LOG_ROW}px`;
      lines.push(line);
    }
    this.space.replaceChildren(...lines);
  }
}

// A switch for each layer each team's module drew in, all on: a team's
// switch shows its drawings, a layer's leaves out that layer of that team
// (two teams' layers of one name are two layers). `hidden` holds
// "TEAM:NAME" for each layer switched off.
export function showLayers(info: RecordInfo, hidden: Set<string>, changed: () => void): void {
  const box = $("layers");
  box.replaceChildren("drawing layers:");
  hidden.clear();
  for (const team of [1, 2]) {
    for (const name of info.drawings.team_layers[team - 1]) {
      const label = document.createElement("label");
      const input = document.createElement("input");
      input.type = "checkbox";
      input.checked = true;
      input.dataset.layer = name;
      input.dataset.team = String(team);
      input.addEventListener("change", () => {
        if (input.checked) hidden.delete(`${team}:${name}`);
        else hidden.add(`${team}:${name}`);
        changed();
      });
      label.style.color = teamColor(team);
      label.append(input, ` ${team}: ${name}`);
      box.append(label);
    }
  }
  box.hidden = info.drawings.layers.length === 0;
}

export function showDecision(info: RecordInfo, s: WorldState, drawn: Drawings | null, selected: number,
  cycle?: LogRow, counts?: RobotCounts, ticksPerSecond = 2000): void {
  $("decision").textContent = selected === 0 ? "No robot chosen." :
    decisionText(info, s, drawn, selected, cycle, counts, ticksPerSecond);
}

export function showControls(playing: boolean, speedLog2: number): void {
  $("play").textContent = playing ? "II" : "\u25B6";
  $("speed").textContent = playing ? speedName(speedLog2) : `${speedName(speedLog2)} paused`;
}

export function showMessage(text: string): void {
  const m = $("message");
  m.textContent = text;
  m.hidden = false;
}

export function hideMessage(): void {
  $("message").hidden = true;
}
