import { describe, expect, it } from "vitest";
import { local_day, next_name, only_finished_ride, progress_step, road_card, week_card } from "./training";

describe("the training poller", () => {
  const update = { id: 4, ftp_w: 231.6, from_ftp_w: 220, reason: { kind: "lay_off" } };
  it.each([
    ["ready keeps the progress and the update", { status: "ready", progress: { rides_done: 3, rides_planned_total: 24 }, ftp_update: update }, 0,
      { kind: "ready", progress: { done: 3, total: 24, next: null }, ftpUpdate: { id: 4, ftp_w: 232, from_ftp_w: 220, reason: { kind: "lay_off" } } }],
    ["ready without progress or update", { status: "ready", progress: null, ftp_update: null }, 0, { kind: "ready", progress: null, ftpUpdate: null }],
    ["none shows nothing", { status: "none" }, 0, { kind: "none" }],
    ["pending asks again", { status: "pending" }, 9999, { kind: "retry", offline: false }],
    ["still pending after 10 s: offline", { status: "pending" }, 10_000, { kind: "retry", offline: true }],
    ["a failure asks again", new Error("could not open the ride database"), 200, { kind: "retry", offline: false }],
    ["an answer of another shape asks again", "ready", 12_000, { kind: "retry", offline: true }],
  ])("%s", (_n, answer, elapsed, want) => {
    expect(progress_step(answer, elapsed)).toEqual(want);
  });

  it("reads the next ride's kind, else its focus, and needs its day and minutes", () => {
    const next = (n: unknown) => (progress_step({ status: "ready", progress: { rides_done: 1, rides_planned_total: 2, next: n } }, 0) as { progress: { next: unknown } }).progress.next;
    expect(next({ day: 20500, target_minutes: 44.6, kind: "ftp_check" })).toEqual({ day: 20500, minutes: 45, kind: "ftp_check" });
    expect(next({ day: 20500, target_minutes: 60, kind: "workout", focus: "vo2max" })).toEqual({ day: 20500, minutes: 60, kind: "vo2max" });
    expect(next({ target_minutes: 60, focus: "tempo" })).toBeNull();
    expect([next_name("ftp_check"), next_name("recovery"), next_name("sweet_spot")]).toEqual([{ key: "summary.ftp_check" }, { key: "summary.recovery_ride" }, { focus: "sweet_spot" }]);
  });
});

describe("the training cards", () => {
  it.each([
    ["rides still to go", 3, 24, { done: 3, total: 24, left: 21 }],
    ["the plan done", 24, 24, { done: 24, total: 24, left: 0 }],
    ["no plan", 0, 0, null],
  ])("road: %s", (_n, done, total, want) => {
    expect(road_card({ done, total, next: null })).toEqual(want);
  });

  const plan = {
    planned: true,
    weeks: [
      { start_day: 100, end_day: 106, rides: [{ day: 101 }, { day: 103 }, { day: 105 }] },
      { start_day: 107, end_day: 113, rides: [{ day: 108 }, { day: 110 }] },
      { start_day: 114, end_day: 120, rides: [] },
    ],
  };
  it.each([
    ["first week", 2, 104, { done: 2, total: 3, left: 1 }],
    ["second week less the first week's rides", 4, 110, { done: 1, total: 2, left: 1 }],
    ["done kept within the week", 9, 113, { done: 2, total: 2, left: 0 }],
    ["behind: never below 0", 1, 108, { done: 0, total: 2, left: 2 }],
    ["a week without rides", 5, 115, null],
    ["today outside the plan", 5, 200, null],
  ])("week: %s", (_n, done, today, want) => {
    expect(week_card(plan, { done, total: 5, next: null }, today)).toEqual(want);
  });

  it("no week card for a plan that is not planned", () => {
    expect(week_card({ ...plan, planned: false }, { done: 1, total: 5, next: null }, 104)).toBeNull();
  });

  it.each([
    ["the only finished ride", [{ id: 7, finished: true }, { id: 6, finished: false }], 7, true],
    ["another finished before", [{ id: 7, finished: true }, { id: 2, finished: true }], 7, false],
    ["not this ride", [{ id: 2, finished: true }], 7, false],
    ["no local id", [{ id: 7, finished: true }], null, false],
  ])("first-ride medal: %s", (_n, rides, id, want) => {
    expect(only_finished_ride(rides, id)).toBe(want);
  });

  it("counts today by the local calendar", () => {
    expect(local_day(new Date(1970, 0, 2, 23, 59))).toBe(1);
  });
});
