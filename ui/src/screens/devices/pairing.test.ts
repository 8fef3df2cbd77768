import { describe, expect, it } from "vitest";
import { ring_devices, ring_hint, ring_reading, type FoundDevice } from "./pairing";

const dev = (id: string, signal_bars = 2, more: Partial<FoundDevice> = {}): FoundDevice => ({ id, name: id, signal_bars, note: null, locked: false, ...more });

describe("devices ring", () => {
  it("shows six of seven strongest first, with More; the one pairing stays even when weaker", () => {
    const found = [dev("simulated"), dev("a", 1), dev("b", 4), dev("c", 3), dev("d", 2), dev("e", 2), dev("f", 3), dev("g", 4)];
    const { shown, more } = ring_devices(found, null, null);
    expect([shown.length, more, shown[0].id]).toEqual([6, true, "b"]);
    expect(shown.some((d) => d.id === "a")).toBe(false);
    const pairing = ring_devices(found, null, "a");
    expect(pairing.shown.length).toBe(6);
    expect(pairing.shown.at(-1)!.id).toBe("a");
  });

  it("leaves out the paired device", () => {
    expect(ring_devices([dev("a"), dev("b")], "a", null).shown.map((d) => d.id)).toEqual(["b"]);
  });

  it.each([
    ["a failure first", { failure: "Locked" }, { kind: "failure", text: "Locked" }],
    ["connected", { paired: true, connected: true }, { kind: "connected" }],
    ["paired asleep", { paired: true }, { kind: "asleep", of: "trainer" }],
    ["ten seconds of only the simulated trainer", { searched_s: 10 }, { kind: "no_trainer" }],
    ["nine seconds still listens", { searched_s: 9 }, { kind: "listening", of: "trainer" }],
    ["devices shown", { shown: 2, heard_besides_simulated: 2, searched_s: 12 }, { kind: "tap_yours" }],
    ["a heart-rate search never says no trainer", { kind: "heart_rate" as const, searched_s: 30 }, { kind: "listening", of: "heart_rate" }],
  ])("hint: %s", (_n, o, want) => {
    expect(ring_hint({ kind: "trainer", failure: null, paired: false, connected: false, shown: 0, heard_besides_simulated: 0, searched_s: 0, ...o })).toEqual(want);
  });

  it.each([
    ["reporting", "connected", true, 150, 90, 200, { kind: "watts", fill: 0.75, watts: 150, turn_s: 60 / 90 }],
    ["over threshold fills once", "connected", true, 400, 90, 200, { kind: "watts", fill: 1, watts: 400, turn_s: 60 / 90 }],
    ["still cranks", "connected", true, 0, 0, 200, { kind: "watts", fill: 0, watts: 0, turn_s: null }],
    ["connected without a report", "connected", true, null, null, 200, { kind: "ready", turn_s: 0.682 }],
    ["reconnecting", "reconnecting", true, 100, 90, 200, { kind: "waiting", state: "reconnecting" }],
    ["no trainer", null, false, null, null, 200, { kind: "waiting", state: "looking" }],
  ])("reading: %s", (_n, state, has, p, c, ftp, want) => {
    expect(ring_reading(state, has, p, c, ftp)).toEqual(want);
  });
});
