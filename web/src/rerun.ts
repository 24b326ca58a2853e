// A re-run beside the record: the page cannot run a native strategy module,
// so it shows what tarvo-match found when it asked a new build of one
// team's module the record's questions (tarvo-match --replay FILE --rerun
// T=PATH --json): where its answers first differ, on the timeline and for
// the cycle on show, the two answers side by side.
export type DecisionAnswer = { action: number; speed: number; turn: number };
export type PlaceAnswer = { x: number; y: number; heading: number };
export type RerunDifference = {
  tick: number; kind: "decision" | "placement"; robot: number;
  answered: DecisionAnswer | PlaceAnswer; recorded: DecisionAnswer | PlaceAnswer;
};
export type RerunReport = {
  team: number; module: string; agrees: boolean;
  cycles: number; differing_cycles: number; placements: number; differing_placements: number;
  stopped_at_first: boolean; clock: string; own_side: number; recorded_own_side: number;
  differences: RerunDifference[];
  failure: { tick: number; reason: string; as_recorded: boolean } | null;
};

// What the page says when it is asked to re-run a module itself.
export const NATIVE_NOTE =
  "A strategy module is native code: the page cannot run one, so it cannot re-run a new build itself. " +
  "It shows what tarvo-match found: run tarvo-match --replay FILE --rerun T=PATH[:SIDE] --rerun-all --json " +
  "> FILE.rerun.json and open that file here (or drop it on the page).";

const isInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function answerOk(kind: string, a: unknown): boolean {
  if (!isObject(a)) return false;
  const keys = kind === "decision" ? ["action", "speed", "turn"] : ["x", "y", "heading"];
  return keys.every((k) => isInt(a[k]));
}

// Reads the JSON tarvo-match --rerun --json writes (one object, or its first
// line); throws an Error naming the file and what is wrong.
export function parseRerun(text: string, name: string): RerunReport {
  const fail = (why: string) => new Error(`${name}: not a re-run's report (tarvo-match --replay FILE --rerun T=PATH --json): ${why}`);
  let whole: unknown;
  try {
    whole = JSON.parse(text.trim().split("\n")[0]);
  } catch {
    throw fail("not JSON");
  }
  if (!isObject(whole) || !isObject(whole.rerun)) throw fail('no "rerun" object');
  const r = whole.rerun;
  if (r.team !== 1 && r.team !== 2) throw fail('"team" is not 1 or 2');
  if (typeof r.module !== "string" || typeof r.agrees !== "boolean" || typeof r.stopped_at_first !== "boolean")
    throw fail('"module", "agrees" or "stopped_at_first" missing');
  for (const k of ["cycles", "differing_cycles", "placements", "differing_placements", "own_side", "recorded_own_side"])
    if (!isInt(r[k]) || (r[k] as number) < 0) throw fail(`"${k}" is not a count`);
  if (!Array.isArray(r.differences)) throw fail('"differences" is not a list');
  for (const d of r.differences) {
    if (!isObject(d) || !isInt(d.tick) || d.tick < 0 || (d.kind !== "decision" && d.kind !== "placement") ||
        !isInt(d.robot) || d.robot < 1 || d.robot > 3 || !answerOk(d.kind, d.answered) || !answerOk(d.kind, d.recorded))
      throw fail("a difference without its tick, kind, robot and two answers");
  }
  const f = r.failure;
  if (f !== null && (!isObject(f) || !isInt(f.tick) || typeof f.reason !== "string")) throw fail('"failure" is neither null nor a failure');
  const report = r as unknown as RerunReport;
  report.differences = [...report.differences].sort((a, b) => a.tick - b.tick);
  return report;
}

// Whether the report can be about a record that ends at `lastTick`.
export function fitsRecord(r: RerunReport, lastTick: number): boolean {
  return r.differences.every((d) => d.tick <= lastTick) && (r.failure === null || r.failure.tick <= lastTick);
}

export function answerText(kind: string, a: DecisionAnswer | PlaceAnswer): string {
  if (kind === "placement") {
    const p = a as PlaceAnswer;
    return `placed at (${p.x}, ${p.y}) heading ${p.heading}`;
  }
  const d = a as DecisionAnswer;
  const what = d.action === 0 ? "drive" : d.action === 1 ? "turn" : `action ${d.action}`;
  return `${what}: speed ${d.speed}, turn ${d.turn}`;
}

const sec = (tick: number, tps: number) => {
  const tenths = Math.floor(tick / (tps / 10));
  return `${Math.floor(tenths / 10)}.${tenths % 10} s`;
};

// The report in a few lines: who was re-run, the first difference or none, the counts.
export function rerunSummary(r: RerunReport, teamName: string, tps: number): string {
  const first = r.differences[0];
  const lines = [`team ${r.team} (${teamName}) re-run with ${r.module}`];
  if (first)
    lines.push(`first difference: ${first.kind === "placement" ? "restart" : "decision cycle"} at ` +
      `${sec(first.tick, tps)} (tick ${first.tick}), robot ${first.robot}`);
  else lines.push(r.agrees ? "same answers as the record everywhere it was asked" : "same answers as the record up to where it stopped");
  lines.push(`${r.differing_cycles} of ${r.cycles} decision cycles differ, ${r.differing_placements} of ${r.placements} restarts` +
    (r.stopped_at_first && first ? " (compared up to the first difference)" : ""));
  if (r.failure) lines.push(`it stopped at tick ${r.failure.tick}: ${r.failure.reason}${r.failure.as_recorded ? " (as the record's module did)" : ""}`);
  if (r.own_side !== r.recorded_own_side)
    lines.push(`asked as written for side ${r.own_side}, the record's module for side ${r.recorded_own_side}: it may differ for that alone`);
  if (r.clock === "wall") lines.push("the record was played on the wall clock: a module that reads the time of day read another");
  return lines.join("\n");
}

// The difference in force at `tick`: one at the decision cycle (or restart)
// whose cycle holds there, `cycleTicks` long.
export function differenceAt(r: RerunReport, tick: number, cycleTicks: number): RerunDifference | undefined {
  let found: RerunDifference | undefined;
  for (const d of r.differences) if (d.tick <= tick && tick < d.tick + cycleTicks) found = d;
  return found;
}

// What the report says of the cycle in force at `tick`.
export function rerunAt(r: RerunReport, tick: number, cycleTicks: number, tps: number): string {
  const d = differenceAt(r, tick, cycleTicks);
  if (d)
    return `at the ${d.kind === "placement" ? "restart" : "decision cycle"} of tick ${d.tick} (${sec(d.tick, tps)}), robot ${d.robot}:\n` +
      `  the record's module: ${answerText(d.kind, d.recorded)}\n` +
      `  the new build:       ${answerText(d.kind, d.answered)}`;
  if (r.failure && tick >= r.failure.tick) return `not compared here: the new build stopped at tick ${r.failure.tick}`;
  const first = r.differences[0];
  if (r.stopped_at_first && first && tick > first.tick)
    return "not compared here: the report stops at the first difference (--rerun-all compares every cycle)";
  return "here the new build answers as the record's module";
}

// The timeline's marks of the differences: the first, then every other one listed.
export function rerunMarks(r: RerunReport): { tick: number; team: number; text: string; first: boolean }[] {
  return r.differences.map((d, k) => ({
    tick: d.tick, team: r.team, first: k === 0,
    text: `re-run: ${k === 0 ? "first difference" : "difference"}, robot ${d.robot}`,
  }));
}
