import { afterEach, describe, expect, it, vi } from "vitest";
import * as THREE from "three";
import { FigureRiderModels, type RiderFigure } from "./figure";
import { loadRichBody, type RichIo } from "./rich";
import { diskTemplate, loadModel, modelBytes } from "./fixture.test-helpers";
import { kits } from "../kit/shipped";

afterEach(() => vi.unstubAllGlobals());

describe("the own rider on rich bikes", () => {
  it("rides the race bike until its bike's near, far and rich models have all arrived", async () => {
    const io: RichIo = { model: loadModel, texture: async () => new THREE.Texture(), log: () => {} };
    await loadRichBody(io);
    const template = await diskTemplate();
    // The gravel bike's rich model answers only when let go.
    let letGo!: () => void;
    const held = new Promise<void>((r) => { letGo = r; });
    vi.stubGlobal("fetch", async (u: string) => {
      const name = String(u).split("?")[0].split("/").pop()!;
      if (name === "bike-gravel-rich.glb") await held;
      const bytes = new Uint8Array(modelBytes(name));
      return { ok: true, status: 200, arrayBuffer: async () => bytes.buffer };
    });
    const models = new FigureRiderModels({ template }, () => {});
    models.follow(7);
    await models.useRich("rich", false);
    const gravel = Array.from({ length: 98 }, (_, i) => i + 1).find((n) => kits().coloursOfNumbers({ bike: n }).bike === "gravel")!;
    const own = models.create(7, { bike: gravel }) as RiderFigure, other = models.create(8, { bike: gravel }) as RiderFigure;
    expect(own.drawn!.rich).toBe(true);
    // Near and far have arrived: the other rider rides the gravel bike, the own one still the race bike.
    await vi.waitFor(() => expect(other.drawn!.bikeModel).toBe("gravel"));
    expect(own.drawn!.bikeModel).toBe("race");
    letGo();
    await vi.waitFor(() => expect(own.drawn!.bikeModel).toBe("gravel"));
    expect(own.drawn!.richBike).toBe(true);
  }, 60000);
});
