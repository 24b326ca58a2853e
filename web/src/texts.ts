// What the page says, worked out from the record and the world on show and
// nothing else: the texts of the scoreboard's notice, the event list, the
// timeline's tooltip, the record's check and a robot's last decision.
import { ACTION_DRIVE, ACTION_TURN, type Answer, type Drawings, type LogRow, type MatchEvent, type RecordInfo, type WorldState } from "./core";
import type { RobotCounts } from "./stats";

// Match time cut to the tenth, as the desktop panel's clock cuts it (tick
// 1999 is still 0.9 s): every time the page shows.
export function seconds(tick: number, ticksPerSecond: number): string {
  const tenths = Math.floor(Math.max(0, tick) / (ticksPerSecond / 10));
  return `${Math.floor(tenths / 10)}.${tenths % 10}`;
}

// "x1", "x16", "x1/4".
export function speedName(log2: number): string {
  return log2 >= 0 ? `x${2 ** log2}` : `x1/${2 ** -log2}`;
}

export function teamLabel(info: RecordInfo, team: number): string {
  return `team ${team} (${team === 1 ? info.team1 : info.team2})`;
}

export function eventText(info: RecordInfo, e: MatchEvent): string {
  if (e.kind === "foul") return `foul ${teamLabel(info, e.team!)}`;
  // Team 1 scores into the left goal; with nobody's touch, the goal's owner is named.
  // The team the goal counts for comes first; an own goal then names who put it in.
  const counts = e.goal === "left" ? 1 : 2;
  if (e.team === null) return `GOAL ${teamLabel(info, counts)}`;
  return e.own_goal ? `GOAL ${teamLabel(info, counts)}, own goal by team ${e.team} robot ${e.robot}`
    : `GOAL ${teamLabel(info, e.team)} robot ${e.robot}`;
}

// The event whose notice shows at `tick`: the last one at or before it, if
// it came less than `noticeTicks` before.
export function eventShownAt(events: MatchEvent[], tick: number, noticeTicks: number): MatchEvent | undefined {
  let shown: MatchEvent | undefined;
  for (const e of events) if (e.tick <= tick) shown = e;
  return shown && tick - shown.tick < noticeTicks ? shown : undefined;
}

// The ball's trail at `tick` as indices [first, last] into the ball's path
// (one place every 10 ticks, `points` of them): the last `trailTicks`, and
// none before the last goal or foul, whose restart put the ball on its spot.
export function trailRange(events: MatchEvent[], tick: number, points: number, trailTicks: number): [number, number] {
  const last = Math.min(Math.floor(tick / 10), points - 1);
  const restart = events.filter((e) => e.tick <= tick).pop()?.tick ?? 0;
  return [Math.max(0, last - trailTicks / 10, Math.ceil(restart / 10)), last];
}

export type Checking = "going" | "finished" | "diverged" | "refused";

// The record box: who played, by which program, and how far the check got.
export function checkText(info: RecordInfo, checking: Checking, checkedTick: number, failure: string): string {
  const text = checking === "finished"
    ? (info.complete ? "every world hash matches the record" :
        `incomplete record: ends at tick ${info.last_tick}\nevery world hash up to there matches`) +
      `\nfinal hash ${info.final_hash}` +
      // What that proves (docs/record-format.md): the drawings only where
      // the record's version seals them.
      `\nproven: the placements, decisions, goals and fouls, the header, forfeits and overruns` +
      (info.drawings_proven ? ", the drawings" : "\ndrawings not proven: this record's version does not seal them")
    : checking === "going"
      ? `checking: ${Math.floor((100 * checkedTick) / Math.max(1, info.last_tick))} %`
      : failure;
  return `${info.team1} (team 1) x ${info.team2} (team 2)\n` +
    `${info.program} ${info.tarvo}, ${info.clock} clock` + (info.clock === "match" ? `, seed ${info.seed}, match ${info.match}` : "") +
    `\n${text}` + (info.forfeit ? `\nforfeit at tick ${info.forfeit.tick}: ${info.forfeit.reason}` : "");
}

function answerText(a: Answer): string {
  return a.action === ACTION_DRIVE ? `drive at ${a.speed}` : a.action === ACTION_TURN ? `turn ${a.turn} degrees` :
    `action ${a.action} (speed ${a.speed}, turn ${a.turn})`;
}

// Whose outputs a robot's call started from: a team has one set, which
// each robot's call leaves to the next.
export function heldText(info: RecordInfo, row: LogRow): string {
  const h = row.held!;
  const whose = !row.held_from ? "nobody's yet (the match's first cycle)"
    : row.held_previous_cycle ? `robot ${row.held_from}'s, left by its call in the cycle before`
    : `robot ${row.held_from}'s, left by its call just before`;
  return `its outputs held before the call: ${teamLabel(info, row.team)}'s one shared set, ${whose}:\n` +
    `  action ${h.action}, speed ${h.speed}, turn ${h.turn}`;
}

// What robot `i` (body index: 1..3 team 1, -1..-3 team 2) was shown at its
// team's last decision cycle, what it answered and said, and where it is
// now. With the log's row of that cycle: which cycle it was, whose outputs
// its call started from, and the text of that very cycle (at a goal's tick
// the placement after the goal draws a frame of its own).
export function decisionText(info: RecordInfo, s: WorldState, drawn: Drawings | null, i: number,
  cycle?: LogRow, counts?: RobotCounts, ticksPerSecond = 2000): string {
  const team = i > 0 ? 1 : 2;
  const n = Math.abs(i);
  const v = s.view[i + 3];
  const a = cycle?.answer ?? s.answers[(team - 1) * 3 + n - 1];
  const row = (label: string, e: { x: number; y: number; heading: number; vx: number; vy: number }) =>
    `${label.padEnd(6)} x${String(e.x).padStart(5)} y${String(e.y).padStart(4)} h${String(e.heading).padStart(4)} v ${e.vx},${e.vy}`;
  const at = cycle?.tick ?? s.lastCycle;
  const shown = at > 0 ? `shown at the decision cycle of tick ${at} (${seconds(at, ticksPerSecond)} s):`
    : "shown at no decision cycle yet (the kick-off's places):";
  const lines = [`${teamLabel(info, team)} robot ${n}`, "", shown, row("itself", v)];
  for (const j of [0, 1, 2, 3, -1, -2, -3]) {
    if (j === i) continue;
    const label = j === 0 ? "ball" : `${j > 0 ? 1 : 2}.${Math.abs(j)}`;
    lines.push(row(label, s.view[j + 3]));
  }
  lines.push("", `answered: ${answerText(a)}`);
  if (cycle) lines.push(heldText(info, cycle));
  const said = cycle ? cycle.text : (team === 1 ? drawn?.team1 : drawn?.team2)?.texts[n - 1];
  if (said) lines.push(`its text: ${said}`);
  const b = s.bodies[i + 3];
  lines.push(`now:      x ${b.x} y ${b.y} heading ${b.heading} v ${b.vx}, ${b.vy}`);
  if (counts)
    lines.push(`so far:   ${counts.touches} touches, ${counts.kicks} kicks, ${counts.passes} passes, ` +
      `${counts.shots} shots, ${Math.round(counts.distance)} units travelled`);
  return lines.join("\n");
}

// What the timeline's tooltip says at pixel `x` of a bar `width` pixels
// wide: the events and shown markers within 4 pixels, else the time there.
export function tooltipText(info: RecordInfo, marks: { tick: number; team: number; text: string }[],
  x: number, width: number, ticksPerSecond: number): string {
  const last = Math.max(1, info.last_tick);
  const isNear = (tick: number) => Math.abs((width * tick) / last - x) <= 4;
  const near = info.events.filter((ev) => isNear(ev.tick))
    .map((ev) => ({ tick: ev.tick, text: eventText(info, ev) }))
    .concat(marks.filter((mk) => isNear(mk.tick)).map((mk) => ({ tick: mk.tick, text: `${teamLabel(info, mk.team)}: ${mk.text}` })))
    .sort((a, b) => a.tick - b.tick);
  return near.length ? near.map((n) => `${seconds(n.tick, ticksPerSecond)} s: ${n.text}`).join("\n")
    : `${seconds((x / width) * info.last_tick, ticksPerSecond)} s`;
}
