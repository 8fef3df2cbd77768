import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { LOOKS, type Look } from "./looks";
import { WorldScene } from "./scene";
import { startLooks } from "./view";
import { MinimapRelay, type MinimapSink } from "../mappictures/relay";
import { routeWorld } from "./fixtures.test-helpers";
import { drawnRider } from "../figures/drawing.test-helpers";
import type { RiderModel, RiderModels } from "./riders-scene";

// Models that only say what was asked of them.
function recordingModels() {
  const made: number[] = [], disposed: number[] = [], rosters: number[][] = [], lamps: number[] = [];
  const models: RiderModels = {
    lodFarM: 60, lodBandM: 10, shared: new THREE.Group(),
    create(id: number): RiderModel {
      made.push(id);
      return {
        object: new THREE.Group(), crankAngle: 0, frontContactM: 0.5, rearContactM: -0.5,
        stepStopStart() {}, pickPose() {}, pose() {}, showDrawing() {}, setRole() {}, update() {}, dispose: () => { disposed.push(id); },
      };
    },
    advance() {},
    setRoster: (ids) => { rosters.push([...ids]); },
    setLamps: (level) => { lamps.push(level); },
    dispose() {},
  };
  return { models, made, disposed, rosters, lamps };
}

describe("rider figures that arrive after the view was made", () => {
  it("take over from the stand-ins: the drawn riders are made again by them, with the roster and the lamps of the look shown", () => {
    const first = recordingModels();
    const scene = new WorldScene(routeWorld([[0, 2000]]), { viewDistance: "near", groundDetail: "off", log: () => {}, riderModels: first.models });
    scene.setPacerRoster([5]);
    scene.applyLook(LOOKS.night);
    const riders = [drawnRider(1, 100), drawnRider(5, 106)];
    scene.setRiders(riders, 1, 1 / 60, null);
    expect(first.made).toEqual([1, 5]);
    expect(first.models.shared!.parent).toBe(scene.scene);

    const late = recordingModels();
    scene.setRiderModels(late.models);
    // The old drawing is gone at once: no rider stands twice on the road.
    expect(first.disposed.sort()).toEqual([1, 5]);
    expect(first.models.shared!.parent).toBeNull();
    expect(scene.riderCount).toBe(0);
    expect(late.rosters.at(-1)).toEqual([5]);
    expect(late.lamps).toHaveLength(1);
    scene.setRiders(riders, 1, 1 / 60, null);
    expect(late.made).toEqual([1, 5]);
    expect(first.made).toEqual([1, 5]);
    expect(scene.models).toBe(late.models);
  });
});

describe("the ride view's looks", () => {
  const sinkOf = (seen: string[]): MinimapSink => ({ setWorld() {}, setPictures() {}, setWeather() {}, frame() {}, setLook: (l) => { seen.push(l); } });
  const viewOf = () => {
    const v = { applied: [] as string[], scene: { appliedLook: LOOKS.midday as Look }, applyLook(l: Look) { v.applied.push(l.key); v.scene.appliedLook = l; } };
    return v;
  };
  const host = (now: () => Date) => ({ now, setTimer: () => 0, clearTimer: () => {} });

  it.each([
    // the pin, the clock, the world's own look, the look applied and handed to the minimap
    ["a pinned look", "night", () => new Date(2026, 5, 1, 12, 0), undefined, "night"],
    ["a clock that cannot be read: the world's own look", null, () => { throw new Error("no clock"); }, "golden_hour", "golden_hour"],
    ["no clock and no look of the world's own: halfway through the looks", null, () => { throw new Error("no clock"); }, undefined, "midday~golden_hour"],
  ] as const)("hands the schedule's look to the minimap before any frame: %s", (_name, pin, now, ownLook, want) => {
    const v = viewOf(), seen: string[] = [], relay = new MinimapRelay();
    relay.attach(sinkOf(seen));
    const world = routeWorld([[0, 2000]], ownLook ? { look_default: ownLook } : {});
    startLooks(v, world, host(now), pin, relay);
    expect(v.applied).toEqual([want]);
    expect(relay.look).toBe(want);
    expect(seen.at(-1)).toBe(want);
  });
});
