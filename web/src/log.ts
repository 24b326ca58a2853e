// The match over time: the log's rows (the core's, the same as tarvo-match
// --replay FILE --log), filtered by team, robot, kind and text, the row in
// force at a tick, and possession as it changes hands. Plain functions of
// the rows; panels.ts puts them on the page.
import type { LogRow } from "./core";

export interface LogFilter {
  team: number;  // 0: both
  robot: number; // 0: all three
  kind: string;  // "": every kind; "events": every row but cycles and placements; else kinds, K,K,...
  text: string;  // a part of the row's line, case not minded
}

const REFEREE = new Set(["goal", "foul", "forfeit"]);

// As the core's filter: the referee's rows stay with any team or robot.
export function rowMatches(row: LogRow, f: LogFilter): boolean {
  if (!REFEREE.has(row.kind)) {
    if (f.team && row.team !== f.team) return false;
    if (f.robot && row.robot !== f.robot) return false;
  }
  if (f.kind === "events" && (row.kind === "cycle" || row.kind === "place")) return false;
  if (f.kind && f.kind !== "events" && !f.kind.split(",").includes(row.kind)) return false;
  if (f.text && !`${row.kind} ${row.line}`.toLowerCase().includes(f.text.toLowerCase())) return false;
  return true;
}

// The index of the last row at or before `tick` (-1 before the first).
export function rowAt(rows: LogRow[], tick: number): number {
  let lo = 0, hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].tick <= tick) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

// A row as the log panel lists it: time, tick, kind and the core's line.
export function rowText(row: LogRow): string {
  return `${row.time.padStart(6)} s ${String(row.tick).padStart(7)}  ${row.kind.padEnd(12)} ${row.line}`;
}

// Who had the ball from when: [tick, team] at each change (team 0: loose),
// from the log's possession rows; the first from tick 0.
export function possessionSpans(rows: LogRow[]): [number, number][] {
  const spans: [number, number][] = [[0, 0]];
  for (const r of rows) if (r.kind === "possession") spans.push([r.tick, r.team]);
  return spans;
}

// The team in possession at `tick` (0: nobody).
export function possessionAt(spans: [number, number][], tick: number): number {
  let team = 0;
  for (const [t, who] of spans) {
    if (t > tick) break;
    team = who;
  }
  return team;
}

// Robot `robot` of team `team`'s latest cycle row at or before `tick`.
export function cycleAt(rows: LogRow[], team: number, robot: number, tick: number): LogRow | undefined {
  for (let k = rowAt(rows, tick); k >= 0; --k) {
    const r = rows[k];
    if (r.kind === "cycle" && r.team === team && r.robot === robot) return r;
  }
  return undefined;
}
