import { describe, expect, it } from "vitest";
import {
  build_hud,
  coaching_line,
  ride_layout,
  pacer_gap_notice,
  ride_key,
  riders_window,
  road_ahead,
  type HudContext,
  type RiderView,
  type SnapshotView,
  type WorkoutView,
  reported_action,
} from "./hud";
import { RideRoute } from "./route";

const rider = (id: number, distance_m: number, more: Partial<RiderView> = {}): RiderView => ({
  id,
  distance_m,
  speed_ms: 10,
  gradient: 2,
  power_w: 210,
  cadence_rpm: 90,
  ...more,
});
const snap = (riders: RiderView[], more: Partial<SnapshotView> = {}): SnapshotView => ({
  t: 61,
  self_id: 1,
  distance_ridden_m: 2500,
  average_power_w: 190,
  draft_cut: null,
  draft_saved_w: null,
  riders,
  ...more,
});
// A 1000 m loop climbing 10 m to its middle and back.
const loop = new RideRoute("Loop", [
  { distance_m: 0, elevation_m: 100 },
  { distance_m: 500, elevation_m: 110 },
  { distance_m: 1000, elevation_m: 100 },
], true);
const ctx = (more: Partial<HudContext> = {}): HudContext => ({
  route: loop,
  pacers: [],
  pacerId: null,
  riderMassKg: 70,
  roadAheadKm: 1,
  ...more,
});

describe("HudModel", () => {
  it("skips a snapshot without the self rider", () => {
    expect(build_hud(snap([rider(2, 10)]), ctx())).toBeNull();
  });

  it("takes the self rider's numbers and the ride's", () => {
    const m = build_hud(snap([rider(1, 250, { speed_ms: 10 })], { draft_cut: 70, heart_rate_bpm: 140 }), ctx())!;
    expect([m.power_w, m.cadence_rpm, m.speed_kmh, m.distance_km, m.lapDistance_km, m.gradient_pct]).toEqual([210, 90, 36, 2.5, 0.25, 2]);
    expect(m.w_per_kg).toBeCloseTo(3);
    expect(m.lap).toBe(3);
    expect(m.routeFraction).toBe(0.25);
    expect(m.draftFraction).toBeCloseTo(70 / 255 / 0.55);
    expect([m.heartRateBpm, m.heartRateMonitorPaired, m.elapsed_s]).toEqual([140, false, 61]);
  });

  it.each([
    ["a draft cut of 141 fills the bar", 141, 1],
    ["no draft cut is an empty bar", null, 0],
    ["no cut at all", 0, 0],
  ])("%s", (_n, cut, want) => {
    expect(build_hud(snap([rider(1, 0)], { draft_cut: cut }), ctx())!.draftFraction).toBe(want);
  });

  it.each([
    ["a road of length 0 has no lap and fraction 0", new RideRoute("Zero", [], true), null, 0],
    ["an open road has no lap", new RideRoute("Open", [{ distance_m: 0, elevation_m: 0 }, { distance_m: 1000, elevation_m: 0 }], false), null, 0.25],
    ["no route", null, null, 0],
  ])("%s", (_n, route, lap, fraction) => {
    const m = build_hud(snap([rider(1, 250)]), ctx({ route }))!;
    expect([m.lap, m.routeFraction]).toEqual([lap, fraction]);
  });

  it("a rider mass of 0 gives 0 W/kg", () => {
    expect(build_hud(snap([rider(1, 0)]), ctx({ riderMassKg: 0 }))!.w_per_kg).toBe(0);
  });

  it("names, sorts and wraps the riders", () => {
    const m = build_hud(
      snap(
        [rider(1, 100, { speed_ms: 5 }), rider(2, 950, { country: "DE", w_per_kg: 3.1, distance_ridden_m: 4000 }), rider(3, 180), rider(7, 120)],
        { names: { "3": "Ann" }, levels: { "3": 12 } },
      ),
      ctx({ pacers: [{ id: 7, catalogue_id: "p-easy", name: "Easy Ed", w_per_kg: 2, lap_duration_s: 300 }], pacerId: 7 }),
    )!;
    expect(m.riders.map((r) => [r.name, r.gap_m, r.gap_s])).toEqual([
      ["Ann", 80, 16],
      ["Easy Ed", 20, 4],
      ["You", null, null],
      ["Rider 2", -150, -30],
    ]);
    const [ann, ed, you, two] = m.riders;
    expect([ed.isPacer, ed.pacerAccent, ed.canRideOn, ed.w_per_kg, ed.distance_ridden_m]).toEqual([true, "#ffa31a", false, 2, null]);
    expect([ann.canRideOn, ann.riderLevel, ann.flag]).toEqual([true, 12, null]);
    expect([two.flag, two.w_per_kg, two.distance_ridden_m]).toEqual(["/flags/de.svg", 3.1, 4000]);
    expect([you.isSelf, you.canRideOn, you.w_per_kg]).toEqual([true, false, null]);
  });

  it("has no gap in seconds while the self rider is slower than 1 m/s", () => {
    const m = build_hud(snap([rider(1, 0, { speed_ms: 0.5 }), rider(2, 10)]), ctx())!;
    expect(m.riders[0].gap_s).toBeNull();
  });

  it("names the cheers and the pacer-follow line", () => {
    const progress = { ride_xp: 0, ride_cols: 0, boost_percent: 0, boost_remaining_s: 0, earning_paused: false, earning_capped: false };
    const cases: [number, unknown][] = [[0, null], [3, { kind: "ends_in", seconds: 3 }], [9, { kind: "following" }]];
    for (const [tow, want] of cases) {
      const m = build_hud(snap([rider(1, 0), rider(4, 5)], { ride_ons_received: [4], names: { "4": "Bo" }, ride_progress: { ...progress, tow_remaining_s: tow } }), ctx())!;
      expect(m.towNotice).toEqual(want);
      expect(m.rideOnsReceived).toEqual([{ id: 4, name: "Bo" }]);
    }
  });
});

describe("road ahead", () => {
  it("starts at the rider and ends at the look-ahead, with fractions", () => {
    const s = road_ahead(loop, 100, 400);
    expect(s[0]).toMatchObject({ fraction: 0, offset_m: 0 });
    expect(s.at(-1)!.offset_m).toBeCloseTo(400);
    expect(s.at(-1)!.fraction).toBeCloseTo(1);
    expect(s[0].gradient_pct).toBeCloseTo(2);
  });

  it("continues the profile across the lap line", () => {
    // A loop that ends 20 m higher than it starts: each lap adds the rise.
    const rising = new RideRoute("Rise", [{ distance_m: 0, elevation_m: 0 }, { distance_m: 1000, elevation_m: 20 }], true);
    const s = road_ahead(rising, 900, 200);
    expect(s.some((p) => Math.abs(p.offset_m - 100) < 1e-6)).toBe(true);
    expect(s.at(-1)!.elevation_m).toBeCloseTo(22);
  });

  it.each([
    ["an open road past its end is empty", new RideRoute("O", [{ distance_m: 0, elevation_m: 0 }, { distance_m: 500, elevation_m: 5 }], false), 600, 0],
    ["an open road ends at its end", new RideRoute("O", [{ distance_m: 0, elevation_m: 0 }, { distance_m: 500, elevation_m: 5 }], false), 450, 50],
  ])("%s", (_n, route, d, last) => {
    const s = road_ahead(route, d, 1000);
    if (last === 0) expect(s).toEqual([]);
    else expect(s.at(-1)!.offset_m).toBeCloseTo(last);
  });
});

describe("riders window", () => {
  it.each([
    ["nothing without rows", 0, 0, 10, Infinity, null],
    ["all rows when they fit", 5, 2, 10, Infinity, { from: 0, to: 4, hiddenAbove: 0, hiddenBelow: 0 }],
    ["ten riders, self fourth, upright cap", 10, 3, 20, 7, { from: 0, to: 6, hiddenAbove: 0, hiddenBelow: 3 }],
    ["ten riders, self last, room for 5", 10, 9, 5, Infinity, { from: 6, to: 9, hiddenAbove: 6, hiddenBelow: 0 }],
    ["ten riders, self in the middle, room for 5", 10, 5, 5, Infinity, { from: 4, to: 6, hiddenAbove: 4, hiddenBelow: 3 }],
  ])("%s", (_n, count, self, room, cap, want) => {
    expect(riders_window(count, self, room, cap)).toEqual(want);
  });
});

describe("pacer gap notice", () => {
  const with_pacer = (gap_m: number, tow = 0) =>
    build_hud(
      snap([rider(1, 100, { speed_ms: 1 }), rider(7, 100 + gap_m)], {
        ride_progress: { ride_xp: 0, ride_cols: 0, boost_percent: 0, boost_remaining_s: 0, earning_paused: false, earning_capped: false, tow_remaining_s: tow },
      }),
      ctx({ route: new RideRoute("Long", [{ distance_m: 0, elevation_m: 0 }, { distance_m: 10000, elevation_m: 0 }], true), pacers: [{ id: 7, catalogue_id: "c", name: "P", w_per_kg: 2, lap_duration_s: 1 }], pacerId: 7 }),
    )!;
  it("shows at 8 s, holds at 7.6 s while shown, goes below 7 s and above 31 s", () => {
    const shown = pacer_gap_notice(with_pacer(8), null);
    expect(shown).toEqual({ seconds: 8, behind: true });
    expect(pacer_gap_notice(with_pacer(7.6), null)).toBeNull();
    expect(pacer_gap_notice(with_pacer(7.6), shown)).toEqual({ seconds: 8, behind: true });
    expect(pacer_gap_notice(with_pacer(6.9), shown)).toBeNull();
    expect(pacer_gap_notice(with_pacer(31.5), shown)).toBeNull();
    expect(pacer_gap_notice(with_pacer(-12), null)).toEqual({ seconds: 12, behind: false });
  });
  it("stays away while the pacer tows", () => {
    expect(pacer_gap_notice(with_pacer(10, 4), null)).toBeNull();
  });
});

describe("coaching line", () => {
  it.each([
    [{ kind: "none" }, false, null],
    [{ kind: "countdown", seconds_left: 3, next_watts: 250 }, false, "hud.next_block_in_seconds_left"],
    [{ kind: "cadence_cue_missed", low_rpm: 90, high_rpm: 90, cadence_rpm: 70 }, false, "hud.cadence_low_rpm_rpm_you"],
    [{ kind: "cadence_cue_missed", low_rpm: 85, high_rpm: 95, cadence_rpm: 70 }, false, "hud.cadence_low_rpm_high_rpm"],
    [{ kind: "max_effort" }, false, "hud.all_out"],
  ])("%j", (c, ramp, key) => {
    expect(coaching_line(c, ramp)?.key ?? null).toBe(key);
  });
  it("wraps the near-release line during the ramp test only", () => {
    const c = { kind: "near_release", trigger_rpm: 50, cadence_rpm: 55 };
    expect(coaching_line(c, true)?.wrap).toBe("hud.base_press_d_when_you");
    expect(coaching_line(c, false)?.wrap).toBeUndefined();
  });
});

describe("ride keys", () => {
  const workout = { ftp_test: null } as unknown as WorkoutView;
  const ramp = { ftp_test: { can_end: true } } as unknown as WorkoutView;
  const key = (code: string, mods: Partial<{ altKey: boolean; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }> = {}) => ({
    code,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    ["PageUp with Shift shifts harder", key("PageUp", { shiftKey: true }), "none", null, { shift: "harder" }],
    ["Minus shifts easier even in a workout", key("Minus"), "none", workout, { shift: "easier" }],
    ["Ctrl+Equal is not a shift", key("Equal", { ctrlKey: true }), "none", null, null],
    ["nothing while typing", key("PageDown"), "text", null, null],
    ["E toggles ERG in a workout", key("KeyE"), "none", workout, { workout: "toggle_erg" }],
    ["E outside a workout does nothing", key("KeyE"), "none", null, null],
    ["] steps up", key("BracketRight"), "none", workout, { workout: "step_intensity", steps: 1 }],
    ["D outside the ramp test does nothing", key("KeyD"), "none", workout, null],
    ["D in the ramp test ends the effort", key("KeyD"), "none", ramp, { workout: "end_effort" }],
    ["D in a text field does nothing", key("KeyD"), "text", ramp, null],
    ["Shift+S is not skip", key("KeyS", { shiftKey: true }), "none", workout, null],
  ] as const)("%s", (_n, e, focus, w, want) => {
    expect(ride_key(e, focus, w, false)).toEqual(want);
  });
});

describe("the workout controls reported as actions", () => {
  it.each([
    ["toggle_erg", true],
    ["step_intensity", true],
    ["skip_block", true],
    ["end_effort", true],
    ["accept_easier", false],
    ["decline_easier", false],
  ] as const)("%s: %s", (kind, reported) => expect(reported_action(kind)).toBe(reported));
});

describe("the HUD's layout", () => {
  it.each([
    [1920, 1080, "desktop"],
    [1000, 700, "desktop"],
    [1000, 600, "landscape"],
    [700, 699, "landscape"],
    [699, 1000, "upright"],
    [699, 500, "upright"],
    [800, 500, "landscape"],
  ] as const)("%i × %i is %s", (width, height, want) => {
    expect(ride_layout(width, height)).toBe(want);
  });
});
