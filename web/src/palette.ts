// The colours of the field and its bodies, as the desktop's field view has
// them: $00BBGGRR, which is also how a canvas pixel reads as a
// little-endian 32-bit word (alpha on top). The bodies are drawn by
// exclusive-or with what lies beneath, so a robot on the green field shows
// as its colour XOR the field's: the colour its team's names and bars take.
export const TEAM1_COLOR = 0x0000ff;
export const TEAM2_COLOR = 0xffff00;
export const BALL_COLOR = 0x007fff;
export const FIELD_COLOR = 0x008000;

export function cssColor(bgr: number): string {
  return `rgb(${bgr & 255}, ${(bgr >> 8) & 255}, ${(bgr >> 16) & 255})`;
}

// Team 1's or team 2's colour as its robots show on the field.
export function teamColor(team: number): string {
  return cssColor((team === 1 ? TEAM1_COLOR : TEAM2_COLOR) ^ FIELD_COLOR);
}
