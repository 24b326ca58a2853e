// The match core in WebAssembly (web/wasm/exports.cpp): the same C++ as the
// native program, with the record reader. This module loads it and gives
// the page typed calls; zstd frames are unpacked here for it with fzstd.
import { Decompress } from "fzstd";
import type { MatchStats } from "./stats";

export const BODIES = 7; // -3..3, team 2's robots first
export const ACTION_DRIVE = 0; // as tarvo_strategy.h numbers them
export const ACTION_TURN = 1;

export interface BodyState { x: number; y: number; heading: number; vx: number; vy: number; turnLeft: number }
export interface ViewEntry { heading: number; x: number; y: number; vx: number; vy: number }
export interface Answer { action: number; speed: number; turn: number }

export interface WorldState {
  ticks: number;
  matchClock: number; // ms
  scoreLeftGoal: number;
  scoreRightGoal: number;
  running: boolean;
  lastCycle: number;   // the tick of the last decision cycle (0: none yet)
  bodies: BodyState[]; // index i + 3 for body i
  view: ViewEntry[];   // what the modules were shown at the last decision cycle
  answers: Answer[];   // robots 1..3 of team 1, then of team 2
}

export interface MatchEvent {
  tick: number;
  kind: "goal" | "foul";
  goal?: "left" | "right";
  team: number | null;
  robot?: number | null;
  own_goal?: boolean;
}

export interface RecordInfo {
  format: number;
  tarvo: string;
  program: string;
  team1: string;
  team2: string;
  team1_file: string;
  team2_file: string;
  ticks: number;
  clock: string;
  seed: number;
  match: number;
  last_tick: number;
  final_hash: string | null; // the world hash at the end, once checked
  complete: boolean;         // false: the writer stopped before the end
  drawings_proven: boolean;  // false: drawings its seals do not bind (a record before version 3)
  forfeit: { team: number; tick: number; reason: string } | null;
  events: MatchEvent[];
  drawings: DrawingSummary;
  stats: MatchStats | null; // once the whole record is checked
}

// What a team's module drew in one cycle (the debug channel), as the record
// keeps it. A shape is [kind, layer, rgb, x, y, x2, y2, radius, label]:
// kind as SHAPE_*, layer and label indices into the frame's lists, rgb
// 0xRRGGBB, places in field units.
export const SHAPE_DOT = 1;
export const SHAPE_LINE = 2;
export const SHAPE_CIRCLE = 3;
export const SHAPE_LABEL = 4;
export type Shape = [number, number, number, number, number, number, number, number, number];
export interface DrawingFrame {
  tick: number;
  texts: [string, string, string]; // robots 1..3, "" none
  layers: string[];
  labels: string[];
  marks: string[];
  values: [string, number][]; // named values (tarvo_host_debug_value)
  shapes: Shape[];
}
export interface Drawings { team1: DrawingFrame | null; team2: DrawingFrame | null }
// The record's drawings before any is shown: layers in name order, every marker.
export interface DrawingSummary {
  layers: string[];
  team_layers: [string[], string[]]; // each team's layers, in name order
  values: { team: number; name: string; points: [number, number][] }[]; // every named value over the match
  marks: { tick: number; team: number; text: string }[];
  frames: [number, number];
}

export type CheckState = "going" | "finished" | "diverged";

export const BODY_PATH_WORDS = BODIES * 5;
export const PATH_EVERY = 10; // ticks between kept places

// A row of the match's log: a robot's cycle or placement, a referee's
// event, a play event or a change of possession.
export interface LogRow {
  tick: number;
  time: string;
  kind: string; // "cycle", "place", "goal", "foul", "forfeit", "possession", "touch", "pass", ...
  team: number;
  robot: number;
  me?: ViewEntry;
  ball?: ViewEntry;
  answer?: Answer;
  held?: Answer;
  held_from?: number;
  held_previous_cycle?: boolean;
  place?: { x: number; y: number; heading: number };
  text?: string;
  goal?: "left" | "right";
  own_goal?: boolean;
  outcome?: string | null;
  values?: Record<string, number>;
  line: string;
}

// What the page shows of a scenario file besides its bodies.
export interface ScenarioInfo {
  start: "play_on" | "kickoff" | "after_left_goal" | "after_right_goal" | "team1_area_foul" | "team2_area_foul";
  seed: number | null;
  score_left: number;
  score_right: number;
  clock_ms: number;
  exact: boolean; // it holds a saved moment's countdowns and answers
}

interface Exports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  inputBuffer(n: number): number;
  scenario(): number;
  text(): number;
  textLength(): number;
  nameBuffer(n: number): number;
  open(): number;
  openScenario(): number;
  check(ticks: number): number;
  checkedTick(): number;
  lastTick(): number;
  seek(tick: number): void;
  state(): number;
  hash(): number;
  ballPath(): number;
  ballPathLength(): number;
  bodyPath(): number;
  bodyPathLength(): number;
  log(): void;
  describe(): void;
  drawings(): void;
  rules(): void;
}

// How a viewer moves through a match and what it tells, as the desktop
// program does (record/viewer_rules.h), in running ticks.
export interface ViewerRules {
  ticks_per_second: number;
  cycle_ticks: number;        // the step of Right and Left
  event_lead_ticks: number;   // a jump lands this long before its goal or foul
  notice_ticks: number;       // how long a goal's or foul's notice stays
  slowest_speed_log2: number; // the paced speeds: 2^k times real time
  fastest_speed_log2: number;
}

// A refusal of the core (an argument the exact tables do not hold).
export class Refusal extends Error {}

const STATE_WORDS = 6 + 7 * 6 + 7 * 5 + 6 * 3;

const ZSTD_MAGIC = 0xfd2fb528;
const ZSTD_BLOCK_MAX = 1 << 17;
// The largest window a frame that does not state its size may ask for: the
// record's writers use 2 MiB at most.
const ZSTD_WINDOW_MAX = 8 << 20;

// Where the zstd frame at `at` ends and what it says of its size, read from
// its headers alone; null for bytes that are no frame.
function frameExtent(src: Uint8Array, at: number): { end: number; size: number | null; window: number } | null {
  const view = new DataView(src.buffer, src.byteOffset, src.byteLength);
  if (at + 6 > src.length || view.getUint32(at, true) !== ZSTD_MAGIC) return null;
  const flags = src[at + 4];
  if (flags & 0x08) return null;
  const single = (flags >> 5) & 1, checksum = (flags >> 2) & 1, sizeFlag = flags >> 6;
  let p = at + 5;
  let window = 0;
  if (!single) {
    const d = src[p++];
    const base = 2 ** (10 + (d >> 3));
    window = base + (base / 8) * (d & 7);
  }
  p += [0, 1, 2, 4][flags & 3];
  const sizeBytes = [single ? 1 : 0, 2, 4, 8][sizeFlag];
  if (p + sizeBytes > src.length) return null;
  let size: number | null = null;
  if (sizeBytes > 0) {
    size = 0;
    for (let i = sizeBytes - 1; i >= 0; --i) size = size * 256 + src[p + i];
    if (sizeBytes === 2) size += 256;
  }
  p += sizeBytes;
  if (single) window = size ?? 0;
  for (let last = 0; !last;) {
    if (p + 3 > src.length) return null;
    const h = src[p] | (src[p + 1] << 8) | (src[p + 2] << 16);
    last = h & 1;
    const type = (h >> 1) & 3, n = h >>> 3;
    if (type === 3 || n > ZSTD_BLOCK_MAX) return null;
    p += 3 + (type === 1 ? 1 : n);
  }
  p += checksum ? 4 : 0;
  return p <= src.length ? { end: p, size, window } : null;
}

class TooLarge extends Error {}

// Unpacks the zstd frames in src, at most `capacity` bytes of them, handing
// each block to `put` with its offset: the bytes unpacked, -1 for data that
// does not unpack, -2 once it would pass the capacity. Every frame's header
// is read before anything is unpacked, and unpacking stops at the capacity,
// so a few bytes that stand for gigabytes cost nothing.
export function unpackWithin(src: Uint8Array, capacity: number, put: (block: Uint8Array, at: number) => void): number {
  const frames: Uint8Array[] = [];
  let said = 0;
  for (let at = 0; at < src.length;) {
    const f = frameExtent(src, at);
    if (f === null) return -1;
    if (f.size !== null && (said += f.size) > capacity) return -2;
    if (f.window > Math.max(ZSTD_WINDOW_MAX, capacity)) return -1;
    frames.push(src.subarray(at, f.end));
    at = f.end;
  }
  let written = 0;
  try {
    for (const frame of frames) {
      const stream = new Decompress((block) => {
        if (written + block.length > capacity) throw new TooLarge();
        put(block, written);
        written += block.length;
      });
      stream.push(frame, true);
    }
  } catch (e) {
    return e instanceof TooLarge ? -2 : -1;
  }
  return written;
}

export class Core {
  private constructor(private readonly x: Exports) {}

  static async load(wasm: ArrayBuffer | Uint8Array): Promise<Core> {
    let core: Core | undefined;
    const memory = () => new Uint8Array(core!.x.memory.buffer);
    const imports = {
      tarvo: {
        zstd_decompress(src: number, srcSize: number, dst: number, capacity: number): number {
          return unpackWithin(memory().subarray(src, src + srcSize), capacity, (block, at) => memory().set(block, dst + at));
        },
        refuse(text: number, length: number): never {
          throw new Refusal(new TextDecoder().decode(memory().subarray(text, text + length)));
        },
      },
      // The C library's calls to the system: the viewer opens no file, so
      // each fails; what it would write to stderr goes to the console.
      wasi_snapshot_preview1: new Proxy({}, {
        get(_target, name) {
          if (name === "fd_write") {
            return (_fd: number, iovs: number, count: number, written: number) => {
              const view = new DataView(core!.x.memory.buffer);
              let n = 0;
              let s = "";
              for (let i = 0; i < count; ++i) {
                const p = view.getUint32(iovs + 8 * i, true);
                const len = view.getUint32(iovs + 8 * i + 4, true);
                s += new TextDecoder().decode(memory().subarray(p, p + len));
                n += len;
              }
              view.setUint32(written, n, true);
              if (s.trim()) console.warn(s);
              return 0;
            };
          }
          if (name === "proc_exit") return (code: number) => { throw new Error(`the core stopped (exit ${code})`); };
          return () => 52; // ENOSYS
        },
      }),
    };
    const module = await WebAssembly.compile(wasm as BufferSource);
    const instance = await WebAssembly.instantiate(module, imports as unknown as WebAssembly.Imports);
    core = new Core(instance.exports as unknown as Exports);
    core.x._initialize();
    return core;
  }

  private text(): string {
    const p = this.x.text();
    return new TextDecoder().decode(new Uint8Array(this.x.memory.buffer, p, this.x.textLength()));
  }

  private cString(p: number): string {
    const bytes = new Uint8Array(this.x.memory.buffer);
    let end = p;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(p, end));
  }

  // Reads a record; throws with the reader's one line (naming `name`).
  open(bytes: Uint8Array, name: string): void {
    this.input(bytes, name);
    if (!this.x.open()) throw new Error(this.text());
  }

  // Reads a scenario file with the runner's own reader (its words when it
  // refuses one); state() then shows its moment.
  openScenario(bytes: Uint8Array, name: string): ScenarioInfo {
    this.input(bytes, name);
    if (!this.x.openScenario()) throw new Error(this.text());
    const info = JSON.parse(this.text()) as ScenarioInfo;
    // The reader took it, so it is JSON: whether it holds a saved moment's countdowns and answers.
    info.exact = "exact" in JSON.parse(new TextDecoder().decode(bytes));
    return info;
  }

  private input(bytes: Uint8Array, name: string): void {
    // Each buffer first: making one may grow the memory, which detaches older views.
    const input = this.x.inputBuffer(bytes.length);
    new Uint8Array(this.x.memory.buffer).set(bytes, input);
    const encoded = new TextEncoder().encode(name);
    const named = this.x.nameBuffer(encoded.length);
    new Uint8Array(this.x.memory.buffer).set(encoded, named);
  }

  // Checks on for at most `ticks` ticks.
  check(ticks: number): CheckState {
    const c = this.x.check(ticks);
    return c === 0 ? "going" : c === 1 ? "finished" : "diverged";
  }
  failure(): string { return this.text(); }
  checkedTick(): number { return this.x.checkedTick(); }
  lastTick(): number { return this.x.lastTick(); }
  seek(tick: number): void { this.x.seek(tick); }
  hash(): string { return this.cString(this.x.hash()); }
  // The moment on show as a scenario file's text.
  scenario(): string { return this.cString(this.x.scenario()); }

  info(): RecordInfo {
    this.x.describe();
    return JSON.parse(this.text()) as RecordInfo;
  }

  rules(): ViewerRules {
    this.x.rules();
    return JSON.parse(this.text()) as ViewerRules;
  }

  // Each team's drawings in force at the tick on show.
  drawings(): Drawings {
    this.x.drawings();
    return JSON.parse(this.text()) as Drawings;
  }

  // The ball's places every 10 ticks of the checked part: x0, y0, x1, y1 ...
  ballPath(): Int16Array {
    return new Int16Array(this.x.memory.buffer, this.x.ballPath(), this.x.ballPathLength());
  }

  // Every body's x, y, heading, vx, vy every 10 ticks of the checked part,
  // bodies -3..3 in turn: BODY_PATH_WORDS a sample.
  bodyPath(): Int16Array {
    return new Int16Array(this.x.memory.buffer, this.x.bodyPath(), this.x.bodyPathLength());
  }

  // The match over time (runner/match_log.h), the rows of tarvo-match --log --json.
  // Throws, with the core's words, for a log the page does not make.
  log(): LogRow[] {
    this.x.log();
    const rows = JSON.parse(this.text()) as LogRow[] | { error: string };
    if (!Array.isArray(rows)) throw new Error(rows.error);
    return rows;
  }

  state(): WorldState {
    const s = new Int32Array(this.x.memory.buffer, this.x.state(), STATE_WORDS);
    let k = 6;
    const bodies: BodyState[] = [];
    for (let i = 0; i < BODIES; ++i, k += 6)
      bodies.push({ x: s[k], y: s[k + 1], heading: s[k + 2], vx: s[k + 3], vy: s[k + 4], turnLeft: s[k + 5] });
    const view: ViewEntry[] = [];
    for (let i = 0; i < BODIES; ++i, k += 5)
      view.push({ heading: s[k], x: s[k + 1], y: s[k + 2], vx: s[k + 3], vy: s[k + 4] });
    const answers: Answer[] = [];
    for (let i = 0; i < 6; ++i, k += 3) answers.push({ action: s[k], speed: s[k + 1], turn: s[k + 2] });
    return {
      ticks: s[0], matchClock: s[1], scoreLeftGoal: s[2], scoreRightGoal: s[3], running: s[4] !== 0, lastCycle: s[5],
      bodies, view, answers,
    };
  }
}
