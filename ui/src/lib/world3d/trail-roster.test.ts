import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { PlainRiderModels } from "./riders-scene";
import { RiddenPath, PACER_CYCLE, type DrawnRider } from "./riders";
import { RiderDrawing } from "./rider-drawing";
import { TRAIL_SAMPLES } from "./trails";
import { routeWorld } from "./fixtures.test-helpers";

const rider = (id: number, distance_m: number): DrawnRider => ({
  id, distance_m, cadence_rpm: 88, power_w: 220, lane: 0, speed_ms: 9, server_speed_ms: 9, gradient: 0, yaw_rad: 0, ftp_w: null, zone: null,
});

// The colour at the top of each trail slot's newest sample, as a 0xRRGGBB number.
function slotColours(scene: THREE.Scene, slots: number): number[] {
  let colors: ArrayLike<number> | undefined;
  scene.traverse((o) => { if (o instanceof THREE.Mesh && (o.material as THREE.Material).blending === THREE.AdditiveBlending) colors = o.geometry.getAttribute("color").array; });
  return Array.from({ length: slots }, (_, s) => {
    const v = (s * TRAIL_SAMPLES * 2 + 1) * 3;
    return (Math.round(colors![v] * 255) << 16) | (Math.round(colors![v + 1] * 255) << 8) | Math.round(colors![v + 2] * 255);
  });
}

describe("the light trails of riders without a zone", () => {
  it.each([
    // roster given, colours of the trails of riders 1 (followed, in the roster at none), 7 and 9
    { roster: [], colours: [PACER_CYCLE[1], PACER_CYCLE[2]] },
    { roster: [9, 7], colours: [PACER_CYCLE[1], PACER_CYCLE[0]] },
    { roster: [3, 4, 5, 9], colours: [PACER_CYCLE[1], PACER_CYCLE[0]] },
  ])("take their index in the pacer roster $roster, else their order of first sight", ({ roster, colours }) => {
    const world = { ...routeWorld([[0, 2000]]), kind: "arena" } as ReturnType<typeof routeWorld>;
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(55, 16 / 9, 0.1, 3000);
    const d = new RiderDrawing({ world, scene, camera, ridePath: new RiddenPath(world), models: new PlainRiderModels(), aimSun: () => {}, worldDistance: (x) => x });
    d.setPacerRoster(roster);
    d.setRiders([rider(1, 100), rider(7, 90), rider(9, 80)], 1, 1 / 60, 0);
    expect(slotColours(scene, 3).slice(1)).toEqual(colours);
  });
});
