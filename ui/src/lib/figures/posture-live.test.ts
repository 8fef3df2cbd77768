import { describe, expect, it } from "vitest";
import { avatarData } from "./data";
import { blendPosture, edgeOf, postureOf, PosturePath } from "./posture";
import type { Posture } from "./rig";

const d = avatarData();
// Every number of a posture, in a fixed order, to compare two postures channel by channel.
const numbers = (p: Posture) => [...p.hip, p.armReach, p.neck, p.gazeDownDeg, p.rock, p.pedal, p.bob.depth, p.bob.at];
// Where a hand is: on a grip, or part way between two.
const places = (p: Posture) => (["l", "r"] as const).map((s) => { const h = p.hands[s]; return h.t <= 0 || h.from === h.to ? h.from : h.t >= 1 ? h.to : `${h.from}>${h.to} ${h.t.toFixed(9)}`; });

describe("the own avatar's moves between poses (live)", () => {
  it.each([
    // hoods>drops half way (1.4 s), then a third pose, then the pose being left.
    ["a third pose", "climb", "drops>climb"],
    ["the pose being left", "hoods", "drops>hoods"],
  ])("a wish for %s starts a new move from the values of the moment", (_n, wish, edge) => {
    const p = new PosturePath("hoods", "live");
    p.advance("drops", 0, 0, 0.7, d);
    expect(p.t).toBeCloseTo(0.5, 9);
    const before = p.values(d);
    p.advance(wish as "climb", 0, 0, 0, d);
    expect(`${p.from}>${p.to}`).toBe(edge);
    expect(p.t).toBe(0);
    expect(p.queued).toBeUndefined();
    // Nothing jumps where the new move sets out.
    numbers(p.values(d)).forEach((v, i) => expect(v).toBeCloseTo(numbers(before)[i], 9));
    expect(places(p.values(d))).toEqual(places(before));
    // It arrives at the wished pose in that edge's own time.
    const steps = Math.ceil(edgeOf(d.transitions, p.from, p.to).duration_s * 60) + 1;
    for (let k = 0; k < steps; k++) p.advance(wish as "climb", 0, 0, 1 / 60, d);
    expect([p.current, p.t]).toEqual([wish, 1]);
    expect(numbers(p.values(d))).toEqual(numbers(postureOf(d, wish as "climb")));
  });

  it("baked riders keep the table's ways: turn back, or queue", () => {
    const p = new PosturePath("hoods", "table");
    p.advance("drops", 0, 0, 0.7, d);
    p.advance("climb", 0, 0, 0, d);
    expect([p.from, p.to, p.queued]).toEqual(["hoods", "drops", "climb"]);
  });
});

describe("hands that both change grip", () => {
  const straight = { ...edgeOf(d.transitions, "hoods", "drops"), lead_hand: "r" as const, curves: {} };
  it("the one further along goes first, the lead hand when they are level", () => {
    const drops = postureOf(d, "drops");
    // The left hand is already 0.6 of the way from the hood to the drop, the right still on the hood.
    const caught: Posture = { ...postureOf(d, "hoods"), hands: { l: { from: "hood", to: "drop", t: 0.6 }, r: { from: "hood", to: "hood", t: 0 } } };
    const quarter = blendPosture(caught, drops, straight, 0.25);
    expect(quarter.hands.l).toEqual({ from: "hood", to: "drop", t: 0.8 });
    expect(quarter.hands.r).toEqual({ from: "hood", to: "drop", t: 0 });
    expect(blendPosture(caught, drops, straight, 1).hands.l.t).toBe(1);
    // Level (both on the hoods): the lead hand, the right, goes first.
    const level = blendPosture(postureOf(d, "hoods"), drops, straight, 0.25);
    expect(level.hands.r.t).toBeCloseTo(0.5, 9);
    expect(level.hands.l.t).toBe(0);
  });

  it("a hand caught on its way back to the grip it left turns round where it is", () => {
    const hoods = postureOf(d, "hoods");
    const caught: Posture = { ...postureOf(d, "drops"), hands: { l: { from: "hood", to: "drop", t: 0.3 }, r: { from: "hood", to: "hood", t: 0 } } };
    const start = blendPosture(caught, hoods, { ...straight, curves: {} }, 0);
    expect(start.hands.l).toEqual({ from: "drop", to: "hood", t: 0.7 });
    expect(start.hands.r).toEqual({ from: "hood", to: "hood", t: 0 });
  });
});
