import { expect, it } from "vitest";
import { level_up_offsets, play_level_up } from "./cues";
import { SILENT_ENGINE, type PlayOptions } from "./engine";

it("the level-up rings the bell and fills with 16 slowing clicks at gain 4", () => {
  const played: [string, PlayOptions | undefined][] = [];
  play_level_up({ ...SILENT_ENGINE, play: (v, o) => void played.push([typeof v === "string" ? v : v.name, o]) });
  expect(played[0]).toEqual(["Bike bell", undefined]);
  const clicks = played.slice(1);
  expect(clicks).toHaveLength(16);
  expect(clicks.every(([n, o]) => n === "Freehub click" && o?.gain === 4)).toBe(true);
  const at = level_up_offsets();
  expect(at.slice(0, 3)).toEqual([0.05, expect.closeTo(0.068, 10), expect.closeTo(0.068 + 0.018 + 0.0045 / 4, 10)]);
  expect(at[15]).toBeCloseTo(0.05 + 15 * 0.018 + (0.0045 / 4) * [...Array(15).keys()].reduce((s, i) => s + i * i, 0), 10);
  expect(clicks.map(([, o]) => o?.after_s)).toEqual(at);
});
