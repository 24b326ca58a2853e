// The page's own logic, without a browser: the playback model against a
// core that checks in steps, the address, and the texts the panels show.
import { test } from "node:test";
import assert from "node:assert/strict";

import { Refusal, type CheckState, type MatchEvent, type RecordInfo, type ViewerRules } from "../../web/src/core";
import { Playback, type CheckingCore } from "../../web/src/playback";
import { AddressWriter, hashOf, replayLink, tickFromHash, viewFromHash } from "../../web/src/address";
import { checkText, decisionText, eventShownAt, eventText, seconds, speedName, tooltipText, trailRange } from "../../web/src/texts";
import { possessionAt, possessionSpans, rowAt, rowMatches } from "../../web/src/log";
import { headingError, plotSeries } from "../../web/src/plot";
import type { LogRow } from "../../web/src/core";
import { differenceAt, fitsRecord, parseRerun, rerunAt, rerunSummary } from "../../web/src/rerun";

const RULES: ViewerRules = {
  ticks_per_second: 2000, cycle_ticks: 100, event_lead_ticks: 4000, notice_ticks: 4000,
  slowest_speed_log2: -4, fastest_speed_log2: 6,
};

// A core that proves `step` ticks a check, and diverges or refuses where told.
class SteppingCore implements CheckingCore {
  checked = 0;
  shown = 0;
  checks = 0;
  constructor(private readonly last: number, private readonly step = 50000,
    private readonly divergeAt = Infinity, private readonly refuseAt = Infinity) {}
  check(ticks: number): CheckState {
    ++this.checks;
    const to = Math.min(this.last, this.checked + Math.min(ticks, this.step));
    if (to >= this.refuseAt) throw new Refusal("the match asks for the trig of a heading");
    if (to >= this.divergeAt) {
      this.checked = this.divergeAt;
      return "diverged";
    }
    this.checked = to;
    return to >= this.last ? "finished" : "going";
  }
  failure(): string { return `x.tarvo: the match diverges from its record at tick ${this.checked}`; }
  checkedTick(): number { return this.checked; }
  seek(tick: number): void { this.shown = Math.max(0, Math.min(tick, this.checked)); }
}

const goal = (tick: number, team: number | null, extra: Partial<MatchEvent> = {}): MatchEvent =>
  ({ tick, kind: "goal", goal: team === 2 ? "right" : "left", team, robot: team ? 1 : null, own_goal: false, ...extra });
const foul = (tick: number, team: number): MatchEvent => ({ tick, kind: "foul", team });

function model(core: CheckingCore, last: number, events: MatchEvent[] = []) {
  return new Playback(core, RULES, "x.tarvo", last, () => events);
}

test("a seek past the checked part checks on first, and lands on the tick asked", () => {
  const core = new SteppingCore(600000);
  const p = model(core, 600000);
  p.seek(420000);
  assert.equal(p.tick, 420000);
  assert.equal(core.shown, 420000);
  assert.ok(core.checked >= 420000 && core.checked < 470000, `checked ${core.checked}`);
  assert.equal(p.checking, "going");
  p.seek(-5);
  assert.equal(p.tick, 0);
  p.seek(10 ** 9);
  assert.equal([p.tick, p.checking].join(), "600000,finished");
});

test("a record that diverges is shown only as far as it was proven", () => {
  const core = new SteppingCore(600000, 50000, 123456);
  const p = model(core, 600000);
  p.seek(300000);
  assert.equal(p.checking, "diverged");
  assert.equal(p.tick, 123456);
  assert.equal(core.shown, 123456);
  assert.equal(p.failure, "x.tarvo: the match diverges from its record at tick 123456");
  assert.equal(p.reachable(), 123456);
  // Playing stops at the proven end rather than spinning on it.
  p.seek(123000);
  p.play();
  assert.equal(p.advance(250), false);
  assert.equal([p.playing, p.tick].join(), "false,123456");
});

test("a refusal stops the model with the core's line, named", () => {
  const core = new SteppingCore(600000, 50000, Infinity, 100000);
  const p = model(core, 600000);
  const said: string[] = [];
  p.onRefused = (t) => said.push(t);
  assert.equal(p.checkSlice(), true);
  assert.equal(p.checkSlice(), false);
  assert.equal(p.checking, "refused");
  assert.deepEqual(said, ["x.tarvo: the match asks for the trig of a heading"]);
  p.seek(20);
  p.play();
  assert.equal([p.tick, p.playing].join(), "0,false");
});

test("play at the end starts again from the beginning", () => {
  const core = new SteppingCore(8000, 100000);
  const p = model(core, 8000);
  p.seek(8000);
  p.play();
  assert.equal([p.playing, p.tick].join(), "true,0");
});

test("play owes ticks by wall time and speed, at most a quarter second a frame", () => {
  const p = model(new SteppingCore(2_000_000, 10 ** 7), 2_000_000);
  p.play();
  p.advance(100);
  assert.equal(p.tick, 200);
  for (let i = 0; i < 3; ++i) p.advance(1000 / 60);  // fractions carry over
  assert.equal(p.tick, 300);
  p.advance(60000);                              // a hidden tab
  assert.equal(p.tick, 800);
  p.setSpeed(3);
  p.advance(10);
  assert.equal(p.tick, 960);
  p.advance(250);
  p.pause();
  assert.equal(p.advance(100), false);
  assert.equal(p.tick, 4960);
});

test("speeds keep to the rules' range", () => {
  const p = model(new SteppingCore(1000), 1000);
  for (let i = 0; i < 20; ++i) p.faster();
  assert.equal([p.speedLog2, speedName(p.speedLog2)].join(), "6,x64");
  for (let i = 0; i < 20; ++i) p.slower();
  assert.equal([p.speedLog2, speedName(p.speedLog2)].join(), "-4,x1/16");
  assert.equal(speedName(0), "x1");
});

test("jumps land the lead before each event, once each, and not before 0", () => {
  const events = [foul(1000, 1), goal(30000, 1), foul(30000, 2), goal(90000, null), foul(100000, 2)];
  const p = model(new SteppingCore(200000, 10 ** 6), 200000, events);
  assert.deepEqual(p.landings(false), [0, 26000, 86000, 96000]);
  assert.deepEqual(p.landings(true), [26000, 86000]);
  const visited: number[] = [];
  for (let before = -1; before !== p.tick;) {
    before = p.tick;
    p.jump(true, false);
    if (p.tick !== before) visited.push(p.tick);
  }
  assert.deepEqual(visited, [26000, 86000, 96000]);
  p.jump(false, true);
  assert.equal(p.tick, 86000);
  p.jumpBefore(30000);
  assert.equal(p.tick, 26000);
});

test("?replay= links: a malformed % says what is wrong with the link", () => {
  assert.deepEqual(replayLink("?replay=records/m%207.tarvo"), { url: "records/m 7.tarvo", name: "m 7.tarvo" });
  assert.deepEqual(replayLink("?replay=records/m%25207.tarvo"), { url: "records/m%207.tarvo", name: "m 7.tarvo" });
  assert.equal(replayLink(""), null);
  for (const bad of ["?replay=records/100%.tarvo", "?replay=records/a%ZZ.tarvo", "?replay=records/a%E0%A4%A.tarvo"]) {
    const link = replayLink(bad);
    assert.ok(link && "error" in link, bad);
    assert.match((link as { error: string }).error, /^the \?replay= link is not a well-formed address: "%/);
    assert.doesNotMatch((link as { error: string }).error, /URI malformed/);
  }
  const notText = replayLink("?replay=records/a%25FF.tarvo");
  assert.ok(notText && "error" in notText && /no UTF-8 text/.test(notText.error));
});

test("#t= and the address's writer", () => {
  assert.equal(tickFromHash("#t=100.5", 2000), 201000);
  assert.equal(tickFromHash("#x=1&t=2", 2000), 4000);
  assert.equal(tickFromHash("#t=abc", 2000), 0);
  assert.equal(hashOf(201000, 2000), "#t=100.5");
  // Exact to the tick, both ways, at every tick of a second and far on.
  for (const tick of [...Array(2001).keys(), 24731, 28730, 1199999, 2 * 2147483647])
    assert.equal(tickFromHash(hashOf(tick, 2000), 2000), tick, `tick ${tick}: ${hashOf(tick, 2000)}`);
  assert.equal(hashOf(24731, 2000), "#t=12.3655");
  assert.equal(hashOf(24731, 2000, -2, ["numbers", "trail"]), "#t=12.3655&robot=-2&show=numbers,trail");
  assert.deepEqual(viewFromHash("#t=12.3655&robot=-2&show=numbers,trail"), { robot: -2, show: ["numbers", "trail"] });
  assert.deepEqual(viewFromHash("#t=1&show="), { robot: 0, show: [] });
  assert.deepEqual(viewFromHash("#t=1&show=robot-trails,team2"), { robot: 0, show: ["robot-trails", "team2"] });
  assert.deepEqual(viewFromHash("#t=1&robot=4"), { robot: 0, show: null });
  let now = 0;
  const written: string[] = [];
  const place = { hash: "", replace(h: string) { this.hash = h; written.push(h); } };
  const w = new AddressWriter(2000, place, () => now);
  w.write(2000, false);
  now = 100;
  w.write(4000, false);  // too soon while playing
  w.write(4000, true);   // a seek: at once
  w.write(4000, true);   // unchanged: not written again
  assert.deepEqual(written, ["#t=1", "#t=2"]);
});

const INFO = {
  format: 2, tarvo: "1.0", program: "tarvo-match", team1: "ONE", team2: "TWO", team1_file: "", team2_file: "",
  ticks: 120000, clock: "match", seed: 3, match: 1, last_tick: 120000, final_hash: "00ff", complete: true,
  drawings_proven: true,
  forfeit: null, events: [], drawings: { layers: [], team_layers: [[], []], marks: [], values: [], frames: [0, 0] }, stats: null,
} as RecordInfo;

test("match time is cut to the tenth, as the desktop's panel cuts it", () => {
  for (const [tick, text] of [[0, "0.0"], [199, "0.0"], [200, "0.1"], [1999, "0.9"], [28730, "14.3"], [120000, "60.0"]] as const)
    assert.equal(seconds(tick, 2000), text, `tick ${tick}`);
});

test("event texts: a goal names the team it counts for first", () => {
  assert.equal(eventText(INFO, goal(10, null, { goal: "left" })), "GOAL team 1 (ONE)");
  assert.equal(eventText(INFO, goal(10, null, { goal: "right" })), "GOAL team 2 (TWO)");
  // Team 2's robot 3 put it into the left goal, which team 1 scores into.
  assert.equal(eventText(INFO, goal(10, 2, { goal: "left", robot: 3, own_goal: true })),
    "GOAL team 1 (ONE), own goal by team 2 robot 3");
  assert.equal(eventText(INFO, foul(10, 1)), "foul team 1 (ONE)");
});

const row = (tick: number, kind: string, team: number, robot: number, line = ""): LogRow =>
  ({ tick, time: seconds(tick, 2000), kind, team, robot, line });

test("the log's filters keep the referee's rows with any team, and the row in force follows the tick", () => {
  const rows = [row(0, "place", 1, 1), row(100, "cycle", 1, 2, "1.2 -> drive 1600"), row(100, "cycle", 2, 1),
    row(392, "touch", 1, 3), row(392, "possession", 1, 0, "team 1"), row(900, "goal", 2, 1), row(900, "possession", 0, 0),
    row(1000, "cycle", 2, 3, "2.3 -> turn 90")];
  const kept = (f: Parameters<typeof rowMatches>[1]) => rows.filter((r) => rowMatches(r, f)).map((r) => `${r.tick} ${r.kind}`);
  assert.deepEqual(kept({ team: 2, robot: 0, kind: "", text: "" }), ["100 cycle", "900 goal", "1000 cycle"]);
  assert.deepEqual(kept({ team: 1, robot: 2, kind: "", text: "" }), ["100 cycle", "900 goal"]);
  assert.deepEqual(kept({ team: 0, robot: 0, kind: "events", text: "" }), ["392 touch", "392 possession", "900 goal", "900 possession"]);
  assert.deepEqual(kept({ team: 0, robot: 0, kind: "cycle", text: "DRIVE" }), ["100 cycle"]);
  assert.deepEqual(kept({ team: 0, robot: 0, kind: "possession,goal", text: "" }), ["392 possession", "900 goal", "900 possession"]);
  assert.equal(rowAt(rows, -1), -1);
  assert.equal(rowAt(rows, 100), 2);
  assert.equal(rowAt(rows, 899), 4);
  assert.equal(rowAt(rows, 5000), rows.length - 1);
  const spans = possessionSpans(rows);
  assert.deepEqual(spans, [[0, 0], [392, 1], [900, 0]]);
  assert.deepEqual([391, 392, 899, 900].map((t) => possessionAt(spans, t)), [0, 1, 1, 0]);
});

test("the plot's series: a point every 10 ticks from the kept places", () => {
  // Two samples: the ball at (650, 450) moving (300, 400), robot 1.1 at (550, 450) heading 90.
  const path = new Int16Array(2 * 35);
  for (const k of [0, 1]) {
    path.set([650, 450, 0, 300, 400], k * 35 + 3 * 5);
    path.set([550 - 10 * k, 450, 90, 0, 0], k * 35 + 4 * 5);
  }
  const drawings = { layers: [], team_layers: [[], []] as [string[], string[]], marks: [], frames: [0, 0] as [number, number],
    values: [{ team: 1, name: "cost", points: [[100, 2.5]] as [number, number][] }] };
  assert.deepEqual(plotSeries("ball-speed", path, [[0, 0]], drawings)[0].points, [[0, 500], [10, 500]]);
  const distance = plotSeries("distance", path, [[0, 0]], drawings);
  assert.equal(distance[0].label, "1.1");
  assert.deepEqual(distance[0].points, [[0, 100], [10, 110]]);
  assert.equal(headingError(path, 0, 1), -90);  // facing down the screen, the ball to its right
  assert.deepEqual(plotSeries("possession", path, [[0, 0], [10, 2]], drawings)[0].points, [[0, 0], [10, -1]]);
  assert.deepEqual(plotSeries("values", path, [[0, 0]], drawings)[0], { label: "1: cost", color: "rgb(255, 128, 0)", dash: [], points: [[100, 2.5]] });
});

test("the inspector says which cycle it shows, whose outputs the call started from, and that cycle's text", () => {
  const body = { x: 1, y: 2, heading: 3, vx: 0, vy: 0, turnLeft: 0 };
  const s = { ticks: 68000, matchClock: 34000, scoreLeftGoal: 0, scoreRightGoal: 1, running: true, lastCycle: 68000,
    bodies: Array(7).fill(body), view: Array(7).fill(body), answers: Array(6).fill({ action: 1, speed: 0, turn: 38 }) };
  const placed = { team1: { tick: 68000, texts: ["", "placed after the goal", ""] as [string, string, string], layers: [], labels: [], marks: [], values: [], shapes: [] }, team2: null };
  const before = decisionText(INFO, s, placed, 2);
  assert.match(before, /\nshown at the decision cycle of tick 68000 \(34\.0 s\):\n/);
  const cycle: LogRow = { ...row(68000, "cycle", 1, 2), answer: { action: 1, speed: 0, turn: 38 }, held: { action: 0, speed: 1600, turn: 40 },
    held_from: 1, held_previous_cycle: false, text: "chaser: turning 38 degrees" };
  const shown = decisionText(INFO, s, placed, 2, cycle, { touches: 3, kicks: 2, passes: 1, shots: 1, distance: 1234.4 });
  assert.match(shown, /\nanswered: turn 38 degrees\nits outputs held before the call: team 1 \(ONE\)'s one shared set, robot 1's, left by its call just before:\n  action 0, speed 1600, turn 40\n/);
  assert.match(shown, /\nits text: chaser: turning 38 degrees\n/);  // the cycle's, not the placement's after the goal
  assert.doesNotMatch(shown, /placed after the goal/);
  assert.match(shown, /\nso far: +3 touches, 2 kicks, 1 passes, 1 shots, 1234 units travelled$/);
  const first = decisionText(INFO, { ...s, lastCycle: 0 }, null, -1, { ...cycle, team: 2, robot: 1, held_from: 0 });
  assert.match(first, /team 2 \(TWO\)'s one shared set, nobody's yet/);
});

test("a notice shows for the notice time after its event, the latest one", () => {
  const events = [goal(1000, 1), foul(3000, 2)];
  assert.equal(eventShownAt(events, 999, 4000), undefined);
  assert.equal(eventShownAt(events, 1000, 4000), events[0]);
  assert.equal(eventShownAt(events, 3500, 4000), events[1]);
  assert.equal(eventShownAt(events, 6999, 4000), events[1]);
  assert.equal(eventShownAt(events, 7000, 4000), undefined);
});

test("the ball's trail breaks at a restart and keeps the last 2 s", () => {
  const events = [goal(50000, 1)];
  assert.deepEqual(trailRange(events, 30000, 10000, 4000), [2600, 3000]);
  assert.deepEqual(trailRange(events, 50005, 10000, 4000), [5000, 5000]);  // the goal's restart
  assert.deepEqual(trailRange(events, 51000, 10000, 4000), [5000, 5100]);
  assert.deepEqual(trailRange([], 300, 10000, 4000), [0, 30]);
  assert.deepEqual(trailRange([], 10 ** 6, 100, 4000), [0, 99]);  // not past the checked path
});

test("the record box and the tooltip", () => {
  assert.equal(checkText({ ...INFO, complete: false, last_tick: 5000 }, "finished", 5000, ""),
    "ONE (team 1) x TWO (team 2)\ntarvo-match 1.0, match clock, seed 3, match 1\n" +
    "incomplete record: ends at tick 5000\nevery world hash up to there matches\nfinal hash 00ff\nproven: the placements, decisions, goals and fouls, the header, forfeits and overruns, the drawings");
  assert.match(checkText(INFO, "going", 60000, ""), /\nchecking: 50 %$/);
  const info = { ...INFO, events: [goal(60000, 1)] };
  assert.equal(tooltipText(info, [{ tick: 60100, team: 2, text: "look" }], 500, 1000, 2000),
    "30.0 s: GOAL team 1 (ONE) robot 1\n30.0 s: team 2 (TWO): look");
  assert.equal(tooltipText(info, [], 250, 1000, 2000), "15.0 s");
});

// As tarvo-match --replay FILE --rerun 1=PATH --json writes it.
const RERUN_JSON = '{"rerun":{"team":1,"module":"b.so","agrees":false,"cycles":13,"differing_cycles":1,' +
  '"placements":1,"differing_placements":0,"stopped_at_first":true,"clock":"match","own_side":1,' +
  '"recorded_own_side":1,"differences":[{"tick":1300,"kind":"decision","robot":2,' +
  '"answered":{"action":0,"speed":1234,"turn":17},"recorded":{"action":0,"speed":1500,"turn":17}}],"failure":null}}';

test("a re-run's report is read as the runner writes it, and anything else is refused, named", () => {
  const r = parseRerun(RERUN_JSON + "\n", "b.rerun.json");
  assert.equal(r.team, 1);
  assert.equal(r.differences[0].tick, 1300);
  assert.ok(fitsRecord(r, 40000));
  assert.ok(!fitsRecord(r, 1000), "a difference past the record's end");
  const bad: [string, string][] = [
    ["not json", "not JSON"],
    ['{"replay":{}}', 'no "rerun" object'],
    [RERUN_JSON.replace('"team":1', '"team":3'), '"team" is not 1 or 2'],
    [RERUN_JSON.replace('"cycles":13', '"cycles":-1'), '"cycles" is not a count'],
    [RERUN_JSON.replace('"robot":2', '"robot":4'), "a difference without"],
    [RERUN_JSON.replace('"speed":1234,', ""), "a difference without"],
    [RERUN_JSON.replace('"failure":null', '"failure":"x"'), '"failure" is neither'],
  ];
  for (const [text, says] of bad)
    assert.throws(() => parseRerun(text, "b.rerun.json"), (e: Error) => e.message.startsWith("b.rerun.json: not a re-run's report") && e.message.includes(says), says);
});

test("for the cycle on show the report gives both answers where they differ, and says what it did not compare", () => {
  const first = parseRerun(RERUN_JSON, "b.json");
  const all = parseRerun(RERUN_JSON.replace('"stopped_at_first":true', '"stopped_at_first":false')
    .replace('"failure":null', '"failure":{"tick":5000,"reason":"crashed","as_recorded":false}'), "b.json");
  const cases: [string, ReturnType<typeof parseRerun>, number, string][] = [
    ["before it", first, 1299, "answers as the record's module"],
    ["at its cycle", first, 1300, "the record's module: drive: speed 1500, turn 17\n  the new build:       drive: speed 1234, turn 17"],
    ["to the cycle's end", first, 1399, "robot 2:"],
    ["past it, first only", first, 1400, "stops at the first difference"],
    ["past it, every cycle", all, 1400, "answers as the record's module"],
    ["past a failure", all, 5000, "stopped at tick 5000"],
  ];
  for (const [what, r, tick, says] of cases) assert.ok(rerunAt(r, tick, 100, 2000).includes(says), `${what}: ${rerunAt(r, tick, 100, 2000)}`);
  assert.equal(differenceAt(first, 1400, 100), undefined);
  assert.match(rerunSummary(first, "CHASER", 2000), /first difference: decision cycle at 0.6 s \(tick 1300\), robot 2\n1 of 13 decision cycles differ/);
  assert.match(rerunSummary(parseRerun(RERUN_JSON.replace('"agrees":false', '"agrees":true').replace(/"differences":\[.*\],"failure"/, '"differences":[],"failure"'), "b.json"), "CHASER", 2000),
    /same answers as the record everywhere it was asked/);
});
