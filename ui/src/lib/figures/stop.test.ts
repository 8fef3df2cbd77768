import { describe, expect, it } from "vitest";
import { avatarData } from "./data";
import { stepStop, type StopInputs, type StopState } from "./stop";
import { turnCrank } from "./posture";

const d = avatarData();
const park = (d.avatar.stop.park_deg * Math.PI) / 180;
// A rider stepped at 60 Hz: the cranks follow the stop's park channel as the scene turns them.
function ride(state: StopState | undefined, crank: number, x: Omit<StopInputs, "crank" | "park">, seconds: number) {
  let r = stepStop(state, { ...x, crank, park }, d.stop, d.avatar.coast_rpm, 1 / 60);
  let a = crank;
  for (let t = 0; t < seconds; t += 1 / 60) {
    a = turnCrank(a, x.cadence, 1 / 60, d.avatar, x.cadence >= d.avatar.coast_rpm ? 1 : 0, r.channels.park, park, d.stop.backpedal_rpm);
    r = stepStop(r.state, { ...x, crank: a, park }, d.stop, d.avatar.coast_rpm, 1 / 60);
  }
  return { ...r, crank: a };
}

describe("stopping and starting", () => {
  it("a new rider standing still is drawn astride at once; a moving one riding", () => {
    expect(stepStop(undefined, { speed: 0, cadence: 0, power: 0, crank: 0, park, distance: 0 }, d.stop, 20, 0.016)).toMatchObject({ snap: true, state: { phase: "astride" }, channels: { down: 1, astride: 1 } });
    expect(stepStop(undefined, { speed: 8, cadence: 90, power: 200, crank: 0, park, distance: 0 }, d.stop, 20, 0.016)).toMatchObject({ state: { phase: "riding" }, channels: { down: 0 } });
  });

  it("parks the cranks at 60°, unclips, puts the foot down once still, perches 4 s and slides astride", () => {
    let r = ride(undefined, 0, { speed: 2, cadence: 0, power: 0, distance: 0 }, 3);
    expect(r.state.phase).toBe("stopping");
    expect(Math.abs(((r.crank - park) % (2 * Math.PI) + 2 * Math.PI) % (2 * Math.PI))).toBeLessThan(0.25);
    expect(r.channels.twist).toBe(1);
    expect(r.channels.down).toBe(0);
    r = ride(r.state, r.crank, { speed: 0.2, cadence: 0, power: 0, distance: 1 }, 1);
    expect(r.state.phase).toBe("perched");
    r = ride(r.state, r.crank, { speed: 0, cadence: 0, power: 0, distance: 1 }, 3.5);
    expect(r.state.phase).toBe("perched");
    r = ride(r.state, r.crank, { speed: 0, cadence: 0, power: 0, distance: 1 }, 2);
    expect(r.state.phase).toBe("astride");
    expect(r.channels.astride).toBeGreaterThan(0.5);
  });

  it("a perched rider who pedals lands the foot after 0.4 turns and rides after one", () => {
    let r = ride(undefined, 0, { speed: 2, cadence: 0, power: 0, distance: 0 }, 3);
    r = ride(r.state, r.crank, { speed: 0.1, cadence: 0, power: 0, distance: 0 }, 1.5);
    expect(r.state.phase).toBe("perched");
    // 60 rpm: one turn a second.
    const mid = ride(r.state, r.crank, { speed: 0.5, cadence: 60, power: 100, distance: 0 }, 0.45);
    expect(mid.channels.down).toBe(0);
    expect(mid.state.phase).toBe("starting");
    const done = ride(r.state, r.crank, { speed: 1, cadence: 60, power: 100, distance: 0 }, 1.05);
    expect(done.state.phase).toBe("riding");
  });

  it("a rider astride needs the rise time as well", () => {
    let r = ride(undefined, 0, { speed: 0, cadence: 0, power: 0, distance: 0 }, 0.1);
    expect(r.state.phase).toBe("astride");
    // 120 rpm lands the foot in 0.2 s, but the slide back up takes 0.7 s.
    r = ride(r.state, r.crank, { speed: 1, cadence: 120, power: 150, distance: 0 }, 0.5);
    expect(r.state.phase).toBe("starting");
    expect(r.channels.astride).toBeGreaterThan(0);
    r = ride(r.state, r.crank, { speed: 1, cadence: 120, power: 150, distance: 0 }, 0.6);
    expect(r.state.phase).toBe("riding");
  });

  it("a jump of the distance restarts the state", () => {
    const r = ride(undefined, 0, { speed: 2, cadence: 0, power: 0, distance: 0 }, 2);
    expect(stepStop(r.state, { speed: 8, cadence: 90, power: 200, crank: 0, park, distance: 60 }, d.stop, 20, 0.016)).toMatchObject({ snap: true, state: { phase: "riding" } });
  });
});
