// The page's input: the buttons, the keys (the desktop replay viewer's),
// the overlay switches, the timeline bar (click, drag, tooltip), a robot
// clicked on the field, a record picked or dropped, and the address's #t=.
import type { Playback } from "./playback";
import { $ } from "./panels";

// What the controls drive.
export interface Controlled {
  playback(): Playback | null;   // null while no record is open
  open(bytes: Uint8Array, name: string): Promise<void>;
  redraw(): void;                // an overlay switch changed
  pick(px: number, py: number): void;  // a click on the field, canvas pixels
  tooltip(px: number): string | null;  // what the bar says at pixel px
  askForTime(): void;
  tickFromAddress(): number;
  addressChanged(): void;        // #t= (and the robot, the overlays) edited by hand
  saveMoment?(): void;           // the moment on show as a scenario file
  openRerun?(text: string, name: string): void;  // a re-run's report beside the record
}

export const SWITCHES = ["show-numbers", "show-headings", "show-trail", "show-robot-trails", "show-team1", "show-team2"];

export function wire(v: Controlled): void {
  const on = (f: (p: Playback) => void) => () => { const p = v.playback(); if (p) f(p); };
  const cycle = (p: Playback) => p.rules.cycle_ticks;
  const click = (id: string, f: () => void) => $(id).addEventListener("click", f);
  click("home", on((p) => { p.pause(); p.seek(0); }));
  click("end", on((p) => { p.pause(); p.seek(p.lastTick); }));
  click("play", on((p) => p.togglePlay()));
  click("back-tick", on((p) => p.stepBy(-1)));
  click("fwd-tick", on((p) => p.stepBy(1)));
  click("back-cycle", on((p) => p.stepBy(-cycle(p))));
  click("fwd-cycle", on((p) => p.stepBy(cycle(p))));
  click("prev-event", on((p) => p.jump(false, false)));
  click("next-event", on((p) => p.jump(true, false)));
  click("prev-goal", on((p) => p.jump(false, true)));
  click("next-goal", on((p) => p.jump(true, true)));
  click("slower", on((p) => p.slower()));
  click("faster", on((p) => p.faster()));
  for (const id of SWITCHES) $(id).addEventListener("change", () => v.redraw());

  $<HTMLInputElement>("picker").addEventListener("change", async (e) => {
    const file = (e.target as HTMLInputElement).files?.[0];
    if (file) await v.open(new Uint8Array(await file.arrayBuffer()), file.name);
  });
  const drop = $("drop");
  window.addEventListener("dragover", (e) => { e.preventDefault(); drop.hidden = false; });
  drop.addEventListener("dragleave", () => { drop.hidden = true; });
  window.addEventListener("drop", async (e) => {
    e.preventDefault();
    drop.hidden = true;
    const file = e.dataTransfer?.files?.[0];
    // A .json beside a record is a re-run's report; anything else is read as a record.
    if (file && /\.json$/i.test(file.name) && v.openRerun) v.openRerun(await file.text(), file.name);
    else if (file) await v.open(new Uint8Array(await file.arrayBuffer()), file.name);
  });
  $<HTMLInputElement>("rerun-picker").addEventListener("change", async (e) => {
    const file = (e.target as HTMLInputElement).files?.[0];
    if (file && v.openRerun) v.openRerun(await file.text(), file.name);
  });

  const bar = $<HTMLCanvasElement>("bar");
  const tickAt = (e: MouseEvent, p: Playback) => (e.offsetX / bar.width) * p.lastTick;
  let dragging = false;
  bar.addEventListener("mousedown", (e) => {
    const p = v.playback();
    if (!p) return;
    dragging = true;
    p.pause();
    p.seek(tickAt(e, p));
  });
  window.addEventListener("mouseup", () => { dragging = false; });
  bar.addEventListener("mousemove", (e) => {
    const p = v.playback();
    if (dragging && p) p.seek(tickAt(e, p));
    const tip = $("tooltip");
    const text = v.tooltip(e.offsetX);
    tip.hidden = text === null;
    if (text !== null) {
      tip.textContent = text;
      tip.style.left = `${Math.min(e.offsetX, bar.width - 200)}px`;
    }
  });
  bar.addEventListener("mouseleave", () => { $("tooltip").hidden = true; });

  $("overlay").addEventListener("click", (e) => v.pick(e.offsetX, e.offsetY));
  window.addEventListener("keydown", (e) => key(v, e));
  window.addEventListener("hashchange", () => v.addressChanged());
}

function toggle(v: Controlled, id: string): void {
  const box = $<HTMLInputElement>(id);
  box.checked = !box.checked;
  v.redraw();
}

function key(v: Controlled, e: KeyboardEvent): void {
  const p = v.playback();
  if (!p || e.ctrlKey || e.metaKey || e.altKey) return;
  // Typing into the log's filter is not a command.
  const target = e.target as HTMLElement | null;
  if (target && (target.tagName === "INPUT" && (target as HTMLInputElement).type === "text" || target.tagName === "SELECT")) return;
  const cycle = p.rules.cycle_ticks;
  const actions: Record<string, () => void> = {
    " ": () => p.togglePlay(),
    "+": () => p.faster(),
    "=": () => p.faster(),
    "-": () => p.slower(),
    "1": () => p.setSpeed(0),
    "0": () => p.fastest(),
    ".": () => p.stepBy(1),
    ",": () => p.stepBy(-1),
    ArrowRight: () => p.stepBy(cycle),
    ArrowLeft: () => p.stepBy(-cycle),
    PageUp: () => p.jump(false, false),
    PageDown: () => p.jump(true, false),
    g: () => p.jump(true, true),
    G: () => p.jump(false, true),
    t: () => v.askForTime(),
    l: () => { $("events").hidden = !$("events").hidden; },
    Home: () => { p.pause(); p.seek(0); },
    End: () => { p.pause(); p.seek(p.lastTick); },
    n: () => toggle(v, "show-numbers"),
    h: () => toggle(v, "show-headings"),
    b: () => toggle(v, "show-trail"),
    r: () => toggle(v, "show-robot-trails"),
    d: () => toggle(v, "show-team1"),
    D: () => toggle(v, "show-team2"),
    m: () => v.saveMoment?.(),  // the moment on show, as a scenario file
  };
  const action = actions[e.key];
  if (!action) return;
  e.preventDefault();
  action();
}
