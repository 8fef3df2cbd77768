// The photographs' grade and the night tint that darkens drawn tiles.
import type { Look, RGB } from "../world3d/looks";

// More colour and contrast, a touch darker: the map reads better from above.
export function gradePixels(px: Uint8Array | Uint8ClampedArray): void {
  for (let i = 0; i < px.length; i += 4) {
    const r = px[i], g = px[i + 1], b = px[i + 2];
    const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    for (let k = 0; k < 3; k++) {
      const c = [r, g, b][k];
      const v = ((y + (c - y) * 1.35 - 128) * 1.12 + 128) * 0.97;
      px[i + k] = Math.max(0, Math.min(255, v));
    }
  }
}

// The look's tint × exposure clipped to 1, or none when it is near white.
// A look that is none of the four carries its blend's tint already.
export function nightTint(look: Look): RGB | undefined {
  const t = look.paletteTint.map((c) => Math.min(1, c * look.exposure)) as RGB;
  return t.every((c) => c >= 0.97) ? undefined : t;
}
