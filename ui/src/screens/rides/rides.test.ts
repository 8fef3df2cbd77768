import { describe, expect, it } from "vitest";
import type { RideListItem } from "../../lib/api/store";
import {
  difference,
  distance_km,
  group_rides,
  import_failure_key,
  is_short,
  moved_pick,
  pick_after_delete,
  pick_in_span,
  period_span,
  previous_so_far,
  ramp_result,
  ride_key,
  ride_kind,
  ride_time,
  ride_time_bars,
  rides_layout,
  span_rides,
  totals_of,
} from "./rides";

const at = (y: number, mo: number, d: number, h = 12) => new Date(y, mo - 1, d, h).getTime() / 1000;
let next_id = 1;
function ride(started: number, more: Partial<RideListItem> = {}): RideListItem {
  const id = next_id++;
  return {
    id, uid: `u-${id}`, on_this_machine: true, name: "Lakeside Loop", started_at_unix_s: started, finished: true,
    summary: { duration_s: 1800, distance_m: 12000, elevation_gain_m: 80, average_power_w: 180, max_power_w: 300, average_cadence_rpm: 85, normalised_power_w: null, average_heart_rate_bpm: null, max_heart_rate_bpm: null },
    workout_name: null, workout_ftp_w: null, ftp_test_protocol: null, ftp_test_ftp_w: null, ftp_test_effort_w: null, ftp_test_effort_s: null, ftp_test_invalid: null, ftp_offer: null, power_trace: [],
    ...more,
  };
}
const summary_of = (duration_s: number) => ({ ...ride(0).summary!, duration_s });

describe("a listed ride", () => {
  it.each([
    ["a 40 s unfinished start", { finished: false, summary: summary_of(40) }, true],
    ["an unfinished start without a summary", { finished: false, summary: null }, true],
    ["an unfinished ride of a minute", { finished: false, summary: summary_of(60) }, false],
    ["a finished ride of 40 s", { summary: summary_of(40) }, false],
  ])("%s is short: %s", (_n, more, want) => {
    expect(is_short(ride(0, more))).toBe(want);
  });

  it.each([
    ["ramp wins", { ftp_test_protocol: "ramp", workout_name: "Ramp", uid: "out" }, "ramp"],
    ["outdoor by uid", { uid: "out", workout_name: "Tempo" }, "outdoor"],
    ["workout", { workout_name: "Tempo" }, "workout"],
    ["free", {}, "free"],
  ])("kind: %s", (_n, more, want) => {
    expect(ride_kind(ride(0, more), ["out"])).toBe(want);
  });

  it.each([
    ["invalid", { ftp_test_invalid: "trainer_silent" }, { key: "rides.no_result", reason: "trainer silent" }],
    ["no found FTP", {}, { key: "rides.no_result" }],
    ["used", { ftp_test_ftp_w: 251, ftp_offer: "used" }, { key: "rides.ftp_test_ftp_w_w", values: { ftp_test_ftp_w: 251 } }],
    ["kept", { ftp_test_ftp_w: 251, ftp_offer: "kept", workout_ftp_w: 230 }, { key: "rides.kept_workout_ftp_w_w", values: { workout_ftp_w: 230 } }],
  ])("ramp result: %s", (_n, more, want) => {
    expect(ramp_result(ride(0, more))).toEqual(want);
  });

  it("goes by its uid only when it is not on this machine", () => {
    expect([ride_key(ride(0, { id: 4 })), ride_key(ride(0, { id: 0, uid: "abc", on_this_machine: false }))]).toEqual(["4", "abc"]);
  });

  it.each([
    [3929, "1h 05"],
    [3600, "1h 00"],
    [3570, "1h 00"],
    [2700, "45m"],
    [29, "0m"],
  ])("ride time of %i s is %s", (s, want) => expect(ride_time(s)).toBe(want));

  it.each([
    [9949, "9.9"],
    [9999, "10.0"],
    [10000, "10"],
    [42195, "42"],
  ])("%i m is %s km", (m, want) => expect(distance_km(m)).toBe(want));
});

describe("an import's failure", () => {
  it.each([
    ["unsupported_format", "rides.only_fit_tcx_and_gpx"],
    ["malformed_file", "rides.that_file_could_not_be"],
    ["no_samples", "rides.that_file_holds_no_ride"],
    ["too_large", "rides.that_file_is_too_large"],
    ["unreadable_file", "rides.that_file_could_not_be_2"],
    ["sign_in", "rides.sign_in_to_import_a"],
    ["unreachable", "rides.your_account_could_not_be"],
    ["the directory said no", "rides.that_ride_could_not_be"],
    ["constructor", "rides.that_ride_could_not_be"],
  ])("%s reads %s", (text, key) => expect(import_failure_key(text)).toBe(key));
});

describe("periods and groups", () => {
  const now = at(2026, 5, 31, 9); // Sunday 31 May 2026

  it("a month runs from its first day to the next month's", () => {
    expect(period_span("month", now)).toEqual({ from: at(2026, 5, 1, 0), to: at(2026, 6, 1, 0) });
    expect(period_span("week", now)).toEqual({ from: at(2026, 5, 25, 0), to: at(2026, 6, 1, 0) });
  });

  it("lists the span's rides newest first and hides short starts unless shown", () => {
    const old = ride(at(2026, 4, 30));
    const a = ride(at(2026, 5, 26));
    const b = ride(at(2026, 5, 29));
    const short = ride(at(2026, 5, 30), { finished: false, summary: summary_of(40) });
    const rides = [old, a, short, b];
    expect(span_rides(rides, "week", now, false)).toEqual({ rides: [b, a], hidden: 1 });
    expect(span_rides(rides, "week", now, true).rides).toEqual([short, b, a]);
    expect(span_rides(rides, "all", now, false).rides).toEqual([b, a, old]);
  });

  it("groups a month by week, and leaves short starts out of a group's totals", () => {
    const rides = [
      ride(at(2026, 5, 30), { finished: false, summary: summary_of(40) }),
      ride(at(2026, 5, 26)),
      ride(at(2026, 5, 20)),
      ride(at(2026, 5, 4)),
    ];
    const groups = group_rides(rides, "month", now);
    expect(groups.map((g) => [g.label, g.rides.length, g.count, g.seconds])).toEqual([
      [{ kind: "this_week" }, 2, 1, 1800],
      [{ kind: "last_week" }, 1, 1, 1800],
      [{ kind: "week_of", day: 4, month: 4 }, 1, 1, 1800],
    ]);
  });

  it("groups all time by month, with the year when it is not this one", () => {
    const groups = group_rides([ride(at(2026, 5, 2)), ride(at(2026, 1, 9)), ride(at(2025, 12, 24))], "all", now);
    expect(groups.map((g) => g.label)).toEqual([
      { kind: "month", month: 4, year: null },
      { kind: "month", month: 0, year: null },
      { kind: "month", month: 11, year: 2025 },
    ]);
  });
});

describe("totals against the previous period so far", () => {
  const at_time = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;

  it.each([
    ["Monday morning: last week's Monday up to the same time", "week", at_time(2026, 6, 1, 8, 30), at_time(2026, 5, 25, 0), at_time(2026, 5, 25, 8, 30), "rides.last_week"],
    ["31 May: 1 April up to 30 April at the time of day", "month", at_time(2026, 5, 31, 18), at_time(2026, 4, 1, 0), at_time(2026, 4, 30, 18), "rides.last_month"],
    ["31 March: February is capped at its 28 days", "month", at_time(2026, 3, 31, 7), at_time(2026, 2, 1, 0), at_time(2026, 2, 28, 7), "rides.last_month"],
    ["a year: 1 January up to the same date", "year", at_time(2026, 7, 14, 12), at_time(2025, 1, 1, 0), at_time(2025, 7, 14, 12), "rides.last_year"],
    ["29 February: the year before ends on 28 February", "year", at_time(2028, 2, 29, 12), at_time(2027, 1, 1, 0), at_time(2027, 2, 28, 12), "rides.last_year"],
  ] as const)("%s", (_n, period, now, from, to, name) => {
    expect(previous_so_far(period, now)).toEqual({ from, to, name });
  });

  it("all time has no previous period", () => {
    expect(previous_so_far("all", at_time(2026, 5, 31, 9))).toBeNull();
  });

  it("leaves short starts out of the totals", () => {
    const rides = [ride(0), ride(0, { finished: false, summary: summary_of(40) }), ride(0, { summary: { ...summary_of(600), distance_m: 5000, elevation_gain_m: 20 } })];
    expect(totals_of(rides)).toEqual({ rides: 2, seconds: 2400, metres: 17000, climbed: 100 });
  });

  it.each([
    [5, 3, { sign: "+", value: 2, less: false }],
    [3, 5, { sign: "\u2212", value: 2, less: true }],
    [4, 4, { sign: "+", value: 0, less: false }],
  ])("%i against %i", (now, before, want) => expect(difference(now, before)).toEqual(want));
});

describe("the ride-time chart", () => {
  const now = at(2026, 5, 27, 15); // Wednesday 27 May 2026

  it("a week: a bar a day, the ridden ones at least 4 %, the others 2.5 %, days to come empty", () => {
    const rides = [ride(at(2026, 5, 25, 9), { summary: summary_of(3600) }), ride(at(2026, 5, 26, 9), { summary: summary_of(60) }), ride(at(2026, 5, 27, 7), { finished: false, summary: summary_of(30) })];
    const bars = ride_time_bars(rides, "week", now);
    expect(bars.map((b) => [b.seconds, b.height, b.today])).toEqual([
      [3600, 1, false],
      [60, 0.04, false],
      [0, 0.025, true],
      [0, 0, false],
      [0, 0, false],
      [0, 0, false],
      [0, 0, false],
    ]);
  });

  it("a month labels the 1st and every fifth day; a year has twelve bars; all time none", () => {
    const month = ride_time_bars([], "month", now);
    expect(month.length).toBe(31);
    expect(month.flatMap((b, i) => (b.labelled ? [i + 1] : []))).toEqual([1, 5, 10, 15, 20, 25, 30]);
    expect(ride_time_bars([], "year", now).map((b) => b.today)).toEqual([false, false, false, false, true, false, false, false, false, false, false, false]);
    expect(ride_time_bars([], "all", now)).toEqual([]);
  });
});

describe("the picked ride", () => {
  const rides = [ride(3, { id: 3 }), ride(2, { id: 2 }), ride(1, { id: 0, uid: "acc", on_this_machine: false })];

  it.each([
    [1000, 600, "halves"],
    [999, 900, "sheet"],
    [1920, 599, "sheet"],
    [800, 500, "sheet"],
  ] as const)("%i × %i lays out as %s", (w, h, want) => expect(rides_layout(w, h)).toBe(want));

  it.each([
    ["down from the first", "3", 1, "2"],
    ["down on the last stays on it", "acc", 1, "acc"],
    ["up on the first stays on it", "3", -1, "3"],
    ["none picked: the first", null, 1, "3"],
    ["a pick no longer listed: the first", "9", -1, "3"],
  ] as const)("arrows: %s", (_n, picked, step, want) => {
    expect(moved_pick(rides, picked, step)).toBe(want);
  });

  it.each([
    ["kept when the span holds it", "2", "halves", "2"],
    ["else the first side by side", "9", "halves", "3"],
    ["else none as a sheet", "9", "sheet", null],
    ["kept as a sheet too", "acc", "sheet", "acc"],
  ] as const)("a new period: %s", (_n, picked, layout, want) => {
    expect(pick_in_span(rides, picked, layout)).toBe(want);
  });

  it.each([
    ["the next one", "3", "halves", "2"],
    ["the one before at the end", "acc", "halves", "2"],
    ["none when it was the only one", "x", "halves", null],
    ["none as a sheet", "3", "sheet", null],
  ] as const)("after a delete: %s", (_n, gone, layout, want) => {
    const list = gone === "x" ? [ride(1, { id: 0, uid: "x", on_this_machine: false })] : rides;
    expect(pick_after_delete(list, gone, layout)).toBe(want);
  });
});
