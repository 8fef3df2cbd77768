import * as THREE from "three";
import { describe, expect, it, vi } from "vitest";
import { DEFAULT_COLOURS } from "./catalogue";

const race = { model: "race", near: new THREE.Group(), far: new THREE.Group(), measures: { wheel_radius_m: 0.336 } };
const gravel = { model: "gravel", near: new THREE.Group(), far: new THREE.Group(), measures: { wheel_radius_m: 0.351 } };
const shown: string[] = [];
const bikes: string[] = [];
const load = vi.hoisted(() => ({ bike: vi.fn(), rich: vi.fn() }));
const richOn: boolean[] = [];
vi.mock("../figures/rich", () => ({ richLookFor: load.rich }));
vi.mock("../figures/figure", () => ({
  loadAvatarBundle: async () => ({ template: { race } }),
  loadBike: load.bike,
  RiderFigure: class {
    object = new THREE.Group();
    constructor(_id: number, private ctx: { bikeFor(m: string): { model: string } }) {}
    setBike(m: string) { bikes.push(this.ctx.bikeFor(m).model); }
    setRich(on: boolean) { richOn.push(on && !!(this.ctx as { rich?: unknown }).rich); }
    show(l: string) { shown.push(l); }
    pickPose() {}
    pose() {}
    dispose() {}
  },
}));
import { BIKE_FAILED, RICH_FAILED, figure_models } from "./strip.svelte";

describe("the strip's rider", () => {
  it.each([
    ["the kit's bike once it loads", async () => gravel, "gravel", 0.351, false],
    ["the race bike, with its line, when the kit's bike does not load", async () => { throw new Error("404"); }, "race", 0.336, true],
  ])("rides %s", async (_what, answer, model, radius, warned) => {
    load.bike.mockImplementation(answer);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bikes.length = shown.length = 0;
    const rider = await figure_models.rider({ ...DEFAULT_COLOURS, bike: "gravel" }, "far", "gravel");
    expect([bikes.at(-1), rider.wheelRadiusM, shown.at(-1)]).toEqual([model, radius, "far"]);
    expect(warn.mock.calls.some((c) => c[0] === BIKE_FAILED)).toBe(warned);
    warn.mockRestore();
  });

  it("the race bike needs no load", async () => {
    load.bike.mockReset();
    await figure_models.rider({ ...DEFAULT_COLOURS, bike: "race" }, "near", "race");
    expect(load.bike).not.toHaveBeenCalled();
  });

  it.each([
    ["rich when the rich body loads", { body: {} }, true],
    ["near when it does not (the loader logs the line)", undefined, false],
  ])("the rich level draws %s", async (_what, look, rich) => {
    load.rich.mockReset();
    load.rich.mockResolvedValue(look);
    richOn.length = shown.length = 0;
    await figure_models.rider({ ...DEFAULT_COLOURS, bike: "race" }, "rich", "race", true);
    expect(load.rich).toHaveBeenCalledWith(expect.objectContaining({ detail: "rich", mobile: false, failed: RICH_FAILED }));
    expect([richOn.at(-1), shown.at(-1)]).toEqual([rich, "near"]);
  });

  it("the near and far levels never ask for the rich body", async () => {
    load.rich.mockReset();
    await figure_models.rider({ ...DEFAULT_COLOURS, bike: "race" }, "far", "race");
    await figure_models.rider({ ...DEFAULT_COLOURS, bike: "race" }, "near", "race");
    expect(load.rich).not.toHaveBeenCalled();
  });
});
