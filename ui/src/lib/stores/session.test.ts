import { describe, expect, it } from "vitest";
import { GOAL_SCENES, firstScreen, screenForSession, type FirstScreen, type Identity, type Session } from "./session";
import type { Settings } from "./settings";

type Given = Pick<Settings, "setupDone" | "onboardedAccounts" | "onboardingReached">;
const fresh: Given = { setupDone: false, onboardedAccounts: [], onboardingReached: {} };
const done: Given = { setupDone: true, onboardedAccounts: [], onboardingReached: {} };
const ann: Identity = { state: "signed_in", alias: "ann" };
const local: Identity = { state: "local" };
const out: Identity = { state: "signed_out" };
const admitted = (profile: boolean): Session => ({ state: "admitted", roads: [], profile: profile ? { given_name: "Ann" } : null });
const goal = GOAL_SCENES;

describe("firstScreen", () => {
  it.each<[string, Given, Identity, Session | null, "launch" | "signin", boolean | null, FirstScreen]>([
    ["a first start in a plain browser counts as local", fresh, local, null, "launch", null,
      { kind: "onboarding", scenes: ["welcome", "weight", "ftp", "hello", "trainer"] }],
    ["local with set-up done is welcomed to the hub", done, local, null, "launch", null, { kind: "welcome", then: "hub", adopt: null }],
    ["set-up done and signed out goes to sign-in", done, out, null, "launch", null, { kind: "signin" }],
    ["a session asking for sign-in overrides the identity", done, ann, { state: "sign_in" }, "launch", null, { kind: "signin" }],
    ["an unreachable session is denied", done, ann, { state: "unreachable", message: "down" }, "launch", null, { kind: "denied" }],
    ["a refused session is denied", fresh, ann,
      { state: "refused", reason: "build_too_old", message: "old", client_download_url: "https://x" }, "launch", null, { kind: "denied" }],
    ["signed out on a first launch walks the whole list with the welcome", fresh, out, null, "launch", null,
      { kind: "onboarding", scenes: ["welcome", "signin", "name", "weight", "hello", "trainer", ...goal] }],
    ["signed out after a scene was reached skips the welcome", { ...fresh, onboardingReached: { bob: "weight" } }, out, null, "launch", null,
      { kind: "onboarding", scenes: ["signin", "name", "weight", "hello", "trainer", ...goal] }],
    ["an onboarded account, admitted with a profile and goal answered", { ...done, onboardedAccounts: ["ann"] }, ann, admitted(true), "launch", true,
      { kind: "welcome", then: "hub", adopt: null }],
    ["admitted without a saved profile is asked its name", { ...done, onboardedAccounts: ["ann"] }, ann, admitted(false), "launch", true,
      { kind: "welcome", then: "name", adopt: null }],
    ["an unanswered goal leads to the goal chapter", { ...done, onboardedAccounts: ["ann"] }, ann, admitted(true), "launch", false,
      { kind: "welcome", then: "goal", adopt: null }],
    ["an unknown goal answer goes to the hub", { ...done, onboardedAccounts: ["ann"] }, ann, admitted(true), "launch", null,
      { kind: "welcome", then: "hub", adopt: null }],
    ["set up before any account is adopted when admitted", done, ann, admitted(true), "launch", true,
      { kind: "welcome", then: "hub", adopt: "ann" }],
    ["adoptable but not admitted adopts nothing yet", done, ann, null, "launch", null, { kind: "welcome", then: "hub", adopt: null }],
    ["a new account on a machine with another resumes nothing", { ...done, onboardedAccounts: ["bob"] }, ann, admitted(true), "launch", null,
      { kind: "onboarding", scenes: ["name", "weight", "hello", "trainer", ...goal] }],
    ["resumes from the scene reached", { ...fresh, onboardingReached: { ann: "hello" } }, ann, admitted(true), "launch", null,
      { kind: "onboarding", scenes: ["hello", "trainer", ...goal] }],
    ["a reached scene outside the list starts over", { ...fresh, onboardingReached: { ann: "ftp" } }, ann, admitted(true), "launch", null,
      { kind: "onboarding", scenes: ["welcome", "name", "weight", "hello", "trainer", ...goal] }],
    ["after a sign-in no welcome scene", fresh, ann, admitted(true), "signin", null,
      { kind: "onboarding", scenes: ["name", "weight", "hello", "trainer", ...goal] }],
  ])("%s", (_what, settings, identity, session, from, goalAnswered, want) => {
    expect(firstScreen(settings, identity, session, from, goalAnswered)).toEqual(want);
  });

  it.each<[Session, string]>([
    [admitted(true), "hub"],
    [{ state: "local" }, "hub"],
    [{ state: "sign_in" }, "signin"],
    [{ state: "unreachable", message: "" }, "unreachable"],
    [{ state: "refused", reason: "x", message: "", client_download_url: "" }, "update"],
  ])("screen for session %j is %s", (session, screen) => {
    expect(screenForSession(session)).toBe(screen);
  });
});
