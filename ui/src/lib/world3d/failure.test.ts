import { describe, expect, it } from "vitest";
import english from "../../locales/en.json";
import { FAILURE_KEYS, webgl2_available, world_failure } from "./failure";

describe("a world view that cannot show", () => {
  it.each([
    ["three.js without a context", new Error("THREE.WebGLRenderer: Error creating WebGL context."), true, { kind: "no_webgl" }],
    ["any error where WebGL 2 cannot start", new Error("boom"), false, { kind: "no_webgl" }],
    ["an unreadable world", new Error("the world file ends at byte 12"), true, { kind: "unreadable", message: "the world file ends at byte 12" }],
    ["a thrown text", "bad header", true, { kind: "unreadable", message: "bad header" }],
  ])("%s", (_what, error, webgl, failure) => expect(world_failure(error, webgl)).toEqual(failure));

  it("tells a rider without WebGL in plain words, with no error text", () => {
    const text = (english as Record<string, string>)[FAILURE_KEYS.no_webgl];
    expect(text).toMatch(/3D/);
    expect(text).not.toMatch(/[{}]|THREE|context/);
  });

  it.each([
    ["no context", () => ({ getContext: () => null }), false],
    ["a throwing canvas", () => ({ getContext: () => { throw new Error("blocked"); } }), false],
    ["a context", () => ({ getContext: () => ({ getExtension: () => null }) }), true],
  ])("WebGL 2 with %s: %s", (_what, make, available) =>
    expect(webgl2_available(make as unknown as () => HTMLCanvasElement)).toBe(available));
});
