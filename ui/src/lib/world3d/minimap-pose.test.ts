import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { riderFeed } from "./riders";
import { WorldScene } from "./scene";

describe("the minimap's pose, asked every frame", () => {
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
  const ride = (scene: WorldScene, at: number, ids: number[]) => {
    const frame = riderFeed(world, { cur: { self_id: 1, riders: ids.map((id) => ({ id, distance_m: at - 6 * (id - 1), speed_ms: 9, gradient: 0, power_w: 200, cadence_rpm: 90, offset: 0.35 })) }, elapsed: 0 }, 16, new Map());
    scene.setRiders(frame.riders, frame.selfId, 1 / 60, null);
  };

  it("is one pose filled again, its other riders' entries kept, and follows who is there", () => {
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: () => {} });
    expect(scene.minimapPose()).toBeUndefined();          // nobody followed yet
    ride(scene, 1990, [1, 2, 3]);
    const first = scene.minimapPose()!;
    const others = first.others, entries = [...first.others];
    expect(others.map((o) => o.id)).toEqual([2, 3]);
    expect(first.distance).toBe(1990);
    const x2 = others[0].x;

    ride(scene, 2000, [1, 2, 3]);
    const next = scene.minimapPose()!;
    expect(next).toBe(first);
    expect(next.others).toBe(others);
    expect(next.others[0]).toBe(entries[0]);
    expect(next.others[1]).toBe(entries[1]);
    expect(next.distance).toBe(2000);
    expect(next.others[0].x).not.toBe(x2);
    const model2 = scene.riderModels.get(2)!.model.object.position;
    expect([next.others[0].x, next.others[0].z]).toEqual([model2.x, model2.z]);

    // A rider gone: the list is shorter; back again, the same entry is filled.
    ride(scene, 2010, [1, 3]);
    expect(scene.minimapPose()!.others.map((o) => o.id)).toEqual([3]);
    ride(scene, 2020, [1, 2, 3]);
    const again = scene.minimapPose()!;
    expect(again.others.map((o) => o.id).sort()).toEqual([2, 3]);
    expect(again.others.every((o, i) => o === entries[i])).toBe(true);
    expect(again.look).toBe("midday");
  });
});
