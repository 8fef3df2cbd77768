import { describe, expect, it } from "vitest";
import {
  best_entry_delays,
  best_tiles,
  bests_title,
  climb_line,
  earlier_rides,
  earned_view,
  follow_earnings,
  elevation_points,
  highlights,
  longest_period,
  meter_shares,
  nice_max,
  period_start,
  reveal_plan,
  story_markers,
  time_in_zone,
  time_ticks,
  week_time,
  workout_chart,
  zone_index,
  type ListedRide,
  type PowerBest,
  type Sample,
} from "./cards";
import { just_finished_report } from "./report";

const sample = (t: number, power = 200, elevation = 100): Sample => ({ t_s: t, power_w: power, cadence_rpm: 90, elevation_m: elevation, heart_rate_bpm: null });
const flat = (n: number, power = 200) => Array.from({ length: n }, (_, t) => sample(t, power));
// Local noon of a day, so that week and month edges are the calendar's.
const noon = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12).getTime() / 1000;
const ride = (id: number, started: number, distance_m: number, more: Partial<ListedRide> = {}): ListedRide => ({
  id,
  started_at_unix_s: started,
  finished: true,
  summary: { duration_s: 1800, distance_m, elevation_gain_m: 100 },
  ...more,
});

describe("power zones", () => {
  it.each([
    // F = 200: 0.56 F is 112 W, rounded half up per mille
    [0, 200, 0],
    [-50, 200, 0],
    [111.8, 200, 0],
    [111.9, 200, 1], // 559.5 ‰ rounds up to 560
    [152, 200, 2],
    [182, 200, 3],
    [212, 200, 4],
    [242, 200, 5],
    [100, 0, 5], // F is at least 1
  ])("%f W at FTP %i is zone %i", (p, f, want) => expect(zone_index(p, f)).toBe(want));

  it("time in zone needs a minute of samples and counts each sample as one second", () => {
    expect(time_in_zone(flat(59), 200)).toBeNull();
    expect(time_in_zone([...flat(40, 100), ...flat(20, 250)], 200)).toEqual([40, 0, 0, 0, 0, 20]);
  });
});

describe("comparison lines", () => {
  it.each([
    ["45 m on paris-seine is the Arc de Triomphe itself", 45, "paris-seine", { key: "rideStory.the_arc_de_triomphe" }],
    ["10 m on a road without a city is a quarter of the Friedensengel", 10, "lakeside", { key: "rideStory.of_label", label: "rideStory.the_friedensengel" }],
    ["5 m has no line", 5, null, null],
    ["6.5 m (a quarter of the lowest) has one", 6.5, null, { key: "rideStory.of_label", label: "rideStory.the_brandenburg_gate" }],
    ["30 m in paris: no Paris landmark reaches a quarter? the Arc does (0.6): a half", 30, "paris-seine", { key: "rideStory.of_label_2", label: "rideStory.the_arc_de_triomphe" }],
    ["700 m on paris-seine is 2.1× the Eiffel Tower", 700, "paris-seine", { key: "rideStory.times_label", values: { times: "2.1" }, label: "rideStory.the_eiffel_tower" }],
    ["40 m in berlin is more than the gate", 40, "berlin-landmarks", { key: "rideStory.times_label", values: { times: "1.5" }, label: "rideStory.the_brandenburg_gate" }],
  ])("%s", (_n, c, road, want) => expect(climb_line(c, road)).toEqual(want));

  it("a city whose landmarks all stay under a quarter counts storeys", () => {
    expect(climb_line(10, "paris-seine")).toEqual({ key: "cards.value_storeys", values: { value: 3 } });
    expect(climb_line(7, "paris-seine")).toEqual({ key: "cards.value_storeys", values: { value: 2 } });
  });

  it("earlier rides leave out this ride, later ones and the too short", () => {
    const now = noon(2026, 12, 16);
    const rides = [
      ride(1, now - 100, 5000),
      ride(2, now - 50, 5000, { finished: false, summary: null }),
      ride(3, now - 40, 5000, { summary: { duration_s: 59, distance_m: 1, elevation_gain_m: 0 } }),
      ride(9, now, 5000),
      ride(4, now + 10, 5000),
    ];
    expect(earlier_rides(rides, { rideId: 9, startedAtUnixS: now }).map((r) => r.id)).toEqual([1]);
  });

  it("weeks start on Monday and months on the first, local time", () => {
    // 16 December 2026 is a Wednesday.
    expect(new Date(period_start("week", noon(2026, 12, 16)) * 1000).toString()).toBe(new Date(2026, 11, 14).toString());
    expect(new Date(period_start("week", noon(2026, 12, 14)) * 1000).toString()).toBe(new Date(2026, 11, 14).toString());
    expect(new Date(period_start("week", noon(2026, 12, 20)) * 1000).toString()).toBe(new Date(2026, 11, 14).toString());
    expect(new Date(period_start("month", noon(2026, 12, 16)) * 1000).toString()).toBe(new Date(2026, 11, 1).toString());
  });

  it.each([
    ["a first ride ever has no line", [], null],
    ["longer than every earlier ride", [ride(1, noon(2026, 1, 5), 20000)], "ever"],
    ["beaten this year before the month: this month", [ride(1, noon(2026, 11, 5), 40000), ride(2, noon(2026, 12, 2), 20000)], "month"],
    ["beaten this month before the week: this week", [ride(1, noon(2026, 12, 2), 40000), ride(2, noon(2026, 12, 15), 20000)], "week"],
    ["beaten this week: no line", [ride(1, noon(2026, 12, 15), 40000)], null],
    ["an earlier ride without a summary cannot be beaten", [ride(1, noon(2026, 12, 15), 0, { summary: null })], null],
  ])("%s", (_n, earlier, want) => {
    expect(longest_period(30000, noon(2026, 12, 16), earlier as ListedRide[], noon(2026, 12, 16))).toBe(want);
  });

  it("a past ride outside this week and month can still be the longest ever", () => {
    const now = noon(2026, 12, 16);
    expect(longest_period(30000, noon(2026, 10, 1), [ride(1, noon(2026, 9, 1), 1000)], now)).toBe("ever");
    expect(longest_period(30000, noon(2026, 10, 1), [ride(1, noon(2026, 9, 1), 90000)], now)).toBeNull();
  });
});

describe("the ride story's chart", () => {
  it.each([
    [0, 1],
    [-3, 1],
    [1, 1],
    [7, 7.5],
    [101, 150],
    [0.3, 0.3],
    [2.6, 3],
    [999, 1000],
    [250, 250],
  ])("the nice maximum of %f is %f", (m, want) => expect(nice_max(m)).toBeCloseTo(want, 10));

  it.each([
    [300, [0, 300]],
    [600, [0, 600]],
    [3600, [0, 600, 1200, 1800, 2400, 3000, 3600]],
    [5000, [0, 1200, 2400, 3600, 4800]],
  ])("time ticks of %i s", (d, want) => expect(time_ticks(d)).toEqual(want));

  it("220 points over the samples, scaled with 6 m of air and coloured by the power around each", () => {
    const samples = Array.from({ length: 1000 }, (_, t) => sample(t, t < 500 ? 100 : 300, t < 500 ? 100 : 200));
    const pts = elevation_points(samples, 200);
    expect(pts).toHaveLength(220);
    expect([pts[0].t_s, pts[219].t_s]).toEqual([0, 999]);
    expect(pts[0].y).toBeCloseTo(0.06 + (0.82 * 6) / 112, 9);
    expect(pts[219].y).toBeCloseTo(0.06 + (0.82 * 106) / 112, 9);
    expect([pts[0].zone, pts[219].zone]).toEqual([0, 5]);
    expect(elevation_points([], 200)).toEqual([]);
  });

  it("a ride shorter than 300 samples has no best-5-minutes marker", () => {
    expect(story_markers(flat(299), null, 800).map((m) => m.kind)).toEqual(["max"]);
  });

  it("the climb, the best 5 minutes and max, sorted, the close one lifted", () => {
    // A climb of 40 m at 100 s, a hard block from 1000 s, the max at 1100 s.
    const samples = Array.from({ length: 2000 }, (_, t) => sample(t, t >= 1000 && t < 1300 ? (t === 1100 ? 600 : 300) : 150, t <= 100 ? 100 + 0.4 * t : 140));
    const m = story_markers(samples, null, 1000);
    expect(m.map((x) => [x.kind, x.t_s, x.value, x.level])).toEqual([
      ["climb", 100, 40, 0],
      ["max", 1100, 600, 0],
      ["best5", 1150, 301, 1],
    ]);
    // Under 500 px there is no max marker, and the bests' 300 s start is used.
    const bests: PowerBest[] = [{ duration_s: 300, power_w: 310, outcome: "new_record", record_before_w: 290, start_t_s: 50 }];
    expect(story_markers(samples, bests, 400).map((x) => [x.kind, x.t_s, x.value])).toEqual([["climb", 100, 40], ["best5", 200, 310]]);
  });

  it("a rise under half a metre is no climb", () => {
    expect(story_markers([sample(0, 100, 10), sample(1, 100, 10.4)], null, 100)).toEqual([]);
  });
});

describe("the workout story", () => {
  const plan = [
    { kind: "steady", duration_s: 600, from_permille: 500, to_permille: 500 },
    { kind: "steady", duration_s: 300, from_permille: 1000, to_permille: 1000 },
    { kind: "steady", duration_s: 300, from_permille: 500, to_permille: 500 },
  ];
  const block = (i: number, started: number, pedalled: number, extent: number) => ({ block_index: i, started_t_s: started, pedalled_s: pedalled, in_target_s: 0, extent_s: extent });

  it("slots start at the plan's clock, are at most the plan's length wide, and the line breaks at a gap", () => {
    // The first block cut to 100 s by a skip, the second ridden whole.
    const blocks = [block(0, 0, 100, 100), block(1, 100, 300, 300)];
    const samples = [sample(0, 100), sample(50, 100), sample(100, 320), sample(250, 320)];
    const c = workout_chart(plan, blocks, samples, 200, false);
    expect(c.bars.map((b) => [b.start_s, b.duration_s])).toEqual([[0, 600], [600, 300], [900, 300]]);
    expect(c.span_s).toBe(1200);
    expect(c.runs).toEqual([
      [[0, 100 / 200 / 1.6], [50, 100 / 200 / 1.6]],
      [[600, 1], [750, 1]],
    ]);
    expect(c.labels).toEqual([0, 600, 1200]);
  });

  it("the ramp test's clock holds the first, the ridden middle and the last blocks", () => {
    const ramp = [plan[0], plan[1], plan[1], plan[1], plan[2]];
    const c = workout_chart(ramp, [block(0, 0, 600, 600), block(1, 600, 300, 300)], [], 200, true);
    expect(c.bars.map((b) => b.plan_index)).toEqual([0, 1, 4]);
    expect(c.span_s).toBe(1200);
  });

  it("an end label only when it stands 120 s from the last", () => {
    expect(workout_chart([{ duration_s: 700 }], [], [], 200, false).labels).toEqual([0, 600]);
    expect(workout_chart([{ duration_s: 720 }], [], [], 200, false).labels).toEqual([0, 600, 720]);
  });
});

describe("power bests", () => {
  const best = (duration_s: number, power_w: number | null, outcome: PowerBest["outcome"], record_before_w: number | null = null): PowerBest => ({
    duration_s,
    power_w,
    outcome,
    record_before_w,
    start_t_s: 0,
  });

  it("tiles: durations, values with a no-break space, tags and notes", () => {
    const tiles = best_tiles([
      best(5, 812.4, "new_record", 780),
      best(60, 400, "first_record"),
      best(300, 280, "under_record", 300),
      best(1200, null, "no_best", 250),
      best(3600, null, "no_best"),
    ]);
    expect(tiles.map((t) => [t.duration, t.value, t.tag?.key ?? null, t.note])).toEqual([
      [{ text: "5 s" }, "812\u00a0W", "rideStory.record", { key: "rideStory.was_record_w", values: { record: 780 } }],
      [{ key: "rideStory.value_min", values: { value: 1 } }, "400\u00a0W", "rideStory.first", null],
      [{ key: "rideStory.value_min", values: { value: 5 } }, "280\u00a0W", null, { key: "rideStory.record_record_w", values: { record: 300 } }],
      [{ key: "rideStory.value_min", values: { value: 20 } }, "–", null, { key: "rideStory.record_record_w", values: { record: 250 } }],
      [{ text: "1 h" }, "–", null, { key: "rideStory.longer_than_this_ride" }],
    ]);
    // Records enter last, 70 ms apart.
    expect(best_entry_delays(tiles)).toEqual([280, 0, 70, 140, 210]);
  });

  it.each([
    ["one record", [best(5, 800, "new_record")], false, { key: "rideStory.a_new_record" }],
    ["two records", [best(5, 800, "new_record"), best(60, 500, "new_record")], false, { key: "rideStory.records_new_records", values: { records: 2 } }],
    ["one record, past ride", [best(5, 800, "new_record")], true, { key: "rideStory.set_a_record" }],
    ["two records, past ride", [best(5, 800, "new_record"), best(60, 500, "new_record")], true, { key: "rideStory.set_records_records", values: { records: 2 } }],
    ["first records", [best(5, 800, "first_record"), best(60, 500, "under_record")], false, { key: "rideStory.your_first_records" }],
    ["nothing new", [best(5, 800, "under_record")], false, { key: "rideStory.this_ride_s_bests" }],
  ])("title: %s", (_n, bests, history, want) => expect(bests_title(bests, history)).toEqual(want));
});

describe("highlights", () => {
  const now = noon(2026, 12, 16);
  const summary = { duration_s: 1800, distance_m: 30000, elevation_gain_m: 120, average_power_w: 200 };
  const report = (samples: Sample[] = []) =>
    just_finished_report({ ride_id: 9, summary, samples: samples as never, blocks: [] }, null, now, null, now);

  it.each([
    [59 * 60, "59 min"],
    [3600, "1 h 00"],
    [3600 + 5 * 60, "1 h 05"],
  ])("week time of %i s", (s, want) => expect(week_time(s)).toBe(want));

  it("a first ride shows only the work done, from average power without samples", () => {
    expect(highlights(report(), [], now)).toEqual([
      { id: "work", value: "360 kJ", under: { key: "rideStory.count_croissants", values: { count: 1 } } },
    ]);
  });

  it("longest and most climbing this week, the week's rides, and the work from positive power", () => {
    const earlier = [ride(1, noon(2026, 12, 2), 50000, { summary: { duration_s: 3600, distance_m: 50000, elevation_gain_m: 500 } }), ride(2, noon(2026, 12, 15), 10000)];
    const samples = [...flat(600, 300), ...flat(10, -40)];
    const bibs = highlights(report(samples), earlier, now);
    expect(bibs.map((b) => [b.id, b.value, b.under])).toEqual([
      ["longest", "30.0 km", { key: "rideStory.this_week" }],
      ["climbing", "120 m", { key: "rideStory.this_week" }],
      ["week", "2", { key: "rideStory.inthesaddle_in_the_saddle", values: { inTheSaddle: "1 h 00" } }],
      ["work", "180 kJ", { key: "rideStory.count_croissants", values: { count: 1 } }],
    ]);
  });
});

describe("what the ride earned", () => {
  it.each([
    ["a failed or odd answer is none", "oops", { state: "none" }],
    ["an unknown state is none", { state: "paid" }, { state: "none" }],
    ["none", { state: "none" }, { state: "none" }],
  ])("%s", (_n, a, want) => expect(earned_view(a)).toEqual(want));

  it("reads the numbers, the levels and the items; bad values fall back", () => {
    const v = earned_view({
      state: "done", xp: 420, cols: 31, boost_xp: 20, ride_ons: 3, capped: false, paused: true,
      rider_level_before: 3, rider_level_after: 4, rider_level_reached: 4,
      unlocked: [{ id: "jersey-blue", min_rider_level: 4 }, { nope: 1 }], feat_items: ["bell", 7],
    });
    expect(v).toEqual({
      state: "done", xp: 420, cols: 31, boost_xp: 20, ride_ons: 3, capped: false, paused: true,
      rider_level_before: 3, rider_level_after: 4, rider_level_reached: 4,
      unlocked: [{ id: "jersey-blue", min_rider_level: 4 }], feat_items: ["bell"],
    });
    expect(earned_view({ state: "counting", xp: -1, cols: "x" })).toMatchObject({ state: "counting", xp: 0, cols: 0, rider_level_reached: null, unlocked: [] });
  });

  it.each([
    ["asks again while counting, until done", [{ state: "counting", xp: 1 }, { state: "counting", xp: 2 }, { state: "done", xp: 3 }], ["counting", "counting", "done"], "done", 3],
    ["still counting is final", [{ state: "still_counting" }, { state: "done" }], ["still_counting"], "still_counting", 1],
    ["a failed ask counts as none and stops", [{ state: "counting" }, new Error("not available")], ["counting", "none"], "none", 2],
  ])("earnings: %s", async (_n, answers, shown, settled, asks) => {
    const queue = [...answers];
    let asked = 0;
    const seen: string[] = [];
    const ask = () => {
      asked++;
      const a = queue.shift();
      return a instanceof Error ? Promise.reject(a) : Promise.resolve(a);
    };
    const v = await follow_earnings(ask, (x) => seen.push(x.state), () => true);
    expect([seen, v?.state, asked]).toEqual([shown, settled, asks]);
  });

  it("earnings: a page closed while asking shows nothing more and asks no more", async () => {
    let open = true;
    let asked = 0;
    const seen: string[] = [];
    const ask = () => {
      asked++;
      open = false;
      return Promise.resolve({ state: "counting" });
    };
    expect(await follow_earnings(ask, (x) => seen.push(x.state), () => open)).toBeNull();
    expect([seen, asked]).toEqual([[], 1]);
  });

  it("the meter runs from the share before this ride's experience to now", () => {
    // Level 3 spans 3000..6000 XP; 1500 to the next is 4500 now, 4200 before 300 XP.
    expect(meter_shares({ state: "shown", rider_level: 3, xp_to_next: 1500, fraction: 0.5 }, 300)).toEqual({ level: 3, from: 0.4, to: 0.5, toNext: 1500 });
    // More experience than the level holds starts the bar empty.
    expect(meter_shares({ state: "shown", rider_level: 3, xp_to_next: 1500 }, 5000)?.from).toBe(0);
    expect(meter_shares({ state: "shown", rider_level: 60, xp_to_next: null }, 10)).toEqual({ level: 60, from: 1, to: 1, toNext: null });
    expect(meter_shares({ state: "hidden" }, 10)).toBeNull();
  });
});

describe("the reveal", () => {
  it.each([
    ["board", false, false, "timed"],
    ["story", false, false, "scroll"],
    ["pages", false, false, "scroll"],
    ["board", true, false, "rest"],
    ["board", false, true, "rest"],
  ] as const)("%s, history %s, reduced %s: %s", (layout, history, reduced, want) => {
    expect(reveal_plan(layout, history, reduced).kind).toBe(want);
  });
});
