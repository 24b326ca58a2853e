// What lies over the field, on its own canvas: the modules' drawings, the
// ball's trail, the heading marks, the robots' numbers and the chosen
// robot's frame. Cleared and drawn whole for every frame shown.
import { SHAPE_CIRCLE, SHAPE_DOT, SHAPE_LABEL, SHAPE_LINE, type DrawingFrame, type Drawings, type WorldState } from "./core";
import type { Mapping } from "./field";

const DOT_RADIUS = 4; // pixels, as the desktop's overlay draws a module's dot
const DRAWN_PEN = 2;  // pixels
// The ball's trail: the last 2 s of match time.
export const TRAIL_TICKS = 4000;
// A heading mark's length from the robot's centre, field units.
export const HEADING_MARK = 52;

export interface OverlayChoice {
  numbers: boolean;
  headings: boolean;
  trail: boolean;
  teams: [boolean, boolean];  // whose drawings show
  hiddenLayers: Set<string>;  // drawing layers switched off, as "TEAM:NAME"
  robotTrails: boolean;       // each robot's trail over the last seconds
  selected: number;           // the chosen robot (body index), 0 none
}

// `trail`: the ball's places to join, field units, oldest first (the
// ball's place now last); `robotTrails` each robot's the same way (body
// index i at i + 3), worked out from the places kept, so a seek keeps them.
export function drawOverlay(canvas: HTMLCanvasElement, m: Mapping, s: WorldState, drawn: Drawings | null,
  choice: OverlayChoice, trail: [number, number][], robotTrails: [number, number][][] = []): void {
  const g = canvas.getContext("2d")!;
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (choice.robotTrails) {
    g.lineWidth = 2;
    robotTrails.forEach((points, k) => {
      if (k === 3 || points.length < 2) return;
      g.strokeStyle = k > 3 ? "rgba(255, 140, 40, 0.6)" : "rgba(120, 200, 255, 0.6)";
      g.beginPath();
      points.forEach(([x, y], n) => {
        if (n === 0) g.moveTo(m.toPixelX(x), m.toPixelY(y));
        else g.lineTo(m.toPixelX(x), m.toPixelY(y));
      });
      g.stroke();
    });
  }
  for (const team of [1, 2]) {
    const frame = team === 1 ? drawn?.team1 : drawn?.team2;
    if (frame && choice.teams[team - 1]) drawFrame(g, m, frame, choice.hiddenLayers, team);
  }
  if (choice.trail && trail.length > 1) {
    g.strokeStyle = "rgba(255, 200, 80, 0.7)";
    g.lineWidth = 2;
    g.beginPath();
    trail.forEach(([x, y], k) => {
      if (k === 0) g.moveTo(m.toPixelX(x), m.toPixelY(y));
      else g.lineTo(m.toPixelX(x), m.toPixelY(y));
    });
    g.stroke();
  }
  g.font = `bold ${Math.max(10, Math.round(34 * m.scale))}px "Liberation Sans", Arial, sans-serif`;
  g.textAlign = "center";
  g.textBaseline = "middle";
  for (const i of [-3, -2, -1, 1, 2, 3]) {
    const b = s.bodies[i + 3];
    const x = m.toPixelX(b.x), y = m.toPixelY(b.y);
    if (choice.headings) {
      // Headings turn as the field's y runs: down the screen.
      const a = (b.heading * Math.PI) / 180;
      g.strokeStyle = "#000";
      g.lineWidth = Math.max(2, 5 * m.scale);
      g.beginPath();
      g.moveTo(x, y);
      g.lineTo(x + Math.cos(a) * HEADING_MARK * m.scale, y + Math.sin(a) * HEADING_MARK * m.scale);
      g.stroke();
    }
    if (choice.numbers) {
      g.lineWidth = 3;
      g.strokeStyle = "#000";
      g.strokeText(String(Math.abs(i)), x, y);
      g.fillStyle = "#fff";
      g.fillText(String(Math.abs(i)), x, y);
    }
    if (i === choice.selected) {
      g.strokeStyle = "#fff";
      g.lineWidth = 2;
      g.setLineDash([4, 3]);
      g.strokeRect(x - 48 * m.scale, y - 48 * m.scale, 96 * m.scale, 96 * m.scale);
      g.setLineDash([]);
    }
  }
}

// One team's drawings, in the order its module drew them, as the desktop's
// overlay paints them: 2-pixel lines and rings, filled dots, labels from
// their left end; circles scale with the field, dots and pens do not.
function drawFrame(g: CanvasRenderingContext2D, m: Mapping, f: DrawingFrame, hidden: Set<string>, team: number): void {
  g.lineWidth = DRAWN_PEN;
  g.lineCap = "round";
  g.font = `${Math.max(9, Math.round(28 * m.scale))}px "Liberation Sans", Arial, sans-serif`;
  g.textAlign = "left";
  g.textBaseline = "alphabetic";
  for (const [kind, layer, rgb, x, y, x2, y2, radius, label] of f.shapes) {
    if (hidden.has(`${team}:${f.layers[layer]}`)) continue;
    const colour = `#${rgb.toString(16).padStart(6, "0")}`;
    g.strokeStyle = colour;
    g.fillStyle = colour;
    const px = m.toPixelX(x), py = m.toPixelY(y);
    g.beginPath();
    if (kind === SHAPE_DOT) {
      g.arc(px, py, DOT_RADIUS, 0, 2 * Math.PI);
      g.fill();
      g.stroke();
    } else if (kind === SHAPE_LINE) {
      g.moveTo(px, py);
      g.lineTo(m.toPixelX(x2), m.toPixelY(y2));
      g.stroke();
    } else if (kind === SHAPE_CIRCLE) {
      g.arc(px, py, Math.max(1, Math.round(radius * m.scale)), 0, 2 * Math.PI);
      g.stroke();
    } else if (kind === SHAPE_LABEL && label < f.labels.length) {
      g.fillText(f.labels[label], px, py);
    }
  }
}
