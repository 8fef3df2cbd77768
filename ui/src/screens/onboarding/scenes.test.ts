import { describe, expect, it } from "vitest";
import { back_scene, dots, next_scene, scene_context, scene_look } from "./scenes";
import type { OnboardingScene } from "../../lib/stores/settings";

const FIRST: OnboardingScene[] = ["welcome", "signin", "name", "weight", "hello", "trainer", "goal-why", "goal-event", "goal-fit", "goal-faster", "goal-week", "goal-ftp", "goal-build"];
const LOCAL: OnboardingScene[] = ["weight", "ftp", "hello", "trainer"];

describe("scene player", () => {
  it("walks a first launch in table order, skipping the local threshold scene", () => {
    const ctx = scene_context(FIRST, false);
    const walked: OnboardingScene[] = ["welcome"];
    for (let s = next_scene(FIRST, "welcome", ctx); s && s !== "goal-why"; s = next_scene(FIRST, s, ctx)) walked.push(s);
    expect(walked).toEqual(["welcome", "signin", "name", "weight", "hello", "trainer"]);
  });
  it("walks a local build through its threshold power and ends after the trainer", () => {
    const ctx = scene_context(LOCAL, true);
    expect([next_scene(LOCAL, "weight", ctx), next_scene(LOCAL, "ftp", ctx), next_scene(LOCAL, "trainer", ctx)]).toEqual(["ftp", "hello", null]);
  });
  it.each([
    ["fit", "goal-fit"],
    ["faster", "goal-faster"],
    ["none", null],
    ["event", "goal-event"],
  ])("goal-why answered %s goes to %s", (answer, want) => {
    expect(next_scene(FIRST, "goal-why", scene_context(FIRST, false), answer)).toBe(want);
  });
  it("ends the flow when the next scene is not in the list", () => {
    expect(next_scene(["name"], "name", scene_context(["name"], false))).toBeNull();
  });
  it.each([
    [["welcome", "signin", "name"], null],
    [["name", "weight", "hello", "trainer"], "weight"],
    [["goal-week", "goal-ftp", "goal-build"], null],
  ] as [OnboardingScene[], OnboardingScene | null][])("back from %j is %s", (path, want) => {
    expect(back_scene(path)).toBe(want);
  });
  it("draws the dots of the chapter", () => {
    expect(dots(FIRST, "weight")).toEqual(["done", "done", "now", "ahead"]);
    expect(dots(FIRST, "hello")).toEqual([]);
  });
  it("draws one dot for the goal's branch: the one walked, else one to come", () => {
    const chapter = ["goal-why", "goal-event", "goal-fit", "goal-faster", "goal-week", "goal-ftp", "goal-build"] as const;
    expect(dots(chapter, "goal-why", ["goal-why"])).toEqual(["now", "ahead", "ahead", "ahead", "ahead"]);
    expect(dots(chapter, "goal-fit", ["goal-why", "goal-fit"])).toEqual(["done", "now", "ahead", "ahead", "ahead"]);
    expect(dots(chapter, "goal-week", ["goal-why", "goal-faster", "goal-week"])).toEqual(["done", "done", "now", "ahead", "ahead"]);
  });

  it.each([
    ["the welcome, before its first word", "welcome", {}, { glow: "london", depth: 0 }],
    ["the welcome at Bienvenue", "welcome", { word_glow: "paris" }, { glow: "paris", depth: 0 }],
    ["the welcome at the product name", "welcome", { word_glow: "home" }, { glow: "home", depth: 0 }],
    ["the sign-in", "signin", {}, { glow: "home", depth: 1 }],
    ["the weight", "weight", { word_glow: "paris" }, { glow: "home", depth: 2 }],
    ["the hello", "hello", {}, { glow: "home", depth: 0 }],
    ["the trainer, waiting", "trainer", { trainer_connected: false }, { glow: "home", depth: 1 }],
    ["the trainer, connected", "trainer", { trainer_connected: true }, { glow: "paired", depth: 1 }],
    ["a goal question", "goal-week", { trainer_connected: true }, { glow: "home", depth: 2 }],
    ["the plan's build", "goal-build", {}, { glow: "paired", depth: 1 }],
  ] as const)("look: %s", (_what, scene, o, want) => {
    expect(scene_look(scene, o)).toEqual(want);
  });
});
