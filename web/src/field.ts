// The field as the desktop's field view draws it: 1700 x 1100 logical
// units (the 1300 x 900 field with 200 units of margin left and right and
// 100 above and below) at one scale for both axes, a green surface with
// white lines, and the bodies drawn by exclusive-or with what lies beneath
// (a red robot on the green field shows as RGB 255, 128, 0; its outline as
// the inverse of the field). The canvas's own compositing has no bitwise
// exclusive-or, so bodies are put into the pixels here.
import type { BodyState } from "./core";
import { BALL_COLOR, TEAM1_COLOR, TEAM2_COLOR } from "./palette";

export const LOGICAL_WIDTH = 1700;
export const LOGICAL_HEIGHT = 1100;
const ORIGIN_X = -200;
const ORIGIN_Y = -100;

const WHITE = 0xffffff;
const BACKGROUND = "rgb(0, 128, 0)"; // the window's clGreen

// Logical field units to canvas pixels and back.
export class Mapping {
  constructor(public readonly scale: number) {}
  toPixelX(x: number): number { return (x - ORIGIN_X) * this.scale; }
  toPixelY(y: number): number { return (y - ORIGIN_Y) * this.scale; }
  toFieldX(px: number): number { return px / this.scale + ORIGIN_X; }
  toFieldY(py: number): number { return py / this.scale + ORIGIN_Y; }
}

// The four corners of a robot square as the field view computes them:
// r = sqrt(2) size, corner k at heading + 45 + 90 k degrees, truncated.
export function robotOutline(x: number, y: number, heading: number, size: number): [number, number][] {
  const r = Math.SQRT2 * size;
  const corners: [number, number][] = [];
  for (let k = 0; k < 4; ++k) {
    const a = ((heading + 45 + 90 * k) << 16) >> 16; // 16-bit signed, as the view forms it
    const theta = a * 0.017453292519943295;
    corners.push([Math.trunc(r * Math.cos(theta) + x), Math.trunc(r * Math.sin(theta) + y)]);
  }
  return corners;
}

// Draws the field picture (everything but the bodies) on a 2D context.
function drawFieldPicture(g: CanvasRenderingContext2D, m: Mapping, width: number, height: number): void {
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.fillStyle = BACKGROUND;
  g.fillRect(0, 0, width, height);
  g.setTransform(m.scale, 0, 0, m.scale, -ORIGIN_X * m.scale, -ORIGIN_Y * m.scale);
  g.strokeStyle = "#ffffff";
  g.lineCap = "butt";
  const line = (w: number, points: number[]) => {
    g.lineWidth = w;
    g.beginPath();
    g.moveTo(points[0], points[1]);
    for (let i = 2; i < points.length; i += 2) g.lineTo(points[i], points[i + 1]);
    g.stroke();
  };
  g.lineWidth = 6;
  g.strokeRect(0, 0, 1300, 900);
  line(6, [650, 0, 650, 900]);
  line(6, [0, 200, 150, 200, 150, 700, 0, 700]);
  line(6, [1300, 200, 1150, 200, 1150, 700, 1300, 700]);
  line(5, [0, 70, 70, 0]);
  line(5, [1300, 70, 1230, 0]);
  line(5, [0, 830, 70, 900]);
  line(5, [1300, 830, 1230, 900]);
  for (let x = 150; x <= 1150; x += 100) line(3, [x, 0, x, 900]);
  for (let y = 100; y <= 800; y += 100) line(3, [0, y, 1300, y]);
  g.fillStyle = BACKGROUND;
  g.lineWidth = 3;
  g.fillRect(-100, 300, 100, 300);
  g.strokeRect(-100, 300, 100, 300);
  g.fillRect(1300, 300, 100, 300);
  g.strokeRect(1300, 300, 100, 300);
  g.setTransform(1, 0, 0, 1, 0, 0);
}

// Where a pixel centre lies against a body: < -1.5 inside, |d| < 1.5 on
// the 3-unit outline, else outside (d in logical units).
type Distance = (fx: number, fy: number) => number;

function squareDistance(corners: [number, number][]): Distance {
  // Signed distance to a convex polygon, negative inside.
  const edges = corners.map((p, i) => {
    const q = corners[(i + 1) % 4];
    const ex = q[0] - p[0], ey = q[1] - p[1];
    const len = Math.hypot(ex, ey) || 1;
    return { px: p[0], py: p[1], nx: ey / len, ny: -ex / len };
  });
  // Outward normals point away from the centre whichever way the corners run.
  const cx = (corners[0][0] + corners[2][0]) / 2, cy = (corners[0][1] + corners[2][1]) / 2;
  for (const e of edges) {
    if ((cx - e.px) * e.nx + (cy - e.py) * e.ny > 0) { e.nx = -e.nx; e.ny = -e.ny; }
  }
  return (fx, fy) => {
    let d = -Infinity;
    for (const e of edges) d = Math.max(d, (fx - e.px) * e.nx + (fy - e.py) * e.ny);
    return d;
  };
}

export class FieldPainter {
  readonly mapping: Mapping;
  private readonly g: CanvasRenderingContext2D;
  private readonly background: Uint32Array;
  private readonly frame: ImageData;
  private readonly pixels: Uint32Array;
  // The pixel boxes the bodies covered in the last frame, put back first.
  private dirty: [number, number, number, number][] = [];

  constructor(private readonly canvas: HTMLCanvasElement) {
    this.mapping = new Mapping(canvas.width / LOGICAL_WIDTH);
    this.g = canvas.getContext("2d", { willReadFrequently: true })!;
    drawFieldPicture(this.g, this.mapping, canvas.width, canvas.height);
    this.frame = this.g.getImageData(0, 0, canvas.width, canvas.height);
    this.pixels = new Uint32Array(this.frame.data.buffer);
    this.background = this.pixels.slice();
  }

  // Draws the bodies (index i + 3 for body i, team 2's robots first) in
  // the field view's order: robots 1, 2, 3, -3, -2, -1, then the ball.
  draw(bodies: BodyState[]): void {
    const w = this.canvas.width, h = this.canvas.height;
    for (const [x0, y0, x1, y1] of this.dirty)
      for (let y = y0; y < y1; ++y) this.pixels.set(this.background.subarray(y * w + x0, y * w + x1), y * w + x0);
    const boxes: [number, number, number, number][] = [];
    for (const i of [1, 2, 3, -3, -2, -1, 0]) {
      const b = bodies[i + 3];
      const size = i === 0 ? 21 : 37;
      const color = i === 0 ? BALL_COLOR : i > 0 ? TEAM1_COLOR : TEAM2_COLOR;
      const distance: Distance = i === 0
        ? (fx, fy) => Math.hypot(fx - b.x, fy - b.y) - size
        : squareDistance(robotOutline(b.x, b.y, b.heading, size));
      const reach = (i === 0 ? size : Math.SQRT2 * size) + 3;
      const m = this.mapping;
      const x0 = Math.max(0, Math.floor(m.toPixelX(b.x - reach)));
      const x1 = Math.min(w, Math.ceil(m.toPixelX(b.x + reach)));
      const y0 = Math.max(0, Math.floor(m.toPixelY(b.y - reach)));
      const y1 = Math.min(h, Math.ceil(m.toPixelY(b.y + reach)));
      if (x0 >= x1 || y0 >= y1) continue;
      boxes.push([x0, y0, x1, y1]);
      for (let py = y0; py < y1; ++py) {
        const fy = m.toFieldY(py + 0.5);
        for (let px = x0; px < x1; ++px) {
          const d = distance(m.toFieldX(px + 0.5), fy);
          if (d < -1.5) this.pixels[py * w + px] ^= color;
          else if (d < 1.5) this.pixels[py * w + px] ^= WHITE;
        }
      }
    }
    const all = this.dirty.concat(boxes);
    this.dirty = boxes;
    for (const [x0, y0, x1, y1] of all) this.g.putImageData(this.frame, 0, 0, x0, y0, x1 - x0, y1 - y0);
  }
}
