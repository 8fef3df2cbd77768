import { describe, expect, it } from "vitest";
import { tiedArchBraces, tiedArchRise } from "./structures";

describe("a tied arch's cross braces", () => {
  // The arch over the deck at s: the 0.9 m tie and the parabola above it.
  const archAt = (a: number, b: number, s: number) => { const t = (s - a) / (b - a); return 0.9 + tiedArchRise(b - a) * 4 * t * (1 - t); };
  it.each([[0, 40], [10, 60], [0, 100]])("over the span %d–%d m stand wherever the arch is above 5.5 m over the deck, and only there", (a, b) => {
    const braces = tiedArchBraces(a, b);
    for (const s of braces) expect(archAt(a, b, s)).toBeGreaterThan(5.5);
    // Every second hanger place not braced is where the arch stands at most 5.5 m up.
    for (let s = a + 3.5; s < b - 0.5; s += 7) if (!braces.includes(s)) expect(archAt(a, b, s)).toBeLessThanOrEqual(5.5);
  });
  it("brace a 40 m span where the arch stands between 5.5 m and 6.4 m too (measured from the deck, not the tie)", () => {
    // Rise 6.5 m: at 10.5 m the arch stands 0.9 + 6.5 × 4 × 0.2625 × 0.7375 = 5.93 m up, at 31.5 m 5.25 m.
    expect(tiedArchBraces(0, 40)).toEqual([10.5, 17.5, 24.5]);
  });
});
