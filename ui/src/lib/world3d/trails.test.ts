import { describe, expect, it } from "vitest";
import { LightTrails, TRAIL_SAMPLES, TRAIL_SLOTS } from "./trails";

const at = (id: number, x: number, zone: string | null = "tempo") => ({ id, x, y: 2, z: 0, zone });
// Colour of a slot's sample, foot or top.
const colour = (t: LightTrails, slot: number, i: number, top: boolean) => {
  const v = ((slot * TRAIL_SAMPLES + i) * 2 + (top ? 1 : 0)) * 3;
  return [...t.colors.subarray(v, v + 3)];
};

describe("light trails", () => {
  it("samples every 0.4 m, fades toward the tail and stands from 3 cm to 1 m above the ground", () => {
    const t = new LightTrails();
    expect(t.indices.length).toBe(TRAIL_SLOTS * (TRAIL_SAMPLES - 1) * 6);
    for (let x = 0; x <= 10; x += 0.25) t.update([at(7, x)], undefined);
    const slot = t.slotOf(7);
    // Samples taken when more than 0.4 m from the newest: 0, 0.5, 1.0, … 10.0.
    const v = (slot * TRAIL_SAMPLES) * 2 * 3;
    expect(t.positions[v]).toBe(10);
    expect(t.positions[v + 1]).toBeCloseTo(2.03, 5);
    expect(t.positions[v + 4]).toBeCloseTo(3, 5);
    expect(t.positions[v + 6]).toBe(9.5);
    // Tempo is #B8FF2A: the newest top at full brightness, its foot at 0.35, sample 40 at (1 − 40/79)^1.5.
    expect(colour(t, slot, 0, true)).toEqual([0xb8 / 255, 1, 0x2a / 255].map((c) => Math.fround(c)));
    expect(colour(t, slot, 0, false)[1]).toBeCloseTo(0.35, 6);
    expect(colour(t, slot, 20, true)[1]).toBeCloseTo((1 - 20 / 79) ** 1.5, 6);
    expect(colour(t, slot, 21, true)).toEqual([0, 0, 0]);       // 21 samples so far
    // A jump of more than 8 m starts over.
    t.update([at(7, 30)], undefined);
    expect(colour(t, slot, 1, true)).toEqual([0, 0, 0]);
  });

  it("hides the followed rider's trail close behind it", () => {
    const t = new LightTrails();
    for (let x = 0; x <= 20; x += 0.5) t.update([at(1, x)], 1);
    const top = (i: number) => colour(t, t.slotOf(1), i, true)[1];
    expect(top(0)).toBe(0);
    expect(top(1)).toBe(0);                                     // 0.4 m behind
    expect(top(3)).toBeCloseTo(((3 * 0.4 - 0.6) / 1.5) * (1 - 3 / 79) ** 1.5, 6);
    expect(top(6)).toBeCloseTo((1 - 6 / 79) ** 1.5, 6);         // beyond 2.1 m: whole
  });

  it("gives 16 riders a slot, first come first served, and frees the slot of a rider who left", () => {
    const t = new LightTrails();
    const riders = Array.from({ length: 18 }, (_, i) => at(i + 1, i, null));
    t.update(riders, undefined);
    expect(riders.map((r) => t.slotOf(r.id) >= 0)).toEqual([...Array(16).fill(true), false, false]);
    // Without a zone the pacer slot colours the trail: order of first sight cycles orange, magenta, lime.
    expect(colour(t, t.slotOf(2), 0, true)).toEqual([1, 0x2b / 255, 0xd6 / 255].map((c) => Math.fround(c)));
    t.update(riders.slice(1), undefined);
    expect(t.slotOf(1)).toBe(-1);
    expect(t.slotOf(17)).toBe(0);
    expect(colour(t, 0, 0, true)).toEqual([1, 0x2b / 255, 0xd6 / 255].map((c) => Math.fround(c)));   // the 17th seen: 16 mod 3 = 1
    expect(t.slotOf(18)).toBe(-1);
  });
});
