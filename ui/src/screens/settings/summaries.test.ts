import { describe, expect, it } from "vitest";
import english from "../../locales/en.json";
import { PRESETS, read_settings, type Settings } from "../../lib/stores/settings";
import { account_row, failure_text, parse_status, type AccountRow } from "./accounts";
import { felt_grade, summary, tunes_on_count } from "./summaries";

const en = english as Record<string, string>;
const t = (key: string, values: Record<string, string | number> = {}) =>
  (en[key] ?? key).replace(/\{(\w+)\}/g, (_, k) => String(values[k] ?? `{${k}}`));
const settings = (over: Partial<Settings> = {}): Settings => ({ ...read_settings({ present: false }, null, false), riderName: "Ana Ruiz", ...over });

describe("category summaries", () => {
  it.each([
    ["riding", {}, null, true, "Ana Ruiz · Virtual gears · 2 km ahead"],
    ["riding", { virtualGears: false, difficulty: 0.35, roadAheadKm: 5 }, null, true, "Ana Ruiz · 35% difficulty · 5 km ahead"],
    ["graphics", { ...PRESETS.best, lookPin: null }, null, true, "Best · Match my time"],
    ["graphics", { ...PRESETS.lightest, lookPin: "golden_hour" }, null, true, "Lightest · Golden hour"],
    ["graphics", { ...PRESETS.best, treeDetail: "low", lookPin: "night" }, null, true, "Custom · Night"],
    ["sound", { masterVolume: 0 }, "Summit", true, "Muted"],
    ["sound", { masterVolume: 0.8 }, "Summit", true, "Volume 80% · ♪ Summit"],
    ["sound", { masterVolume: 0.35 }, null, true, "Volume 35%"],
    ["app", { fullscreen: true }, null, true, "Fullscreen · licences, sign out"],
    ["app", { fullscreen: false }, null, true, "Windowed · licences, sign out"],
    ["app", { fullscreen: true }, null, false, "Licences, sign out"],
  ] as const)("%s with %o, playing %s, desktop %s", (category, over, playingTune, desktop, text) => {
    expect(summary(category, { settings: settings(over as Partial<Settings>), playingTune, desktop }, t)).toBe(text);
  });

  it("the felt grade is to one decimal, and the tune count skips the tunes turned off", () => {
    expect([felt_grade(8, 0.5), felt_grade(8, 0.35), felt_grade(8, 0), felt_grade(8, 1)]).toEqual([4, 2.8, 0, 8]);
    expect([tunes_on_count([]), tunes_on_count(["Lift", "Summit"]), tunes_on_count(["Nope"])]).toEqual([32, 30, 32]);
  });
});

describe("connected accounts", () => {
  const row = (over: Partial<AccountRow>): AccountRow => ({ status: { available: true, connected: false }, asked: false, failure: null, ...over });
  it.each([
    ["strava", {}, "Connect Strava", "Your outdoor rides arrive here by themselves, with their power and heart rate."],
    ["garmin", {}, "Connect Garmin", "Your Garmin rides arrive here by themselves, with their power and heart rate."],
    ["strava", { asked: true }, "Connect Strava", "Finish in your browser. This updates when you come back."],
    ["strava", { status: { available: true, connected: true, athlete_name: "Ana" } }, "Disconnect", "Connected as Ana"],
    ["strava", { status: { available: true, connected: true, athlete_name: null } }, "Disconnect", "Connected to Strava"],
    ["garmin", { status: { available: true, connected: true }, asked: true }, "Disconnect", "Connected to Garmin"],
    ["strava", { failure: "Strava could not be connected." }, "Connect Strava", "Strava could not be connected."],
  ] as const)("%s %o", (service, over, button, note) => {
    expect(account_row(service, row(over as Partial<AccountRow>), t)).toEqual({ button, note });
  });

  it.each([
    ["strava", "sign_in", "Sign in again to connect Strava."],
    ["garmin", "sign_in", "Sign in again to connect Garmin."],
    ["strava", "unreachable", "Your account could not be reached. Try again in a moment."],
    ["garmin", "unreachable", "Your account could not be reached. Try again in a moment."],
    ["strava", "the directory said no", "Strava could not be connected."],
    ["garmin", "", "Garmin could not be connected."],
  ] as const)("a %s failure %j reads %j", (service, error, text) => {
    expect(failure_text(service, error, t)).toBe(text);
  });

  it("a status without its flags is no status (the row stays hidden)", () => {
    expect(parse_status({ available: true })).toBeNull();
    expect(parse_status(null)).toBeNull();
    expect(parse_status({ available: false, connected: false, athlete_name: 3 })).toEqual({ available: false, connected: false, athlete_name: null });
  });
});
