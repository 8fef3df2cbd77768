import { describe, expect, it } from "vitest";
import { card_status, detail_line, gradient_claim, ring_devices, ring_hint, ring_reading, short_name, trainer_tiles, type FoundDevice } from "./pairing";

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

  const looking = { kind: "waiting", state: "looking" };
  it.each([
    ["connected and reporting", "connected", true, 181.6, 88.2, ["182 W", "– %", "88 RPM"]],
    ["the simulated trainer held with no state", null, true, 150, 90, ["150 W", "– %", "90 RPM"]],
    ["connected, no report yet: resistance still has no number", "connected", true, null, null, [looking, "– %", looking]],
    ["reconnecting", "reconnecting", true, 200, 90, Array(3).fill({ kind: "waiting", state: "reconnecting" })],
    ["looking", "looking", true, 200, 90, [looking, looking, looking]],
    ["no trainer", null, false, null, null, [looking, looking, looking]],
  ] as const)("trainer tiles: %s", (_n, state, has, p, c, want) => {
    const tiles = trainer_tiles(state, has, p, c);
    const shown = [tiles.power, tiles.resistance, tiles.cadence].map((t) => (t.kind === "value" ? t.text : t));
    expect(shown).toEqual(want);
    expect(shown).not.toContain("0 %");
  });

  it.each([
    ["nothing paired, another kind chosen", false, false, null, "search"],
    ["nothing paired, this kind chosen", true, false, null, "searching"],
    ["paired with no held state", false, true, null, "paired"],
    ["paired and connected", true, true, "connected", "connected"],
    ["paired and looking", false, true, "looking", "looking"],
    ["a monitor that reports disconnected", false, true, "disconnected", "reconnecting"],
  ] as const)("card status: %s", (_n, chosen, paired, held, want) => {
    expect(card_status(chosen, paired, held)).toBe(want);
  });

  it.each([
    ["the maker and the serial go", "Wahoo KICKR 1A2B", "KICKR", "Wahoo · 1A2B"],
    ["a serial after a plain name", "Tacx Neo 2T 0F3C", "Tacx Neo 2T", "0F3C"],
    ["hex letters without a digit are a word", "Tacx Neo BEEF", "Tacx Neo BEEF", null],
    ["three hex characters are too short for a serial", "Strap A1B", "Strap A1B", null],
    ["a single word is kept even when it looks like a serial", "C0FFEE", "C0FFEE", null],
    ["the maker alone is a name", "Wahoo", "Wahoo", null],
    ["a name from a peer stays as it came", "<b>Strap</b> 12345", "<b>Strap</b>", "12345"],
  ])("name: %s", (_n, name, short, detail) => {
    expect([short_name(name), detail_line(name, null)]).toEqual([short, detail]);
  });

  it("the note is the detail line before any dropped word", () => {
    expect(detail_line("Wahoo KICKR 1A2B", "Held by another app")).toBe("Held by another app");
  });

  it.each([
    ["a claim while not yet known", { controllability: { state: "not_yet_known", hint: true } }, "claims"],
    ["a denial while not yet known", { controllability: { state: "not_yet_known", hint: false } }, "claims_not"],
    ["no claim made", { controllability: { state: "not_yet_known", hint: null } }, null],
    ["known states say nothing of claims", { controllability: { state: "controllable", hint: true } }, null],
    ["no capabilities", null, null],
  ])("gradient claim: %s", (_n, caps, want) => {
    expect(gradient_claim(caps)).toBe(want);
  });
});
