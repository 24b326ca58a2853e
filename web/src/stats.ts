// The match's statistics as the runner works them out (runner/match_stats.h,
// compiled into this page's WebAssembly), drawn: a possession bar and the
// time shares, each team's figures as bars from the middle, and heat maps
// of each team's robots and of the ball. docs/statistics.md defines them.
import { teamColor } from "./palette";

export interface TeamStats {
  team: number; possession: number; possession_ticks: number; touches: number; contacts: number; kicks: number;
  contests: number; passes: number; passes_completed: number; interceptions: number; recoveries: number;
  shots: number; shots_on_target: number; shots_saved: number; shots_blocked: number; shots_off_target: number;
  clearances: number; goals: number; own_goals: number; own_goals_last_touch: number; fouls: number;
}
export interface RobotStats {
  team: number; robot: number; distance: number; own_third_ticks: number; middle_third_ticks: number;
  attacking_third_ticks: number; heat: number[][];
}
export interface MatchEvent { tick: number; kind: string; team: number; robot: number; outcome: string | null }
export interface MatchStats {
  ticks: number; teams: TeamStats[]; robots: RobotStats[];
  time_shares: { team1: number; team2: number; loose: number; contested: number };
  loose_ticks: number; contested_ticks: number;
  ball: { left_third_ticks: number; middle_third_ticks: number; right_third_ticks: number; heat: number[][] };
  events: MatchEvent[];
}

// A robot's figures up to a tick, for the inspector: its gains of the
// ball, kicks (passes, shots, clearances), passes and shots from the play
// events, and the distance it travelled from its places every 10 ticks,
// the jumps of restarts left out.
export interface RobotCounts { touches: number; kicks: number; passes: number; shots: number; distance: number }

export function robotCounts(stats: MatchStats, team: number, robot: number, tick: number,
  path: Int16Array, pathWords: number, pathEvery: number, restarts: number[]): RobotCounts {
  const c: RobotCounts = { touches: 0, kicks: 0, passes: 0, shots: 0, distance: 0 };
  for (const e of stats.events) {
    if (e.tick > tick) break;
    if (e.team !== team || e.robot !== robot) continue;
    if (e.kind === "touch") ++c.touches;
    if (e.kind === "pass") ++c.passes;
    if (e.kind === "shot") ++c.shots;
    if (e.kind === "pass" || e.kind === "shot" || e.kind === "clearance") ++c.kicks;
  }
  const o = ((team === 1 ? robot : -robot) + 3) * 5;
  const last = Math.min(Math.floor(tick / pathEvery), Math.floor(path.length / pathWords) - 1);
  let r = 0;
  for (let k = 1; k <= last; ++k) {
    // A restart between two samples moved the robot to its place: no travel.
    while (r < restarts.length && restarts[r] <= (k - 1) * pathEvery) ++r;
    if (r < restarts.length && restarts[r] <= k * pathEvery) continue;
    const a = (k - 1) * pathWords + o, b = k * pathWords + o;
    c.distance += Math.hypot(path[b] - path[a], path[b + 1] - path[a + 1]);
  }
  return c;
}

const FIGURES: [keyof TeamStats, string][] = [
  ["touches", "touches"], ["contests", "contests"], ["passes", "passes"], ["passes_completed", "passes completed"],
  ["interceptions", "interceptions"], ["recoveries", "recoveries"], ["shots", "shots"],
  ["shots_on_target", "shots on target"], ["shots_saved", "shots saved"], ["shots_blocked", "shots blocked"],
  ["shots_off_target", "shots off target"], ["clearances", "clearances"], ["goals", "goals"],
  ["own_goals", "own goals"], ["own_goals_last_touch", "own goals, last touch"], ["fouls", "fouls"],
];

const team1 = teamColor(1);
const team2 = teamColor(2);

export function drawStats(box: HTMLElement, stats: MatchStats | null, names: [string, string]): void {
  box.replaceChildren();
  if (!stats) {
    box.textContent = "once the whole record is checked";
    return;
  }
  const width = 340;
  const rows = FIGURES.length + 2;
  const bars = document.createElement("canvas");
  bars.id = "stats-bars";
  bars.width = width;
  bars.height = 22 * rows + 8;
  const g = bars.getContext("2d")!;
  g.font = '12px "Liberation Sans", Arial, sans-serif';
  g.textBaseline = "middle";
  const [a, b] = stats.teams;
  // Possession: team 2 on the left, as on the field.
  const share2 = b.possession, share1 = a.possession;
  g.fillStyle = team2;
  g.fillRect(0, 4, width * share2, 16);
  g.fillStyle = team1;
  g.fillRect(width * share2, 4, width * share1, 16);
  g.fillStyle = "#000";
  g.textAlign = "left";
  g.fillText(`${(100 * share2).toFixed(1)} %`, 4, 12);
  g.textAlign = "right";
  g.fillText(`${(100 * share1).toFixed(1)} %`, width - 4, 12);
  g.textAlign = "center";
  g.fillText("possession", width / 2, 12);
  // Time shares of the whole match: team 2, nobody, team 1 (contested ticks lie within them).
  const shares = stats.time_shares;
  g.fillStyle = team2;
  g.fillRect(0, 26, width * shares.team2, 16);
  g.fillStyle = "#555";
  g.fillRect(width * shares.team2, 26, width * shares.loose, 16);
  g.fillStyle = team1;
  g.fillRect(width * (shares.team2 + shares.loose), 26, width * shares.team1, 16);
  g.fillStyle = "#000";
  g.textAlign = "center";
  g.fillText(`time: ${(100 * shares.loose).toFixed(1)} % nobody's, ${(100 * shares.contested).toFixed(1)} % contested`, width / 2, 34);
  FIGURES.forEach(([key, label], k) => {
    const y = 48 + 22 * k;
    const v2 = b[key] as number, v1 = a[key] as number;
    const most = Math.max(1, v1, v2);
    const half = width / 2 - 50;
    g.fillStyle = team2;
    g.fillRect(width / 2 - 50 - (half * v2) / most, y, (half * v2) / most, 16);
    g.fillStyle = team1;
    g.fillRect(width / 2 + 50, y, (half * v1) / most, 16);
    g.fillStyle = "#e6ece6";
    g.textAlign = "center";
    g.fillText(label, width / 2, y + 8);
    g.textAlign = "right";
    g.fillText(String(v2), width / 2 - 54, y + 8);
    g.textAlign = "left";
    g.fillText(String(v1), width / 2 + 54, y + 8);
  });
  const legend = document.createElement("div");
  legend.innerHTML = `<span style="color:${team2}">${escape(names[1])}</span> &middot; <span style="color:${team1}">${escape(names[0])}</span>`;
  box.append(legend, bars);
  for (const team of [2, 1]) {
    const heat = new Array(9).fill(0).map(() => new Array(13).fill(0));
    for (const r of stats.robots.filter((r) => r.team === team))
      r.heat.forEach((row, y) => row.forEach((v, x) => { heat[y][x] += v; }));
    const caption = document.createElement("div");
    const distance = stats.robots.filter((r) => r.team === team).map((r) => `${r.robot}: ${Math.round(r.distance)}`).join(", ");
    caption.innerHTML = `<span style="color:${team === 1 ? team1 : team2}">heat map, team ${team} (${escape(names[team - 1])})</span><br>distance driven by robot ${distance}`;
    box.append(caption, heatCanvas(heat, String(team)));
  }
  const ball = stats.ball;
  const third = (n: number) => `${((100 * n) / Math.max(1, stats.ticks)).toFixed(0)} %`;
  const caption = document.createElement("div");
  caption.textContent = `heat map, ball: thirds left ${third(ball.left_third_ticks)}, middle ${third(ball.middle_third_ticks)}, right ${third(ball.right_third_ticks)}`;
  box.append(caption, heatCanvas(ball.heat, "ball"));
}

function heatCanvas(heat: number[][], which: string): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.className = "heat";
  canvas.dataset.team = which;
  canvas.width = 13 * 20;
  canvas.height = 9 * 20;
  const h = canvas.getContext("2d")!;
  const most = Math.max(1, ...heat.flat());
  for (let y = 0; y < 9; ++y)
    for (let x = 0; x < 13; ++x) {
      const t = heat[y][x] / most;
      h.fillStyle = `rgb(${Math.round(255 * Math.min(1, 2 * t))}, ${Math.round(255 * Math.max(0, 2 * t - 1))}, ${Math.round(60 * (1 - t))})`;
      h.fillRect(x * 20, y * 20, 20, 20);
    }
  h.strokeStyle = "rgba(255,255,255,0.6)";
  h.strokeRect(0.5, 0.5, canvas.width - 1, canvas.height - 1);
  h.beginPath();
  h.moveTo(130, 0);
  h.lineTo(130, 180);
  h.stroke();
  return canvas;
}

function escape(s: string): string {
  return s.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);
}
