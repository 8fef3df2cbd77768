import { describe, expect, it } from "vitest";
import { ftp_card, ftp_change, history_report, in_target_percent, just_finished_report, layout_mode, offer_on_done, part_of_day } from "./report";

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

  it("Done sends kept only for a valid offer left unanswered", () => {
    const r = finished({ kind: "valid", ftp_w: 210, effort: { mean_w: 280 } });
    expect([offer_on_done(r, null), offer_on_done(r, "used"), offer_on_done(finished(), null)]).toEqual([true, false, false]);
  });

  it("no card without a summary", () => {
    expect(ftp_card(finished({ kind: "valid", ftp_w: 1 }, { summary: null }), "just-finished", 1, false)).toBeNull();
  });
});
