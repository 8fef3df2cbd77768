import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  UsageTracker, controlName, ftp_test_of, pagePath, pageTitle, panelPath, settingChanges, type FootfallReport,
} from "./tracker";

let sent: FootfallReport[];
let hidden: boolean;
let riding: boolean;
let visibility_listener: (() => void) | null;

function tracker() {
  const t = new UsageTracker({
    now: () => Date.now(),
    send: (r) => sent.push(r),
    riding: () => riding,
    visibility: {
      hidden: () => hidden,
      onChange: (l) => {
        visibility_listener = l;
        return () => (visibility_listener = null);
      },
    },
    defer: (fn) => void Promise.resolve().then(fn),
  });
  t.start();
  return t;
}
const events = (name: string) => sent.filter((r) => r.name === name).map((r) => r.data);
const views = () => sent.filter((r) => !r.name).map((r) => r.url);
const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  hidden = false;
  riding = false;
  visibility_listener = null;
});
afterEach(() => vi.useRealTimers());

describe("pages and time", () => {
  it("a panel opened and closed within one turn makes no page view", async () => {
    const t = tracker();
    t.show("/hub");
    await tick(0);
    const id = t.push("feedback");
    t.pop(id);
    await tick(0);
    expect(views()).toEqual(["/hub"]);
  });

  it("a panel over a page is a page below its first segment", async () => {
    const t = tracker();
    t.show("/ride/paris-seine");
    t.push("quit");
    await tick(0);
    expect(views()).toEqual(["/ride/quit"]);
    expect(sent[0].title).toBe("Ride · quit · Zembrane");
  });

  it.each([
    [2000, []],
    [2600, [{ screen: "/hub", seconds: 5 }]],
    [14000, [{ screen: "/hub", seconds: 15 }]],
  ])("a page shown %d ms sends screen time %j", async (ms, want) => {
    const t = tracker();
    t.show("/hub");
    await tick(ms);
    t.show("/rides");
    await tick(0);
    expect(events("screen-time")).toEqual(want);
  });

  it("without input for five minutes counting stops; the next key sends a page view", async () => {
    const t = tracker();
    t.listenToInput(document);
    t.show("/hub");
    await tick(0);
    await tick(300_000);
    const before = views().length;
    await tick(60_000);
    expect(views().length).toBe(before);
    document.dispatchEvent(new KeyboardEvent("keydown"));
    expect(views().length).toBe(before + 1);
  });

  it("during a ride time counts without input, with a heartbeat each minute", async () => {
    riding = true;
    const t = tracker();
    t.show("/ride/arena");
    await tick(0);
    await tick(10 * 60_000);
    expect(views().length).toBeGreaterThanOrEqual(10);
    expect(events("open-for")).toEqual([{ minutes: 1 }, { minutes: 5 }]);
  });

  it("hiding the window sends screen time and stops counting", async () => {
    const t = tracker();
    t.show("/hub");
    // Time is counted at each 15-second step; what passed since the last
    // step when the window is already hidden is not attended time.
    await tick(20_000);
    hidden = true;
    visibility_listener?.();
    expect(events("screen-time")).toEqual([{ screen: "/hub", seconds: 15 }]);
    await tick(60_000);
    hidden = false;
    visibility_listener?.();
    expect(views()).toEqual(["/hub", "/hub"]);
    t.stop();
  });

  it("the bucket lets 20 through at once and refills at 10 a second", async () => {
    const t = tracker();
    for (let i = 0; i < 25; i++) t.click("hub-card");
    expect(events("click")).toHaveLength(20);
    await tick(1000);
    for (let i = 0; i < 25; i++) t.click("hub-card");
    expect(events("click")).toHaveLength(30);
  });
});

describe("settings and rides", () => {
  it("a setting moved and moved back within a second sends nothing; a real change sends its value", async () => {
    const t = tracker();
    t.settingsChanged(settingChanges({ musicVolume: 0.5 }, { musicVolume: 0.7 }));
    await tick(500);
    t.settingsChanged(settingChanges({ musicVolume: 0.7 }, { musicVolume: 0.5 }));
    await tick(1000);
    expect(events("setting-changed")).toEqual([]);
    t.settingsChanged(settingChanges({ musicVolume: 0.5 }, { musicVolume: 0.73 }));
    await tick(1000);
    expect(events("setting-changed")).toEqual([{ setting: "musicVolume", value: 70 }]);
  });

  it.each([
    [{ riderName: "A" }, { riderName: "B" }, []],
    [{ riderMassKg: 70 }, { riderMassKg: 71 }, [{ setting: "riderMassKg", was: "70", now: "71" }]],
    [{ ftpW: 200, ftpSetByRider: false }, { ftpW: 210, ftpSetByRider: false }, []],
    [{ lookPin: "dawn" as const }, { lookPin: null }, [{ setting: "lookPin", was: '"dawn"', now: "null", value: "match-time" }]],
    [{ bikeSounds: { chain: true, stroke: true, freewheel: true } }, { bikeSounds: { chain: true, stroke: false, freewheel: true } },
      [{ setting: "bikeSounds", was: '{"chain":true,"stroke":true,"freewheel":true}', now: '{"chain":true,"stroke":false,"freewheel":true}', value: "chain+freewheel" }]],
    [{ difficulty: 0.5 }, { difficulty: 0.456 }, [{ setting: "difficulty", was: "0.5", now: "0.456", value: 46 }]],
  ])("changes from %j to %j", (before, after, want) => {
    expect(settingChanges(before, after)).toEqual(want);
  });

  it("quitting settles waiting changes at once and ends the ride", async () => {
    const t = tracker();
    t.rideStarted({ road: "draft", kind: "free", trainer: "real", gears: "on" });
    await tick(30 * 60_000);
    t.settingsChanged(settingChanges({ weather: "clear" }, { weather: "cloudy" }));
    t.quitting();
    expect(events("setting-changed")).toEqual([{ setting: "weather", value: "cloudy" }]);
    expect(events("ride-ended")).toEqual([{ road: "draft", kind: "free", minutes: 30, how: "quit" }]);
  });

  it("a ride that never started sends no end", () => {
    const t = tracker();
    t.rideEnded("failed");
    expect(events("ride-ended")).toEqual([]);
  });
});

describe("paths, titles and control names", () => {
  it.each([
    ["/hub", "Hub · Zembrane"],
    ["/ride/paris-seine", "Ride · paris-seine · Zembrane"],
    ["/ride-menu/devices", "Ride Menu · Devices · Zembrane"],
    ["/settings/app", "Settings · App · Zembrane"],
    ["/signin", "Sign in · Zembrane"],
    ["/", "Zembrane"],
  ])("%s is titled %s", (path, title) => {
    expect(pageTitle(path)).toBe(title);
  });

  it.each([
    [{ screen: "ride", selectedRoadId: "filmed/7" }, "/ride/draft"],
    [{ screen: "ride", selectedRoadId: "arena", draft: true }, "/ride/draft"],
    [{ screen: "ride", selectedRoadId: "arena" }, "/ride/arena"],
    [{ screen: "settings" }, null],
    [{ screen: "rides", summaryOpen: true }, "/summary"],
    [{ screen: "hub", loading: { kind: "ride", phase: "grounding", roadId: "loisach" } }, "/loading/loisach"],
    [{ screen: "hub", loading: { kind: "boot", phase: "loading" } }, "/hub"],
  ])("page of %j is %s", (state, path) => {
    expect(pagePath({ loading: { kind: "boot", phase: "done" }, selectedRoadId: null, draft: false, summaryOpen: false, ...state })).toBe(path);
  });

  it("relative panels with nothing below sit at the root", () => {
    expect(panelPath("tunes", null)).toBe("/tunes");
    expect(panelPath("/settings/riding", "/hub")).toBe("/settings/riding");
  });

  it.each([
    ['<button data-testid="hub-card-3">x</button>', "hub-card"],
    ['<div data-testid="friend-row-2"><button>x</button></div>', "friend"],
    ['<button data-testid="3d-toggle">x</button>', "button"],
    ['<button data-testid="workout-erg-toggle">x</button>', null],
    ['<button data-testid="hub-card-workout-9">x</button>', "hub-card-workout"],
    ["<button>x</button>", "button"],
    ['<div data-testid="panel">x</div>', null],
    ['<canvas><button data-testid="hub-card-1">x</button></canvas>', null],
  ])("%s is control %s", (html, want) => {
    document.body.innerHTML = html;
    const target = document.body.querySelector("button") ?? document.body.firstElementChild!;
    expect(controlName(target)).toBe(want);
  });
});

describe("a ride's threshold test as reported", () => {
  it.each([
    ["the ramp test", { id: "builtin:ftp-ramp-test", ftp_test: "ramp" }, { ftp_test: "on" }],
    ["another workout", { id: "w", ftp_test: null }, {}],
    ["a workout without the field", { id: "w" }, {}],
    ["no workout", null, {}],
  ])("%s", (_what, workout, facts) => expect(ftp_test_of(workout)).toEqual(facts));
});
