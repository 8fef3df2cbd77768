import { describe, expect, it } from "vitest";
import { hasUnseenMarks, RIDER_CAMERA, riderViewMismatch } from "./rider-view";
import { RIDER_VIEW } from "../../../tools/demo-world/sight";

const good = { back_m: 8.2, up_m: 3.2, smooth_m: 20, view_deg: 105, height_range_m: [7, 96] };

describe("matching the world's rider view", () => {
  it.each<[string, unknown, string | undefined]>([
    ["the camera's own record", good, undefined],
    ["a wider view", { ...good, view_deg: 120 }, undefined],
    ["no record", undefined, "the world records no rider view"],
    ["a camera farther back", { ...good, back_m: 12 }, "the marks were judged 12 m behind the rider, the camera stands 8.2 m behind"],
    ["a lower camera", { ...good, up_m: 2 }, "the marks were judged 2 m above the road, the camera stands 3.2 m above"],
    ["other smoothing", { ...good, smooth_m: 5 }, "the marks were judged smoothing over 5 m, the camera smooths over 20 m"],
    ["a narrower view", { ...good, view_deg: 90 }, "the marks were judged for a 90° view, the camera needs at least 105°"],
    ["no height range", { ...good, height_range_m: [30, 10] }, "the marks were judged for no range of building heights"],
  ])("%s", (_, record, sentence) => {
    expect(riderViewMismatch(record)).toBe(sentence);
  });

  it("fits the record the world generator bakes", () => {
    expect(riderViewMismatch({ ...RIDER_VIEW, height_range_m: [7, 96] })).toBeUndefined();
    expect(RIDER_VIEW).toMatchObject(RIDER_CAMERA);
  });
});

describe("a world's unseen marks", () => {
  it.each<[string, { buildings?: unknown[]; props?: unknown[] }, boolean]>([
    ["none", { buildings: [{ parts: [] }], props: [{ kind: "lamp" }] }, false],
    ["an unseen prop", { props: [{ kind: "lamp", unseen: true }] }, true],
    ["a building's unseen wall", { buildings: [{ parts: [], unseen_walls: [] }] }, true],
    ["a part's apparent sizes", { buildings: [{ parts: [{ apparent_sizes: [] }] }] }, true],
    ["an unseen building", { buildings: [{ unseen: true }] }, true],
  ])("%s", (_, world, marked) => {
    expect(hasUnseenMarks(world)).toBe(marked);
  });
});

describe("the city scene and its rider view", () => {
  it("skips the unseen marks it was judged for, and draws everything when the record does not fit", async () => {
    const { demoWorld } = await import("../../../tools/demo-world/generate");
    const { readWorldFile } = await import("../world/read");
    const { WorldScene } = await import("./scene");
    const bytes = demoWorld()["city.qmw"];
    for (const [edit, sentence] of [[() => {}, undefined], [(w: Record<string, unknown>) => { delete w.rider_view; }, "the world records no rider view"]] as const) {
      const world = readWorldFile(bytes, { pregrade: false });
      edit(world as never);
      const lines: string[] = [];
      const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: (l) => lines.push(l) });
      expect(lines.filter((l) => l.startsWith("the "))).toEqual(sentence ? [sentence] : []);
      scene.setDrawUnseen(false);
      expect(scene.drawUnseen).toBe(sentence !== undefined);
      scene.dispose();
    }
  }, 60000);
});
