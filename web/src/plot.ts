// The plot under the field: a value over the match (the ball's speed, each
// robot's distance to the ball, its speed, its heading error to the ball,
// possession, or a module's named values), a cursor at the tick on show,
// and a click that seeks. The series come from the places the core keeps
// every 10 ticks (WebReplay::bodyPath) and from the record's values.
import { BODY_PATH_WORDS, PATH_EVERY, type DrawingSummary } from "./core";
import { possessionAt } from "./log";
import { teamColor } from "./palette";

export type PlotKind = "ball-speed" | "distance" | "speed" | "heading-error" | "possession" | "values";
export const PLOT_KINDS: [PlotKind, string][] = [
  ["ball-speed", "ball's speed"], ["distance", "each robot's distance to the ball"], ["speed", "each robot's speed"],
  ["heading-error", "each robot's heading error to the ball"], ["possession", "possession"],
  ["values", "the modules' values"],
];

export interface Series { label: string; color: string; dash: number[]; points: [number, number][] }

const ROBOTS = [1, 2, 3, -1, -2, -3];
const DASHES = [[], [6, 3], [2, 3]];

// Body i's x, y, heading, vx, vy in sample k.
function body(path: Int16Array, k: number, i: number): [number, number, number, number, number] {
  const o = k * BODY_PATH_WORDS + (i + 3) * 5;
  return [path[o], path[o + 1], path[o + 2], path[o + 3], path[o + 4]];
}

// The turn (-180..180 degrees, clockwise on screen) from robot i's heading
// to the direction of the ball.
export function headingError(path: Int16Array, k: number, i: number): number {
  const [x, y, heading] = body(path, k, i);
  const [bx, by] = body(path, k, 0);
  if (bx === x && by === y) return 0;
  const aim = (Math.atan2(by - y, bx - x) * 180) / Math.PI;
  return ((((aim - heading) % 360) + 540) % 360) - 180;
}

function robotLabel(i: number): string {
  return `${i > 0 ? 1 : 2}.${Math.abs(i)}`;
}

// The series of one kind, a point every 10 ticks of the checked part.
export function plotSeries(kind: PlotKind, path: Int16Array, possession: [number, number][],
  drawings: DrawingSummary): Series[] {
  const samples = Math.floor(path.length / BODY_PATH_WORDS);
  const each = (f: (k: number) => number): [number, number][] => {
    const points: [number, number][] = [];
    for (let k = 0; k < samples; ++k) points.push([k * PATH_EVERY, f(k)]);
    return points;
  };
  const robots = (f: (k: number, i: number) => number): Series[] => ROBOTS.map((i) => ({
    label: robotLabel(i), color: teamColor(i > 0 ? 1 : 2), dash: DASHES[Math.abs(i) - 1], points: each((k) => f(k, i)),
  }));
  switch (kind) {
    case "ball-speed":
      return [{ label: "ball", color: "#fff", dash: [], points: each((k) => Math.hypot(body(path, k, 0)[3], body(path, k, 0)[4])) }];
    case "distance":
      return robots((k, i) => {
        const [x, y] = body(path, k, i), [bx, by] = body(path, k, 0);
        return Math.hypot(bx - x, by - y);
      });
    case "speed":
      return robots((k, i) => Math.hypot(body(path, k, i)[3], body(path, k, i)[4]));
    case "heading-error":
      return robots((k, i) => headingError(path, k, i));
    case "possession":
      // 1: team 1, -1: team 2, 0: nobody.
      return [{ label: "possession", color: "#ddd", dash: [],
        points: each((k) => [0, 1, -1][possessionAt(possession, k * PATH_EVERY)]) }];
    case "values":
      return drawings.values.map((v, n) => ({
        label: `${v.team}: ${v.name}`, color: teamColor(v.team), dash: DASHES[n % 3], points: v.points,
      }));
  }
}

// A plot spans ticks `from` to `to` (the whole match, or a window around
// the tick on show) and values `low` to `high`.
export interface PlotFrame { width: number; height: number; from: number; to: number; low: number; high: number }

// The range a plot spans: its series' lowest and highest values over the
// match (0 in it), so that a window moving along keeps its scale.
export function plotFrame(series: Series[], width: number, height: number, from: number, to: number): PlotFrame {
  let low = 0, high = 0;
  for (const s of series) for (const [, v] of s.points) { low = Math.min(low, v); high = Math.max(high, v); }
  if (high === low) high = low + 1;
  return { width, height, from, to: Math.max(from + 1, to), low, high };
}

export function xOfTick(f: PlotFrame, tick: number): number {
  return (f.width * (tick - f.from)) / (f.to - f.from);
}
export function yOfValue(f: PlotFrame, v: number): number {
  return f.height - 14 - ((f.height - 18) * (v - f.low)) / (f.high - f.low);
}
export function tickOfX(f: PlotFrame, x: number): number {
  return Math.max(f.from, Math.min(f.to, Math.round(f.from + (x / f.width) * (f.to - f.from))));
}

// The series drawn once, kept until they change: a frame then only copies
// them and draws the cursor (a 600 s match has 120,000 points a series).
const drawn = new WeakMap<Series[], { key: string; image: HTMLCanvasElement; frame: PlotFrame }>();

// Draws the series, the zero line, their labels and the cursor at `tick`:
// over the whole match, or with `span` over that many ticks around `tick`.
export function drawPlot(canvas: HTMLCanvasElement, series: Series[], lastTick: number, tick: number,
  span = 0): PlotFrame {
  let f: PlotFrame;
  const g = canvas.getContext("2d")!;
  if (span > 0) {
    const from = Math.max(0, Math.min(tick - span / 2, lastTick - span));
    f = drawSeries(canvas, series, from, from + span);
  } else {
    const key = `${canvas.width}x${canvas.height}/${lastTick}`;
    let kept = drawn.get(series);
    if (!kept || kept.key !== key) {
      const image = document.createElement("canvas");
      image.width = canvas.width;
      image.height = canvas.height;
      kept = { key, image, frame: drawSeries(image, series, 0, Math.max(1, lastTick)) };
      drawn.set(series, kept);
    }
    g.drawImage(kept.image, 0, 0);
    f = kept.frame;
  }
  g.strokeStyle = "#fff";
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(Math.round(xOfTick(f, tick)) + 0.5, 0);
  g.lineTo(Math.round(xOfTick(f, tick)) + 0.5, f.height);
  g.stroke();
  return f;
}

function drawSeries(canvas: HTMLCanvasElement, series: Series[], from: number, to: number): PlotFrame {
  const g = canvas.getContext("2d")!;
  const f = plotFrame(series, canvas.width, canvas.height, from, to);
  g.fillStyle = "#222";
  g.fillRect(0, 0, f.width, f.height);
  g.strokeStyle = "#555";
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(0, yOfValue(f, 0));
  g.lineTo(f.width, yOfValue(f, 0));
  g.stroke();
  for (const s of series) {
    g.strokeStyle = s.color;
    g.setLineDash(s.dash);
    g.lineWidth = 1.5;
    g.beginPath();
    // One point a pixel column at most: the highest and lowest of it.
    let column = -1;
    for (const [t, v] of s.points) {
      if (t < f.from || t > f.to) continue;
      const x = xOfTick(f, t), y = yOfValue(f, v);
      if (Math.floor(x) === column) { g.lineTo(x, y); continue; }
      if (column < 0) g.moveTo(x, y);
      else g.lineTo(x, y);
      column = Math.floor(x);
    }
    g.stroke();
  }
  g.setLineDash([]);
  g.font = "11px \"Liberation Sans\", Arial, sans-serif";
  g.textBaseline = "bottom";
  let x = 4;
  for (const s of series) {
    g.fillStyle = s.color;
    g.fillText(s.label, x, f.height - 1);
    x += g.measureText(s.label).width + 10;
  }
  g.fillStyle = "#aaa";
  g.textBaseline = "top";
  g.fillText(`${+f.high.toFixed(1)}`, 2, 1);
  g.fillText(`${+f.low.toFixed(1)}`, 2, f.height - 26);
  return f;
}
