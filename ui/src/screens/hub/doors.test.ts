import { describe, expect, it } from "vitest";
import { backdrop_road, count_up, rider_chip, rise_delay, unbox_count } from "./doors";

describe("the kit door's count", () => {
  const item = (over: Record<string, unknown>) => ({ id: "x", rarity: "club", owned: true, new: true, ...over });
  it.each([
    ["owned and new items", { state: "shown", items: [item({}), item({ rarity: "legend" })] }, 2],
    ["stock items are never counted", { state: "shown", items: [item({ rarity: "stock" }), item({})] }, 1],
    ["revealed or not owned items", { state: "shown", items: [item({ new: false }), item({ owned: false })] }, 0],
    ["a starter-only catalogue", { state: "starter_only", items: [item({})] }, 0],
    ["no answer", null, 0],
    ["items that are not objects", { state: "shown", items: [null, 3, item({})] }, 1],
  ])("%s", (_, answer, n) => expect(unbox_count(answer)).toBe(n));
});

describe("the rider chip", () => {
  it.each([
    // name, mass, ftp, country, mark → initial, weight, w/kg, flag, mark
    ["anna berg", 62.25, 250, "DE", "pro", "A", "62.3 kg", "4.0", "de", "pro"],
    ["", 75, 200, null, null, "R", "75 kg", "2.7", null, null],
    ["  élodie", 58, 210, "zz", "gold", "É", "58 kg", "3.6", null, null],
    ["Tom", 80, 240, "<b>fr</b>", "legend", "T", "80 kg", "3.0", null, "legend"],
  ])("%s", (name, mass, ftp, country, mark, initial, weight, wkg, flag, gem) => {
    const c = rider_chip(name, mass, ftp, country, mark);
    expect(c).toEqual({ initial, weight, ftp_w: ftp, w_per_kg: wkg, flag, mark: gem });
  });
});

describe("the backdrop's road", () => {
  const roads = [{ id: "lake" }, { id: "arena" }, { id: "paris" }];
  it.each([
    ["the hovered road first", "paris", "lake", "arena", "paris"],
    ["today's ride's road", null, "arena", "lake", "arena"],
    ["the workout road without a road today", null, null, "paris", "paris"],
    ["the first road with neither", null, null, null, "lake"],
    ["a road not offered is passed over", "gone", "gone", "arena", "arena"],
  ])("%s", (_, hovered, today, workout, want) => expect(backdrop_road(roads, hovered, today, workout)).toBe(want));
  it("no road at all", () => expect(backdrop_road([], null, "arena", null)).toBeNull());
});

describe("the week's count-up", () => {
  it.each([
    [5, 0, 600, 0],
    [5, 300, 600, 4],
    [5, 599, 600, 4],
    [5, 600, 600, 5],
    [5, 10_000, 600, 5],
    [3, 100, 0, 3],
    [3, -50, 600, 0],
  ])("%i at %i of %i ms is %i", (target, t, d, want) => expect(count_up(target, t, d)).toBe(want));
});

describe("the rise-in's delays", () => {
  it("runs from 80 to 520 ms in order", () => {
    const delays = Array.from({ length: 6 }, (_, i) => rise_delay(i, 6, false));
    expect(delays[0]).toBe(80);
    expect(delays[5]).toBe(520);
    expect(delays).toEqual([...delays].sort((a, b) => a - b));
  });
  it("none with reduced motion", () => expect(rise_delay(3, 6, true)).toBe(0));
});
