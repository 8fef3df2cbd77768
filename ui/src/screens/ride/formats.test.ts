import { describe, expect, it } from "vitest";
import { clock, distance_left, fixed, gap, lap_line, rider_km, signed } from "./formats";

describe("ride number formats", () => {
  it.each([
    ["fixed", () => fixed(12.345, 1), "12.3"],
    ["fixed missing", () => fixed(null, 1), "–"],
    ["fixed NaN", () => fixed(NaN, 0), "–"],
    ["signed positive", () => signed(2.345), "+2.3"],
    ["signed zero", () => signed(0), "+0.0"],
    ["signed negative", () => signed(-4.26, 1), "-4.3"],
    ["signed infinite", () => signed(Infinity), "–"],
    ["clock under an hour", () => clock(65.9), "1:05"],
    ["clock zero", () => clock(0), "0:00"],
    ["clock an hour on", () => clock(3723), "1:02:03"],
    ["clock negative", () => clock(-1), "–"],
    ["clock missing", () => clock(undefined), "–"],
    ["distance left in metres, rounded up", () => distance_left(412.2), "413 m"],
    ["distance left at 999.5", () => distance_left(999.5), "1000 m"],
    ["distance left in km, up to the next 100 m", () => distance_left(1201), "1.3 km"],
    ["distance left exactly 2 km", () => distance_left(2000), "2.0 km"],
    ["distance left negative", () => distance_left(-3), "–"],
    ["gap ahead", () => gap(8.4), "+0:08"],
    ["gap behind over a minute", () => gap(-75.6), "-1:16"],
    ["gap that rounds to zero", () => gap(-0.4), "0:00"],
    ["gap missing", () => gap(null), "–"],
    ["rider km", () => rider_km(12345), "12.3km"],
    ["rider km from 100 km whole", () => rider_km(123400), "123km"],
    ["rider km missing", () => rider_km(null), ""],
  ])("%s", (_name, run, want) => {
    expect(run()).toBe(want);
  });
});

describe("the route strip's line", () => {
  it.each([
    [1, 0.51, 3.94, "LAP 1 · 0.5 / 3.9 KM"],
    [null, 2.0, 12.25, "2.0 / 12.3 KM"],
    [undefined, null, null, "– / – KM"],
  ])("lap %s at %s of %s km reads %j", (lap, at, total, line) => expect(lap_line(lap, at, total)).toBe(line));
});
