import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { RiderFigure, type FigureContext } from "./figure";
import { diskTemplate } from "./fixture.test-helpers";
import { plainKit } from "../kit/catalogue";

const skeletonsOf = (f: RiderFigure) => f.drawn!.skeletons;

describe("a figure's bones sent to the GPU", () => {
  it("are worked out and sent once per view of the scene however many renders draw the figure, and each render where nothing counts views", async () => {
    const template = await diskTemplate();
    const ctx: FigureContext = { template, bikeFor: () => template.race };
    const f = new RiderFigure(4, ctx, plainKit(0x2f6fbf));
    f.pose(88, 10, 1 / 60);
    const skeletons = skeletonsOf(f);
    expect(skeletons.length).toBeGreaterThan(0);
    for (const s of skeletons) s.computeBoneTexture();
    const versions = () => skeletons.map((s) => s.boneTexture!.version);
    // Nothing counts views (a preview): every render updates.
    let before = versions();
    for (const s of skeletons) { s.update(); s.update(); }
    expect(versions()).toEqual(before.map((v) => v + 2));
    // The ride scene counts them: the contact mask, the mirror and the view of one frame send once.
    ctx.views = 7;
    before = versions();
    for (let pass = 0; pass < 3; pass++) for (const s of skeletons) s.update();
    expect(versions()).toEqual(before.map((v) => v + 1));
    // The next frame poses the rider at another crank angle: its new bones are sent.
    const was = skeletons.map((s) => Float32Array.from(s.boneMatrices!));
    f.pose(88, 12, 0.2);
    f.object.updateMatrixWorld(true);
    ctx.views = 8;
    for (let pass = 0; pass < 2; pass++) for (const s of skeletons) s.update();
    expect(versions()).toEqual(before.map((v) => v + 2));
    expect(skeletons.some((s, i) => s.boneMatrices!.some((x, j) => Math.abs(x - was[i][j]) > 1e-6))).toBe(true);
    f.dispose();
  }, 60000);
});
