import { describe, expect, it } from "vitest";
import {
  page_in_view,
  date_line,
  ftp_card,
  ftp_change,
  history_decision,
  history_report,
  in_target_percent,
  just_finished_report,
  layout_mode,
  offer_on_done,
  undone_offer,
  part_of_day,
  road_named,
  segment_time,
  segments_of,
  sub_kind,
  summary_actions,
} from "./report";

const summary = { duration_s: 3600, distance_m: 30000, elevation_gain_m: 300, average_power_w: 200 };
const finished = (ftp_test: unknown = null, more = {}) =>
  just_finished_report({ ride_id: 5, summary, samples: [], blocks: [], power_bests: null, ftp_test: ftp_test as never, ...more }, { name: "Lakeside" }, 100, null, 999);

describe("ride report", () => {
  it("just finished: names the road, else Your ride, and the start, else now", () => {
    expect(finished()).toMatchObject({ rideId: 5, name: "Lakeside", startedAtUnixS: 100, finished: true, ftpOffer: null });
    const r = just_finished_report({ ride_id: null, summary: null }, null, null, null, 999);
    expect([r.name, r.startedAtUnixS, r.rideId]).toEqual(["Your ride", 999, null]);
  });

  it("keeps a workout only when blocks were ridden", () => {
    const w = { name: "Over-unders", rider_ftp_w: 240, blocks: [1] };
    const block = { block_index: 0, started_t_s: 0, pedalled_s: 10, in_target_s: 5 };
    expect(just_finished_report({ blocks: [] }, null, 0, w, 0).workout).toBeNull();
    expect(just_finished_report({ blocks: [block] }, null, 0, w, 0).workout).toEqual({ name: "Over-unders", riderFtpW: 240, plan: [1] });
  });

  it.each([
    ["invalid wins", { ftp_test_invalid: "too_short", ftp_test_ftp_w: 200 }, { kind: "invalid", reason: "too_short" }],
    ["valid from the found watts", { ftp_test_ftp_w: 230, ftp_test_effort_w: null }, { kind: "valid", ftpW: 230, bestMinuteW: 0, end: null, rampBlocks: null }],
    ["no test", {}, null],
  ])("history: %s", (_n, row, want) => {
    const r = history_report({
      row: { id: 3, uid: "u", on_this_machine: false, name: "R", started_at_unix_s: 1, finished: false, summary: null, workout_name: null, workout_ftp_w: null, ftp_test_ftp_w: null, ftp_test_effort_w: null, ftp_test_invalid: null, ftp_offer: null, ...row },
      plan: null, samples: [], blocks: [], power_bests: null,
    });
    expect(r.ftpTest).toEqual(want);
    expect(r.rideId).toBeNull();
  });
});

describe("summary decisions", () => {
  it.each([
    [600, 800, "story", false],
    [1280, 700, "board", true],
    [1920, 1080, "board", false],
    [480, 900, "pages", false],
    [800, 500, "story", false],
  ])("layout of %i × %i", (w, h, layout, laptop) => {
    expect(layout_mode(w, h)).toEqual({ layout, laptop });
  });

  it.each([[5, "morning"], [11, "morning"], [12, "this_afternoon"], [16, "this_afternoon"], [17, "this_evening"], [20, "this_evening"], [21, "tonight"], [4, "tonight"]])(
    "hour %i is %s",
    (h, want) => expect(part_of_day(h)).toBe(want),
  );

  it.each([
    [[], null],
    [[{ pedalled_s: 0, in_target_s: 0 }], null],
    [[{ pedalled_s: 100, in_target_s: 80 }, { pedalled_s: 100, in_target_s: 81 }], 81],
  ])("in target of %j is %s", (blocks, want) => {
    expect(in_target_percent(blocks.map((b, i) => ({ block_index: i, started_t_s: 0, ...b })))).toBe(want);
  });

  it.each([
    ["180 against the default 150: big, the default note", 180, 150, true, { watts: "+30 W", percent: "+20%" }, "default"],
    ["180 against a rider-set 150: the new-trainer note", 180, 150, false, { watts: "+30 W", percent: "+20%" }, "new_trainer"],
    ["172 against 150 is under 15 %", 172, 150, true, { watts: "+22 W", percent: "+15%" }, null],
    ["a drop uses the minus sign", 120, 150, false, { watts: "\u221230 W", percent: "\u221220%" }, "new_trainer"],
  ])("%s", (_n, found, ridden, is_default, change, note) => {
    const card = ftp_card(finished({ kind: "valid", ftp_w: found, effort: { mean_w: found / 0.75 } }), "just-finished", ridden, is_default);
    expect(card).toMatchObject({ kind: "offer", change, note });
  });

  it("a percentage against 0 W is 0", () => {
    expect(ftp_change(200, 0).percent).toBe("+0%");
  });

  it("an invalid ramp test never asks and sends no offer on Done", () => {
    const r = finished({ kind: "invalid", reason: "trainer_silent" });
    expect(ftp_card(r, "just-finished", 200, false)).toEqual({ kind: "invalid", reason: "trainer_silent", riddenW: 200 });
    expect(offer_on_done(r, null)).toBe(false);
  });

  it.each([
    ["Use undone keeps it, and Done sends nothing more", "used", "kept"],
    ["Keep undone uses it", "kept", "used"],
    ["nothing answered stays unanswered", null, null],
  ] as const)("undo: %s", (_what, choice, after) => {
    const r = finished({ kind: "valid", ftp_w: 210, effort: { mean_w: 280 } });
    expect(undone_offer(choice)).toBe(after);
    expect(offer_on_done(r, undone_offer(choice))).toBe(after === null);
  });

  it("Done sends kept only for a valid offer left unanswered", () => {
    const r = finished({ kind: "valid", ftp_w: 210, effort: { mean_w: 280 } });
    expect([offer_on_done(r, null), offer_on_done(r, "used"), offer_on_done(finished(), null)]).toEqual([true, false, false]);
  });

  it("no card without a summary", () => {
    expect(ftp_card(finished({ kind: "valid", ftp_w: 1 }, { summary: null }), "just-finished", 1, false)).toBeNull();
  });
});

describe("history mode", () => {
  const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;
  const words = { today: "Today", yesterday: "Yesterday" };
  const now = new Date(2026, 2, 1, 0, 30); // Sunday 1 March 2026, 00:30

  it.each([
    ["earlier today, hours and minutes in two digits", at(2026, 3, 1, 0, 5), "Today · Sunday 1 March · 00:05"],
    ["late yesterday, across a month's end", at(2026, 2, 28, 23, 59), "Yesterday · Saturday 28 February · 23:59"],
    ["two days ago has no word", at(2026, 2, 27, 7, 0), "Friday 27 February · 07:00"],
    ["a year ago on the same date has no word", at(2025, 3, 1, 12, 0), "Saturday 1 March · 12:00"],
  ])("date line: %s", (_n, started, want) => {
    expect(date_line(started, now, "en-GB", words)).toBe(want);
  });

  const report = (row: Record<string, unknown>) =>
    history_report({
      row: { id: 3, uid: "u-1", on_this_machine: true, name: "Lakeside Loop", started_at_unix_s: 1, finished: true, summary: null, workout_name: null, workout_ftp_w: null, ftp_test_ftp_w: null, ftp_test_effort_w: null, ftp_test_invalid: null, ftp_offer: null, ...row } as never,
      plan: null, samples: [], blocks: [], power_bests: null,
    });

  it.each([
    ["a ride on this machine with a uid: back, export, delete", {}, { primary: "back", export: true, delete: true }],
    ["a ride only the account knows: no export", { on_this_machine: false }, { primary: "back", export: false, delete: true }],
    ["a ride without a uid is not the account's: no delete", { uid: "" }, { primary: "back", export: true, delete: false }],
  ])("actions: %s", (_n, row, want) => {
    expect(summary_actions(report(row), "history")).toEqual(want);
  });

  it("just finished: Done and export, never delete, also without a local id", () => {
    expect(summary_actions({ rideId: 5, uid: null }, "just-finished")).toEqual({ primary: "done", export: true, delete: false });
    expect(summary_actions({ rideId: null, uid: null }, "just-finished")).toEqual({ primary: "done", export: true, delete: false });
  });

  it.each([
    ["a workout", { workout_name: "Over-unders", finished: false }, "history", "workout"],
    ["an unfinished past ride", { finished: false }, "history", "unfinished"],
    ["a finished past ride", {}, "history", "free"],
    ["just finished is never unfinished", { finished: false }, "just-finished", "free"],
  ] as const)("sub-line of %s", (_n, row, mode, want) => {
    expect(sub_kind(report(row), mode)).toBe(want);
  });

  it("reads the offer and the workout from the row, tolerating a plan that is not a list", () => {
    const r = report({ ftp_offer: "used", workout_name: "Ramp", workout_ftp_w: null, ftp_test_ftp_w: 250 });
    expect(r.ftpOffer).toBe("used");
    expect(r.workout).toEqual({ name: "Ramp", riderFtpW: 0, plan: [] });
    expect(report({ ftp_offer: "maybe" }).ftpOffer).toBeNull();
  });

  it.each([
    ["used", "used", { key: "summary.you_used_used_w_you", values: { used: 250, riding: 200 } }],
    ["kept", "kept", { key: "summary.you_kept_kept_w_this", values: { kept: 200, found: 250 } }],
    ["no decision", null, { key: "summary.no_decision_was_made_your", values: { riddenFtpW: 200 } }],
  ] as const)("a past ramp test's line: %s", (_n, offer, want) => {
    expect(history_decision(offer, 250, 200)).toEqual(want);
  });

  it("a past valid ramp test takes the history card, an invalid one its reason", () => {
    const summary = { duration_s: 1200, distance_m: 1, elevation_gain_m: 0, average_power_w: 1 };
    expect(ftp_card(report({ summary, ftp_test_ftp_w: 250, ftp_offer: "kept" }), "history", 200, false)).toEqual({ kind: "history", offer: "kept", found: 250 });
    expect(ftp_card(report({ summary, ftp_test_invalid: "ran_out" }), "history", 200, false)).toEqual({ kind: "invalid", reason: "ran_out", riddenW: 200 });
  });

  it("finds the road by the ride's exact name", () => {
    const roads = [{ id: "demo-loop", name: "Lakeside Loop" }, { id: "demo-hills", name: "Lakeside Hills" }];
    expect(road_named(roads, "Lakeside Hills")?.id).toBe("demo-hills");
    expect(road_named(roads, "lakeside loop")).toBeNull();
  });
});

describe("segments", () => {
  it.each([
    [65_432, "1:05.4"],
    [59_960, "1:00.0"],
    [59_949, "0:59.9"],
    [0, "0:00.0"],
    [3_725_050, "62:05.1"],
  ])("%i ms reads %s", (ms, want) => expect(segment_time(ms)).toBe(want));

  it("keeps only entries with a name and a time", () => {
    expect(segments_of([{ segment: 1, name: "Climb", elapsed_ms: 1000 }, { name: "x" }, null, { name: 2, elapsed_ms: 1 }])).toEqual([{ name: "Climb", elapsed_ms: 1000 }]);
    expect(segments_of(null)).toEqual([]);
  });
});

describe("the page in view in pages", () => {
  it.each([
    ["at the start", 0, 400, 5, 0],
    ["just short of half way to the next", 199, 400, 5, 0],
    ["over half way to the next", 201, 400, 5, 1],
    ["on the last page", 1600, 400, 5, 4],
    ["scrolled past the last (overscroll)", 2100, 400, 5, 4],
    ["scrolled before the first (overscroll)", -80, 400, 5, 0],
    ["no width yet", 300, 0, 5, 0],
    ["no pages", 300, 400, 0, 0],
  ])("%s", (_what, left, width, pages, want) => expect(page_in_view(left, width, pages)).toBe(want));
});
