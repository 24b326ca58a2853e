// The page's panels, filled from the record and the world on show: the
// scoreboard and its notice, the timeline bar, the record's check, the
// event list, the drawing layers' switches, a robot's last decision, the
// controls' captions and the message line.
import type { Drawings, MatchEvent, RecordInfo, ViewerRules, WorldState } from "./core";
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
  $<HTMLCanvasElement>("bar").width = width;
  $("left-name").textContent = `${info.team2} `;
  $("left-name").style.color = teamColor(2);
  $("right-name").textContent = ` ${info.team1}`;
  $("right-name").style.color = teamColor(1);
}

export function showScoreboard(info: RecordInfo, rules: ViewerRules, s: WorldState, tick: number): void {
  $("left-tally").textContent = String(s.scoreRightGoal);
  $("right-tally").textContent = String(s.scoreLeftGoal);
  $("clock").textContent = `${(s.matchClock / 1000).toFixed(1)} s`;
  $("position").textContent = `tick ${tick} / ${info.last_tick}`;
  const notice = $("notice");
  const e = eventShownAt(info.events ?? [], tick, rules.notice_ticks);
  notice.hidden = !e;
  if (e) notice.textContent = eventText(info, e);
}

// The timeline: the checked part, the part played, the goals (white, full
// height) and fouls (red, lower half), and the shown modules' markers (a
// short mark along the top in their robots' colour).
export function drawBar(info: RecordInfo, checkedTick: number, tick: number, marks: Mark[]): void {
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
  for (const e of info.events) {
    g.fillStyle = e.kind === "goal" ? "#fff" : "#ff3030";
    const x = Math.round((w * e.tick) / last);
    g.fillRect(x - 1, e.kind === "goal" ? 0 : h / 2, 3, e.kind === "goal" ? h : h / 2);
  }
  for (const mk of marks) {
    g.fillStyle = teamColor(mk.team);
    g.fillRect(Math.round((w * mk.tick) / last) - 1, 0, 3, Math.round(h / 3));
  }
}

export function showCheck(info: RecordInfo, checking: Checking, checkedTick: number, failure: string): void {
  $("check").textContent = checkText(info, checking, checkedTick, failure);
}

// The goals and fouls, each a line that jumps to its lead when clicked.
export function showEvents(info: RecordInfo, rules: ViewerRules, jumpBefore: (tick: number) => void): void {
  const list = $("events");
  list.replaceChildren();
  for (const e of info.events as MatchEvent[]) {
    const li = document.createElement("li");
    li.className = e.kind;
    li.textContent = `${seconds(e.tick, rules.ticks_per_second).padStart(6)} s  tick ${e.tick}  ${eventText(info, e)}`;
    li.addEventListener("click", () => jumpBefore(e.tick));
    list.append(li);
  }
  if (!info.events.length) list.textContent = "none";
}

// A switch for each layer the record's modules drew in, all on: a team's
// switch shows its drawings, a layer's leaves out that layer of both.
export function showLayers(info: RecordInfo, hidden: Set<string>, changed: () => void): void {
  const box = $("layers");
  box.replaceChildren("drawing layers:");
  hidden.clear();
  for (const name of info.drawings.layers) {
    const label = document.createElement("label");
    const input = document.createElement("input");
    input.type = "checkbox";
    input.checked = true;
    input.dataset.layer = name;
    input.addEventListener("change", () => {
      if (input.checked) hidden.delete(name);
      else hidden.add(name);
      changed();
    });
    label.append(input, ` ${name}`);
    box.append(label);
  }
  box.hidden = info.drawings.layers.length === 0;
}

export function showDecision(info: RecordInfo, s: WorldState, drawn: Drawings | null, selected: number): void {
  $("decision").textContent = selected === 0 ? "No robot chosen." : decisionText(info, s, drawn, selected);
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
