// The page's address: ?replay=URL names the record to open (?rerun=URL a
// re-run's report beside it), #t=SECONDS the
// match time on show, exact to the tick (kept up to date while the record
// plays, so that a copied address opens at the very tick it was copied at),
// &robot=I the chosen robot (body index: 1..3 team 1, -1..-3 team 2) and
// &show=... the overlays switched on.

// The record a ?replay= link names, and the name that stands for it in
// messages; or what is wrong with the link.
export type ReplayLink = { url: string; name: string } | { error: string } | null;

export function replayLink(search: string, key = "replay"): ReplayLink {
  // URLSearchParams keeps a % that starts no escape as it is; the file's
  // name is decoded once more below, as the server will decode the path.
  const url = new URLSearchParams(search).get(key);
  if (url === null || url === "") return null;
  const last = url.split("/").pop()?.split("?")[0] || url;
  const bad = /%(?![0-9A-Fa-f]{2})/.exec(url);
  if (bad) {
    const at = url.slice(bad.index, bad.index + 3);
    return { error: `the ?${key}= link is not a well-formed address: "${at}" in "${url}" is no %-escape ` +
      `(a % is followed by two hexadecimal digits; a plain % is written %25)` };
  }
  try {
    return { url, name: decodeURIComponent(last) };
  } catch {
    return { error: `the ?${key}= link is not a well-formed address: "${url}" holds %-escapes that are no UTF-8 text` };
  }
}

// The running tick #t= asks for (seconds of match time), 0 for none.
export function tickFromHash(hash: string, ticksPerSecond: number): number {
  const m = /(?:^#|&)t=([0-9]+(?:\.[0-9]*)?)/.exec(hash);
  return m ? Math.round(parseFloat(m[1]) * ticksPerSecond) : 0;
}

// What else the address asks for: the chosen robot (0 none) and the
// overlays on (null: the address says nothing of them).
export function viewFromHash(hash: string): { robot: number; show: string[] | null } {
  const robot = /(?:^#|&)robot=(-?[1-3])(?:&|$)/.exec(hash);
  const show = /(?:^#|&)show=([a-z0-9,-]*)(?:&|$)/.exec(hash);
  return { robot: robot ? Number(robot[1]) : 0, show: show ? show[1].split(",").filter((s) => s) : null };
}

// A tick is 1/2000 s: its seconds have at most four decimals, which the
// shortest decimal of tick / ticksPerSecond gives exactly, and read back
// (rounded to the nearest tick) as the same tick.
export function hashOf(tick: number, ticksPerSecond: number, robot = 0, show: string[] | null = null): string {
  // No overlay on is what a page opens with: said only when one is.
  return `#t=${tick / ticksPerSecond}` + (robot ? `&robot=${robot}` : "") + (show?.length ? `&show=${show.join(",")}` : "");
}

// Writes #t= into the address: at once when asked, else at most twice a
// second (while playing), and only when it changed.
export class AddressWriter {
  private last = -Infinity;

  constructor(private readonly ticksPerSecond: number,
    private readonly place: { hash: string; replace(hash: string): void },
    private readonly clock: () => number = () => performance.now(),
    private readonly view: () => { robot: number; show: string[] | null } = () => ({ robot: 0, show: null })) {}

  write(tick: number, now: boolean): void {
    const t = this.clock();
    if (!now && t - this.last < 500) return;
    this.last = t;
    const v = this.view();
    const hash = hashOf(tick, this.ticksPerSecond, v.robot, v.show);
    if (this.place.hash !== hash) this.place.replace(hash);
  }
}
