// The playback model: which tick is on show, whether it plays and how fast,
// and how far the core has checked the record. Every move goes through
// seek(), which never lands past the checked part: a jump beyond it first
// checks on (the check runs ahead of the view), and a record that diverged
// or was refused is shown only as far as it was proven.
import { Refusal, type CheckState, type MatchEvent, type ViewerRules } from "./core";
import type { Checking } from "./texts";

// Ticks checked between two turns of the page.
export const CHECK_SLICE = 50000;
// The longest stretch one animation frame may owe: a hidden tab does not owe minutes.
const LONGEST_FRAME_MS = 250;

// What the model needs of the core.
export interface CheckingCore {
  check(ticks: number): CheckState;
  failure(): string;
  checkedTick(): number;
  seek(tick: number): void;
}

export class Playback {
  tick = 0;
  playing = false;
  speedLog2 = 0;
  checking: Checking = "going";
  failure = "";
  private owed = 0; // ticks due but not yet played
  // Told after the tick on show moved, after playing or the speed changed,
  // and when the core refused to go on (the line to show).
  onMoved: () => void = () => {};
  onPlayState: () => void = () => {};
  onRefused: (text: string) => void = () => {};

  constructor(private readonly core: CheckingCore, readonly rules: ViewerRules, readonly name: string,
    readonly lastTick: number, private readonly events: () => MatchEvent[]) {}

  get speed(): number { return 2 ** this.speedLog2; }

  // The last tick that may be shown now.
  reachable(): number {
    return this.checking === "finished" ? this.lastTick : Math.min(this.lastTick, this.core.checkedTick());
  }

  // One slice of the check; false once it stopped (finished, diverged, refused).
  checkSlice(ticks = CHECK_SLICE): boolean {
    if (this.checking !== "going") return false;
    try {
      this.noteCheck(this.core.check(ticks));
    } catch (e) {
      this.refuse(e);
      return false;
    }
    return this.checking === "going";
  }

  seek(tick: number): void {
    if (this.checking === "refused") return;
    let target = Math.max(0, Math.min(Math.round(tick), this.lastTick));
    try {
      while (target > this.core.checkedTick() && this.checking === "going") this.noteCheck(this.core.check(CHECK_SLICE));
      target = Math.min(target, this.reachable());
      this.core.seek(target);
    } catch (e) {
      this.refuse(e);
      return;
    }
    this.tick = target;
    this.onMoved();
  }

  play(): void {
    if (this.checking === "refused" || this.playing) return;
    // Play at the end starts the record again.
    if (this.tick >= this.lastTick) this.seek(0);
    this.playing = true;
    this.owed = 0;
    this.onPlayState();
  }

  pause(): void {
    if (!this.playing) return;
    this.playing = false;
    this.onPlayState();
  }

  togglePlay(): void {
    if (this.playing) this.pause();
    else this.play();
  }

  // Plays what `elapsedMs` of wall time owes at the speed chosen; false once
  // play stopped (paused, or the end reached).
  advance(elapsedMs: number): boolean {
    if (!this.playing) return false;
    this.owed += (Math.min(Math.max(0, elapsedMs), LONGEST_FRAME_MS) / 1000) * this.rules.ticks_per_second * this.speed;
    const n = Math.floor(this.owed);
    this.owed -= n;
    if (n > 0) this.seek(this.tick + n);
    if (this.tick >= this.lastTick || this.checking === "refused" || (this.tick >= this.reachable() && this.checking !== "going")) {
      this.pause();
      return false;
    }
    return true;
  }

  setSpeed(log2: number): void {
    this.speedLog2 = Math.max(this.rules.slowest_speed_log2, Math.min(this.rules.fastest_speed_log2, Math.round(log2)));
    this.onPlayState();
  }
  faster(): void { this.setSpeed(this.speedLog2 + 1); }
  slower(): void { this.setSpeed(this.speedLog2 - 1); }
  fastest(): void { this.setSpeed(this.rules.fastest_speed_log2); }

  // Pauses, then moves by `ticks` (negative: back).
  stepBy(ticks: number): void {
    this.pause();
    this.seek(this.tick + ticks);
  }

  // Where a jump may land: the lead before each goal (and foul), not before 0, in order.
  landings(goalsOnly: boolean): number[] {
    const at = this.events()
      .filter((e) => !goalsOnly || e.kind === "goal")
      .map((e) => Math.max(0, e.tick - this.rules.event_lead_ticks));
    return [...new Set(at)].sort((a, b) => a - b);
  }

  // To the next or previous landing from the tick on show; nothing if none.
  jump(forward: boolean, goalsOnly: boolean): void {
    const at = this.landings(goalsOnly);
    const to = forward ? at.find((t) => t > this.tick) : [...at].reverse().find((t) => t < this.tick);
    if (to === undefined) return;
    this.pause();
    this.seek(to);
  }

  // The lead before the event of `tick` (a click in the event list).
  jumpBefore(tick: number): void {
    this.pause();
    this.seek(Math.max(0, tick - this.rules.event_lead_ticks));
  }

  private noteCheck(state: CheckState): void {
    this.checking = state;
    if (state === "diverged") this.failure = this.core.failure();
  }

  private refuse(e: unknown): void {
    this.pause();
    this.checking = "refused";
    this.failure = e instanceof Refusal ? `${this.name}: ${e.message}` :
      `${this.name}: the core stopped: ${(e as Error).message}`;
    this.onRefused(this.failure);
  }
}
