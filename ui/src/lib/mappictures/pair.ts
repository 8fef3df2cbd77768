// Which pictures the minimap shows for a look, and the veils over them.
import { CLOUD_COVER, LOOK_NAMES, LOOKS, lookByName, lookSpan, type Weather } from "../world3d/looks";

export interface PicturePair { a: string; b: string; weight: number }

// Hours apart on the 24-hour circle.
export const circular = (a: number, b: number) => { const d = Math.abs(a - b) % 24; return Math.min(d, 24 - d); };

// A look is a look name or a blend "a~b" at an hour.
export function picturePair(look: string, hour: number, made: readonly string[]): PicturePair | undefined {
  if (!made.length) return undefined;
  const [a, b] = look.split("~");
  if (b !== undefined) {
    const span = lookSpan(hour);
    const weight = span.a.key === a ? span.share : 0.5;
    if (made.includes(a) && made.includes(b)) return { a, b, weight };
    if (made.includes(a)) return { a, b: a, weight: 0 };
    if (made.includes(b)) return { a: b, b, weight: 0 };
  } else if (made.includes(look)) {
    return { a: look, b: look, weight: 0 };
  }
  const from = lookByName(look)?.hour ?? hour;
  const nearest = [...made].filter((m) => (LOOK_NAMES as readonly string[]).includes(m))
    .sort((x, y) => circular(LOOKS[x as keyof typeof LOOKS].hour, from) - circular(LOOKS[y as keyof typeof LOOKS].hour, from))[0] ?? made[0];
  return { a: nearest, b: nearest, weight: 0 };
}

// Whether a new pair redraws the tiles handed out.
export const pairChanged = (p: PicturePair | undefined, q: PicturePair | undefined) =>
  !p || !q ? p !== q : p.a !== q.a || p.b !== q.b || Math.abs(p.weight - q.weight) >= 0.04;

// The grey veil of cloud over every tile, or none below 0.01.
export function weatherVeil(weather: Weather | undefined): { grey: [number, number, number]; alpha: number } | undefined {
  const cover = CLOUD_COVER[weather ?? "clear"] ?? 0;
  const alpha = 0.45 * Math.max(0, (cover - 0.3) / 0.7);
  return alpha > 0.01 ? { grey: [0.5, 0.53, 0.57], alpha } : undefined;
}
