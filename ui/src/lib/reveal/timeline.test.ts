import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RevealPlayer, timeline, type RevealDeps, type RevealHost, type RevealRarity } from "./timeline";

const times = (r: RevealRarity, step: string, reduced = false) => timeline(r, reduced).cues.filter((c) => c.step === step).map((c) => c.at);

describe("the reveal's timelines", () => {
  it.each([
    ["club", "card", [700, 960, 1198, 1414, 1608, 1780], 1930, 2730, 3030],
    ["pro", "card", [700, 960, 1198, 1414, 1608, 1780, 1930, 2058, 2164], 2248, 3048, 3348],
  ] as const)("%s is a %s: ticks, flip, on the rider, end", (rarity, kind, ticks, show, on, end) => {
    expect(timeline(rarity, false).kind).toBe(kind);
    expect(times(rarity, "tick")).toEqual(ticks);
    expect(times(rarity, "show")).toEqual([show]);
    expect(times(rarity, "dissolve")).toEqual([show + 250]);
    expect(times(rarity, "on-rider")).toEqual([on]);
    expect(times(rarity, "end")).toEqual([end]);
  });

  it("a podium hangs from 1200 ms, its gaps never under 90 ms, and waits for the rider; only a legend flourishes", () => {
    const legend = timeline("legend", false);
    expect(legend).toMatchObject({ kind: "podium", waits: true, ticks: 15 });
    const ticks = times("legend", "tick");
    expect(ticks[0]).toBe(1200);
    const gaps = ticks.slice(1).map((t, i) => t - ticks[i]);
    expect(gaps.slice(0, 3)).toEqual([320, 300, 280]);
    expect(Math.min(...gaps)).toBe(90);
    const [S] = times("legend", "show");
    expect(times("legend", "sweep")).toEqual([S + 380]);
    expect(times("legend", "on-rider")).toEqual([S + 600]);
    expect(times("legend", "flourish")).toEqual([S + 900]);
    expect(times("legend", "wait")).toEqual([S + 1200]);
    expect(times("grand_tour", "flourish")).toEqual([]);
    expect(times("grand_tour", "tick")).toHaveLength(12);
  });

  it.each(["club", "pro", "grand_tour", "legend"] as const)("with reduced motion %s fades in 1200 ms", (r) => {
    const t = timeline(r, true);
    expect(t.kind).toBe("fade");
    expect(t.cues.map((c) => [c.at, c.step])).toEqual([[0, "on-rider"], [1200, "end"]]);
    expect(t.cues[0].haptic).toBe(r === "legend" ? "success" : "impact-soft");
  });
});

function fixture(reduced = false) {
  const played: string[] = [], haptics: string[] = [], effects: string[] = [];
  const deps: RevealDeps = {
    play: (v) => played.push(v), haptic: (k) => haptics.push(k), effect: (k) => effects.push(k),
    reduced: () => reduced, colour: () => "#f5c542",
  };
  const kits: string[] = [], silhouettes: (string | null)[] = [], spins: [number, number][] = [];
  const host: RevealHost<string> = { stage: () => null, setKit: (k) => kits.push(k), silhouette: (c) => silhouettes.push(c), spin: (t, s) => spins.push([t, s]) };
  const player = new RevealPlayer<string>(deps);
  return { player, host, played, haptics, effects, kits, silhouettes, spins };
}
const settle = async () => { for (let i = 0; i < 6; i++) await Promise.resolve(); };
const request = (id: string, rarity: RevealRarity, reached = vi.fn()) => ({ item: { id, name: id }, rarity, before: () => `without ${id}`, after: () => `with ${id}`, reached });

describe("the reveal player", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  // The frame clock as the overlay runs it: one step per 16 ms timer.
  const frames = (player: RevealPlayer<string>, ms: number) => {
    const t = setInterval(() => player.step(16), 16);
    vi.advanceTimersByTime(ms);
    clearInterval(t);
  };

  it("a club item shows in the before kit, ticks, flips, is on the rider at 2730 ms and done at 3030 ms", async () => {
    const f = fixture();
    const reached = vi.fn();
    const done = vi.fn();
    void f.player.play([request("a", "club", reached)], f.host).then(done);
    expect(f.kits).toEqual(["without a"]);
    frames(f.player, 1936);
    expect(f.player.state).toBe("shown");
    expect(f.played.filter((p) => p === "Freehub click")).toHaveLength(6);
    expect(f.played).toContain("Card flip");
    expect(f.played).toContain("Club sting");
    expect(f.effects).toEqual(["card-burst"]);
    expect(reached).not.toHaveBeenCalled();
    frames(f.player, 2736 - 1936);
    expect(f.player.state).toBe("on-rider");
    expect(f.kits.at(-1)).toBe("with a");
    expect(f.spins).toEqual([[1, 1.6]]);
    expect(reached).toHaveBeenCalledTimes(1);
    frames(f.player, 3040 - 2736);
    await settle();
    expect(done).toHaveBeenCalled();
    expect(f.player.state).toBe("idle");
    expect(reached).toHaveBeenCalledTimes(1);
    expect(f.haptics.slice(0, 6)).toEqual(Array(6).fill("selection"));
  });

  it("a legend waits on the podium, in silhouette, until Put it on", async () => {
    const f = fixture();
    const done = vi.fn();
    void f.player.play([request("l", "legend")], f.host).then(done);
    expect(f.silhouettes).toEqual(["#f5c542"]);
    frames(f.player, 10_000);
    expect(f.player.state).toBe("on-rider");
    expect(f.player.offered).toBe(true);
    expect(f.silhouettes.at(-1)).toBeNull();
    await settle();
    expect(done).not.toHaveBeenCalled();
    f.player.putOn();
    await settle();
    expect(done).toHaveBeenCalled();
    expect(f.haptics).toContain("success");
  });

  it("Put it on before the offer does nothing", () => {
    const f = fixture();
    void f.player.play([request("l", "legend")], f.host);
    frames(f.player, 500);
    f.player.putOn();
    expect(f.player.busy).toBe(true);
  });

  it("skipping three queued requests dresses the rider in the third's kit and resolves all three", async () => {
    const f = fixture();
    const reached = [vi.fn(), vi.fn(), vi.fn()];
    const done = vi.fn();
    void f.player.play([request("a", "club", reached[0]), request("b", "pro", reached[1]), request("c", "legend", reached[2])], f.host).then(done);
    frames(f.player, 100);
    f.player.skip();
    await settle();
    expect(done).toHaveBeenCalled();
    expect(f.kits.at(-1)).toBe("with c");
    for (const r of reached) expect(r).toHaveBeenCalledTimes(1);
    expect(f.player.busy).toBe(false);
  });

  it("with reduced motion the item is on at once and the fade ends at 1200 ms", async () => {
    const f = fixture(true);
    const reached = vi.fn();
    const done = vi.fn();
    void f.player.play([request("a", "grand_tour", reached)], f.host).then(done);
    expect(f.kits).toEqual(["with a", "with a"]);
    expect(reached).toHaveBeenCalled();
    expect(f.spins).toEqual([]);
    frames(f.player, 1216);
    await settle();
    expect(done).toHaveBeenCalled();
  });
});
