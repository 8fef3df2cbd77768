import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../lib/stores/app.svelte";
import { SETTINGS_KEY } from "../lib/stores/settings";
import { edge_swipe, make_warp } from "./navigation";
import { Starter } from "./start";

const answers: Record<string, () => Promise<unknown>> = {};
vi.mock("../lib/commands", () => {
  const call = (name: string) => () => (answers[name] ?? (() => Promise.reject(new Error("no bridge"))))();
  return {
    identity_status: call("identity_status"),
    open_session: call("open_session"),
    reconcile_rider_numbers: call("reconcile_rider_numbers"),
    goal_state: call("goal_state"),
  };
});

function start(stored: object | null, no_welcome = false) {
  localStorage.clear();
  if (stored) localStorage.setItem(SETTINGS_KEY, JSON.stringify(stored));
  const app = new AppState(null, false);
  const starter = new Starter(app, { warp: (_to, change) => change(), no_welcome: () => no_welcome, after: (fn, ms) => setTimeout(fn, ms) });
  return { app, starter };
}

beforeEach(() => {
  vi.useFakeTimers();
  for (const k of Object.keys(answers)) delete answers[k];
});
afterEach(() => vi.useRealTimers());

describe("start-up", () => {
  it("a plain browser on a first start: local onboarding with the welcome", async () => {
    const { app, starter } = start(null);
    const identity = await starter.identityStep();
    expect(await starter.sessionStep("launch")).toBe(false);
    expect([identity, app.screen, app.onboardingScenes]).toEqual([{ state: "local" }, "onboarding", ["welcome", "weight", "ftp", "hello", "trainer"]]);
  });

  it("set-up done and signed out: sign-in, with the welcome record marked away", async () => {
    answers.identity_status = () => Promise.resolve({ state: "signed_out" });
    const { app, starter } = start({ setupDone: true });
    starter.welcomeAtStart();
    await starter.identityStep();
    expect([app.screen, app.welcome?.away]).toEqual(["signin", true]);
    starter.welcomeLeft();
    expect([app.screen, app.welcome?.gliding]).toEqual(["signin", true]);
  });

  it("an onboarded rider: the record put up at start learns the hub from the session, and leaving finishes the boot", async () => {
    answers.identity_status = () => Promise.resolve({ state: "signed_in", alias: "ann" });
    answers.open_session = () => Promise.resolve({ state: "admitted", roads: [{ id: "arena" }], profile: { given_name: "Ann" } });
    answers.reconcile_rider_numbers = () => Promise.resolve({ ftp_w: 240, ftp_source: "rider", rider_kg: 64 });
    answers.goal_state = () => Promise.resolve({ status: "state", answered: true });
    const { app, starter } = start({ setupDone: true, onboardedAccounts: ["ann"] });
    starter.welcomeAtStart();
    await starter.identityStep();
    expect(app.welcome).toMatchObject({ id: 1, begun: true, next: null });
    await starter.sessionStep("launch");
    expect(app.welcome).toMatchObject({ id: 1, next: "hub", away: false });
    expect([app.liveRoadIds, app.settings.ftpW, app.settings.ftpSetByRider, app.settings.riderMassKg]).toEqual([["arena"], 240, true, 64]);
    starter.welcomeLeft();
    expect([app.screen, app.loading.phase, app.welcome?.gliding]).toEqual(["hub", "done", true]);
    starter.welcomeGone();
    expect(app.welcome).toBeNull();
  });

  it("a known rider without a record at start gets the hub 500 ms later, unless the record went away", async () => {
    const { app, starter } = start({ setupDone: true });
    app.screen = "signin";
    starter.welcomeStep("hub");
    await vi.advanceTimersByTimeAsync(499);
    expect(app.screen).toBe("signin");
    await vi.advanceTimersByTimeAsync(1);
    expect(app.screen).toBe("hub");

    app.screen = "signin";
    starter.welcomeStep("hub");
    app.welcome = { ...app.welcome!, away: true };
    await vi.advanceTimersByTimeAsync(600);
    expect(app.screen).toBe("signin");
  });

  it("admitted without a saved profile: the onboarding's name scene", async () => {
    answers.identity_status = () => Promise.resolve({ state: "signed_in", alias: "ann" });
    answers.open_session = () => Promise.resolve({ state: "admitted", roads: [], profile: null });
    const { app, starter } = start({ setupDone: true, onboardedAccounts: ["ann"] }, true);
    await starter.identityStep();
    await starter.sessionStep("launch");
    expect([app.screen, app.onboardingScenes]).toEqual(["onboarding", ["name"]]);
  });

  it.each([
    ["without the welcome-back", true],
    ["after the welcome-back", false],
  ])("signed in from the sign-in screen with no goal yet: the goal chapter opens over the hub, %s", async (_how, no_welcome) => {
    answers.identity_status = () => Promise.resolve({ state: "signed_out" });
    const { app, starter } = start({ setupDone: true, onboardedAccounts: ["ann"] }, no_welcome);
    await starter.identityStep();
    expect(app.screen).toBe("signin");
    answers.open_session = () => Promise.resolve({ state: "admitted", roads: [], profile: { given_name: "Ann" } });
    answers.goal_state = () => Promise.resolve({ status: "state", answered: false });
    app.identity = { state: "signed_in", alias: "ann" };
    expect(await starter.sessionStep("signin")).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    if (!no_welcome) starter.welcomeLeft();
    expect([app.screen, app.goalChapterOpen]).toEqual(["hub", true]);
  });

  it("a refused session shows the access screen under 'update'", async () => {
    answers.identity_status = () => Promise.resolve({ state: "signed_in", alias: "ann" });
    answers.open_session = () => Promise.resolve({ state: "refused", reason: "build_too_old", message: "Too old", client_download_url: "https://x" });
    const { app, starter } = start({ setupDone: true, onboardedAccounts: ["ann"] }, true);
    await starter.identityStep();
    await starter.sessionStep("launch");
    expect(app.screen).toBe("update");
  });
});

describe("navigation", () => {
  it("a second warp while one is under way is dropped; changes that do not warp run at once", async () => {
    let screen = "hub";
    const warp = make_warp({ current: () => screen, reduced_motion: () => false, play: () => {}, app_element: () => null });
    warp("roads", () => (screen = "roads"));
    warp("ride", () => (screen = "ride"));
    await vi.advanceTimersByTimeAsync(480);
    expect(screen).toBe("roads");
    await vi.advanceTimersByTimeAsync(600);
    warp("hub", () => (screen = "hub"));
    expect(screen).toBe("hub");
    expect(document.querySelectorAll(".warp-streaks, .warp-flash")).toHaveLength(0);
  });

  it.each([
    [{ x: 10, y: 300 }, { x: 120, y: 320 }, 0, true],
    [{ x: 30, y: 300 }, { x: 200, y: 300 }, 0, false],
    [{ x: 30, y: 300 }, { x: 200, y: 300 }, 40, true],
    [{ x: 10, y: 300 }, { x: 60, y: 300 }, 0, false],
    [{ x: 10, y: 300 }, { x: 100, y: 360 }, 0, false],
  ])("a touch from %j to %j with the room at %d goes back: %s", (from, to, left, want) => {
    expect(edge_swipe(from, to, left)).toBe(want);
  });
});
