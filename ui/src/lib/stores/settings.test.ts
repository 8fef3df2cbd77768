import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  PRESETS, SETTINGS_KEY, has_stored_record, mobile_viewport, parse_stored, preset_of, read_settings,
  stored_interface_size, type Settings,
} from "./settings";
import { SettingsStore } from "./settings.svelte";

const read = (text: string | null, mobile = false) => read_settings(parse_stored(text), null, mobile);

describe("reading a stored record", () => {
  it.each<[string, string | null, Partial<Settings>]>([
    ["a threshold below the range drops the rider's mark", '{"ftpW":40,"ftpSetByRider":true,"ftpSetAtUnixS":99}',
      { ftpW: 150, ftpSetByRider: false, ftpSetAtUnixS: null }],
    ["a valid threshold keeps mark and stamp", '{"ftpW":250,"ftpSetByRider":true,"ftpSetAtUnixS":99}',
      { ftpW: 250, ftpSetByRider: true, ftpSetAtUnixS: 99 }],
    ["a stamp without the rider's mark is dropped", '{"ftpW":250,"ftpSetAtUnixS":99}', { ftpSetByRider: false, ftpSetAtUnixS: null }],
    ["a fractional threshold is invalid", '{"ftpW":250.5}', { ftpW: 150 }],
    ["difficulty above the range is clamped", '{"difficulty":1.7}', { difficulty: 1 }],
    ["difficulty below the range is clamped", '{"difficulty":-3}', { difficulty: 0 }],
    ["difficulty as text takes the default", '{"difficulty":"hard"}', { difficulty: 0.5 }],
    ["cda is never taken from storage", '{"cda":0.5}', { cda: 0.32 }],
    ["a blank name is replaced", '{"riderName":"   "}', { riderName: "Rider" }],
    ["a zero mass is replaced", '{"riderMassKg":0,"bikeMassKg":-1}', { riderMassKg: 75, bikeMassKg: 8 }],
    ["road ahead outside 1, 2, 3, 5", '{"roadAheadKm":4}', { roadAheadKm: 2 }],
    ["video quality below 144", '{"videoQuality":100}', { videoQuality: "auto" }],
    ["video quality in range", '{"videoQuality":720}', { videoQuality: 720 }],
    ["kit slots of other names and non-text values are dropped", '{"kitChoice":{"jersey":"j1","cape":"c","shoe":3}}',
      { kitChoice: { jersey: "j1" } }],
    ["unknown and repeated tunes are dropped", '{"tunesOff":["Lift","Nope","Lift","Drive"]}', { tunesOff: ["Lift", "Drive"] }],
    ["a bike sound that is not a boolean takes its default", '{"bikeSounds":{"chain":false,"stroke":"x"}}',
      { bikeSounds: { chain: false, stroke: true, freewheel: true } }],
    ["reached scenes outside the list are dropped", '{"onboardingReached":{"a":"ftp","b":"lobby","":"ftp"}}',
      { onboardingReached: { a: "ftp" } }],
    ["accounts: blanks and repeats dropped", '{"onboardedAccounts":["a","","a","b",3]}', { onboardedAccounts: ["a", "b"] }],
    ["goal drafts drop invalid members and empty drafts",
      '{"goalDrafts":{"g":{"why":"fit","eventDay":-1,"days":["sunday","monday","noday","monday"]},"h":{"why":"bored"}}}',
      { goalDrafts: { g: { why: "fit", days: ["monday", "sunday"] } } }],
    ["level outside 1..50", '{"lastRiderLevelShown":51}', { lastRiderLevelShown: null }],
    ["an unknown look pin", '{"lookPin":"noon"}', { lookPin: null }],
    ["an invalid weather", '{"weather":"storm"}', { weather: "some_clouds" }],
    ["a volume above 1", '{"musicVolume":1.5,"masterVolume":0}', { musicVolume: 0.7, masterVolume: 0 }],
    ["the ramp test chosen during set-up", '{"afterSetup":"ramp_test"}', { afterSetup: "ramp_test" }],
    ["an unknown after-set-up value", '{"afterSetup":"sprint"}', { afterSetup: null }],
    ["no record: set-up not done", null, { setupDone: false }],
    ["a record without setupDone counts as set up", '{"riderName":"Ann"}', { setupDone: true }],
    ["a stored number counts as set up", "42", { setupDone: true, riderName: "Rider" }],
    ["text that is not JSON is no record", "{broken", { setupDone: false }],
    ["a stored list is a record with every key missing", "[1,2]", { setupDone: true, ftpW: 150 }],
  ])("%s", (_what, stored, want) => {
    expect(read(stored)).toMatchObject(want);
  });

  it.each<[string, string | null, boolean]>([
    ["no record", null, false],
    ["balanced at any resolution", JSON.stringify({ ...PRESETS.balanced, resolution: "50" }), false],
    ["rich buildings", JSON.stringify({ ...PRESETS.balanced, buildingDetail: "rich" }), true],
    ["a stored flag wins", JSON.stringify({ ...PRESETS.best, graphicsChosen: false }), false],
    ["a stored flag that is not a boolean counts as chosen", '{"graphicsChosen":"no"}', true],
  ])("graphics chosen: %s", (_what, stored, chosen) => {
    expect(read(stored).graphicsChosen).toBe(chosen);
  });

  it("takes the first-launch pick only when nothing is stored", () => {
    const pick = { detail: { ...PRESETS.light }, resolution: "75" as const };
    expect(read_settings(parse_stored(null), pick, false)).toMatchObject({ ...PRESETS.light, resolution: "75", graphicsChosen: false });
    // A stored record with a broken member falls back to the unknown pick, not the first-launch one.
    expect(read_settings(parse_stored('{"treeDetail":"dense"}'), pick, false).treeDetail).toBe("standard");
    expect(read_settings(parse_stored(null), null, true)).toMatchObject({ ...PRESETS.balanced, viewDistance: "near" });
  });

  it("keeps a stored rider id and makes a new one otherwise", () => {
    expect(read('{"riderId":"r-1"}').riderId).toBe("r-1");
    expect(read(null).riderId).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([
    [null, false], ["{}", true], ["[]", true], ["null", false], ["3", false], ["{x", false],
  ])("stored record in %s: %s", (text, want) => {
    expect(has_stored_record(text)).toBe(want);
  });

  it("reads the interface size early, medium when unreadable", () => {
    expect(stored_interface_size('{"interfaceSize":"large"}')).toBe("large");
    expect(stored_interface_size('{"interfaceSize":"huge"}')).toBe("medium");
    expect(stored_interface_size("{")).toBe("medium");
  });
});

describe("presets and sizes", () => {
  it("names the preset the detail equals, else custom", () => {
    expect(preset_of(PRESETS.best)).toBe("best");
    expect(preset_of({ ...PRESETS.best, minimap: "off" })).toBe("custom");
  });

  it.each([
    ["large", 390, 844, true, "width=339, user-scalable=no, viewport-fit=cover"],
    ["small", 390, 844, true, "width=446, user-scalable=no, viewport-fit=cover"],
    ["medium", 390, 844, true, "width=device-width, initial-scale=1, maximum-scale=1, user-scalable=no, viewport-fit=cover"],
    ["medium", 820, 1180, true, "width=560, user-scalable=no, viewport-fit=cover"],
    ["large", 844, 390, false, "width=734, user-scalable=no, viewport-fit=cover"],
  ] as const)("%s on a %dx%d screen", (size, w, h, upright, content) => {
    expect(mobile_viewport(size, w, h, upright).content).toBe(content);
  });
});

describe("the settings store", () => {
  beforeEach(() => localStorage.clear());

  function store(stored: object | null = {}) {
    const s = new SettingsStore(null, false, stored === null ? null : JSON.stringify(stored));
    const tracker = { settingsChanged: vi.fn(), presetApplied: vi.fn() };
    s.tracker = tracker;
    const sink = vi.fn();
    s.numbers_sink = sink;
    return { s, tracker, sink, saved: () => JSON.parse(localStorage.getItem(SETTINGS_KEY)!) };
  }

  it("writes the completed record back at once", () => {
    const { saved } = store({ difficulty: 9 });
    expect(saved()).toMatchObject({ difficulty: 1, setupDone: true, ftpW: 150 });
  });

  it("the same mass again after it was stamped does nothing", () => {
    const { s, tracker, sink } = store({ riderMassKg: 70, riderMassSetAtUnixS: 5 });
    s.setRiderMassKg(70, "rider", true);
    expect(tracker.settingsChanged).not.toHaveBeenCalled();
    expect(sink).not.toHaveBeenCalled();
    s.setRiderMassKg(71, "rider", true);
    expect(tracker.settingsChanged).toHaveBeenCalledTimes(1);
    expect(sink).toHaveBeenCalledWith(expect.objectContaining({ rider_kg: 71, source: "rider" }));
  });

  it.each([
    ["an estimate becomes the rider's own and is sent", { ftpW: 150, ftpSetByRider: false }, true],
    ["the rider's own number is not sent again", { ftpW: 150, ftpSetByRider: true, ftpSetAtUnixS: 5 }, false],
  ])("I know it: %s", (_what, stored, sent) => {
    const { s, sink } = store(stored);
    s.ownFtp("rider");
    expect(s.record.ftpSetByRider).toBe(true);
    if (sent) expect(sink).toHaveBeenCalledWith(expect.objectContaining({ ftp_w: 150, source: "rider" }));
    else expect(sink).not.toHaveBeenCalled();
  });

  it("a preset writes six settings and reports one change", () => {
    const { s, tracker, saved } = store(PRESETS.balanced);
    s.applyQualityPreset("best");
    expect(tracker.settingsChanged).not.toHaveBeenCalled();
    expect(tracker.presetApplied).toHaveBeenCalledWith("balanced", "best");
    expect(saved()).toMatchObject({ ...PRESETS.best, graphicsChosen: true });
  });

  it("a graphics correction is silent and leaves the rider's choice alone", () => {
    const { s, tracker } = store({ ...PRESETS.best, graphicsChosen: false });
    s.applyGraphicsCorrection({ viewDistance: "near", treeDetail: "dense" });
    expect(s.record).toMatchObject({ viewDistance: "near", treeDetail: "standard", minimap: "3d", graphicsChosen: false });
    expect(tracker.settingsChanged).not.toHaveBeenCalled();
  });

  it("the interface size is stored without a report", () => {
    const { s, tracker, saved } = store();
    s.setInterfaceSize("large");
    expect(saved().interfaceSize).toBe("large");
    expect(tracker.settingsChanged).not.toHaveBeenCalled();
    // The next save's "before" is still the old size: the change is reported with it.
    s.setFlag("vibration", false);
    const [before, after] = tracker.settingsChanged.mock.calls[0];
    expect([before.interfaceSize, after.interfaceSize]).toEqual(["medium", "large"]);
  });

  it("invalid graphics values take the fixed fallback, a bad minimap is ignored", () => {
    const { s } = store(PRESETS.lightest);
    s.setDetail("viewDistance", "galaxy");
    s.setDetail("minimap", "globe");
    expect(s.record).toMatchObject({ viewDistance: "far", minimap: "flat", graphicsChosen: true });
  });

  it("finishing onboarding records the account, local never", () => {
    const { s } = store({ onboardingReached: { ann: "ftp", bob: "name" } });
    s.finishOnboarding("ann");
    s.finishOnboarding("local");
    expect(s.record).toMatchObject({ setupDone: true, onboardedAccounts: ["ann"], onboardingReached: { bob: "name" } });
  });

  it("storage that rejects writes keeps the change for the page", () => {
    const { s } = store();
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    s.setRiderName("Ann");
    spy.mockRestore();
    expect(s.record.riderName).toBe("Ann");
  });
});
