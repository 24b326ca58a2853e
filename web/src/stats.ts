// The match's statistics as the runner works them out (runner/match_stats.h),
// drawn: a possession bar, each team's figures as bars from the middle, and
// a heat map per team (where its robots spent the running ticks).
import { teamColor } from "./palette";

export interface TeamStats {
  team: number; possession: number; touches: number; kicks: number; shots: number; shots_on_target: number;
  passes: number; interceptions: number; goals: number; own_goals: number; fouls: number;
}
export interface RobotStats {
  team: number; robot: number; distance: number; own_third_ticks: number; middle_third_ticks: number;
  attacking_third_ticks: number; heat: number[][];
}
export interface MatchStats { ticks: number; teams: TeamStats[]; robots: RobotStats[] }

const FIGURES: [keyof TeamStats, string][] = [
  ["touches", "touches"], ["kicks", "kicks"], ["shots", "shots"], ["shots_on_target", "shots on target"],
  ["passes", "passes"], ["interceptions", "interceptions"], ["goals", "goals"], ["own_goals", "own goals"],
  ["fouls", "fouls"],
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
  const rows = FIGURES.length + 1;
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
  FIGURES.forEach(([key, label], k) => {
    const y = 26 + 22 * k;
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
    const canvas = document.createElement("canvas");
    canvas.className = "heat";
    canvas.dataset.team = String(team);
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
    const caption = document.createElement("div");
    const distance = stats.robots.filter((r) => r.team === team).map((r) => `${r.robot}: ${Math.round(r.distance)}`).join(", ");
    caption.innerHTML = `<span style="color:${team === 1 ? team1 : team2}">heat map, team ${team} (${escape(names[team - 1])})</span><br>distance driven by robot ${distance}`;
    box.append(caption, canvas);
  }
}

function escape(s: string): string {
  return s.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);
}
