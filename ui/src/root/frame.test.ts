import { describe, expect, it, vi } from "vitest";
import { load_picture } from "../screens/ride/picture";
import { frame_road, is_test_frame } from "./frame";

const CATALOGUE = [
  { id: "ridge-film", name: "Ridge", has_world: false, filmed: true },
  { id: "flat", name: "Flat", has_world: false, filmed: false },
  { id: "demo-loop", name: "Lakeside Hills Loop", has_world: true, filmed: false },
  { id: "city-district", name: "City", has_world: true, filmed: false },
];

describe("the test frame", () => {
  it.each([
    ["?frozen", true],
    ["?frozen=0", true],
    ["?screen=ride", true],
    ["?screen=hub", false],
    ["", false],
  ])("%s makes a frame: %s", (search, want) => {
    expect(is_test_frame(new URLSearchParams(search))).toBe(want);
  });

  it("rides the world of the catalogue's first road that has one, under the debug road's name and numbers", () => {
    // Only the id and the world differ from the frame over the backdrop.
    expect(frame_road(CATALOGUE)).toEqual({ ...frame_road(null), id: "demo-loop", has_world: true });
    expect(frame_road(null)).toMatchObject({ name: "Debug route", elevation_gain_m: 42, loops: true, group_count: 2 });
  });

  it.each<[string, unknown]>([
    ["no catalogue (a plain browser, a failed list)", null],
    ["a catalogue that is not a list", { roads: CATALOGUE }],
    ["a catalogue of filmed roads and roads without a world", CATALOGUE.slice(0, 2)],
    ["entries without a usable id", [{ has_world: true }, { id: "", has_world: true }, null, 7]],
  ])("%s: rides over the still backdrop", (_what, catalogue) => {
    expect(frame_road(catalogue)).toMatchObject({ id: "debug", name: "Debug route", has_world: false });
  });

  // The frame's ride loads what the catalogue has, so its picture never fails.
  it("its road's picture is the world loaded by its catalogue id, or none at all", async () => {
    const world = vi.fn(async (id: string) => (id === "demo-loop" ? new ArrayBuffer(8) : null));
    const load = { world, draft_world: world, filmed: vi.fn(), server_filmed: vi.fn(), failure: () => ({ sentence: "x", detail: null }) };
    expect((await load_picture(frame_road(CATALOGUE), false, load, (k) => k)).kind).toBe("world");
    expect(world).toHaveBeenCalledWith("demo-loop");
    world.mockClear();
    expect((await load_picture(frame_road(null), false, load, (k) => k)).kind).toBe("none");
    expect(world).not.toHaveBeenCalled();
  });
});
