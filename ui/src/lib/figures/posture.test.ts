import { describe, expect, it } from "vitest";
import poses from "./data/poses.json";
import avatar from "./data/avatar.json";
import poseRules from "./data/pose-rules.json";
import transitions from "./data/transitions.json";
import stopRules from "./data/stop-rules.json";
import { avatarData } from "./data";
import { validateAvatarData } from "./validate";
import { choosePose, curveAt, newChoice, turnCrank, PosturePath, type ChoiceState, type PoseInputs } from "./posture";
import { buckets } from "./bake";

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));
const files = () => clone({ "poses.json": poses, "avatar.json": avatar, "pose-rules.json": poseRules, "transitions.json": transitions, "stop-rules.json": stopRules }) as Record<string, Record<string, any>>;

describe("the posture data files", () => {
  it("the shipped files pass", () => {
    expect(typeof validateAvatarData(files())).toBe("object");
    expect(avatarData().avatar.crank_buckets).toBe(36);
  });

  type Edit = (f: Record<string, Record<string, any>>) => void;
  const cases: [string, Edit, string][] = [
    ["a file that is no object", (f) => { f["stop-rules.json"] = [] as never; }, "stop-rules.json: the file must be an object"],
    ["an unknown key", (f) => { f["avatar.json"].arm_min = 1; }, 'avatar.json: unknown key "arm_min"'],
    ["a missing key", (f) => { delete f["avatar.json"].elbow; }, 'avatar.json: missing key "elbow"'],
    ["a text for a number", (f) => { f["avatar.json"].leg_max = "0.9"; }, 'avatar.json: leg_max must be a number, not "0.9"'],
    ["a number out of range", (f) => { f["avatar.json"].coast_rpm = 61; }, "avatar.json: coast_rpm = 61 is outside [0, 60]"],
    ["a fraction where a whole number is due", (f) => { f["avatar.json"].crank_buckets = 36.5; }, "avatar.json: crank_buckets = 36.5 must be a whole number"],
    ["a nested number out of range", (f) => { f["avatar.json"].stop.perched.toes_down_deg = 81; }, "avatar.json: stop.perched.toes_down_deg = 81 is outside [0, 80]"],
    ["no grip", (f) => { f["avatar.json"].grips = {}; }, "avatar.json: grips declares no grip"],
    ["a band as wide as the far distance", (f) => { f["avatar.json"].lod_band_m = 30; }, "avatar.json: lod_band_m = 30 must be less than lod_far_m = 30"],
    ["hand shares that leave no travel", (f) => { f["avatar.json"].hand_travel.release_share = 0.3; f["avatar.json"].hand_travel.lift_share = 0.25; }, "avatar.json: hand_travel.release_share and lift_share, each taken at both ends, leave the hand no time to travel"],
    ["a hip of two numbers", (f) => { f["poses.json"].hoods.hip = [0, 0.1]; }, "poses.json: hoods.hip must be [across, forward, up]"],
    ["a grip avatar.json lacks", (f) => { f["poses.json"].drops.grip = "aero"; }, 'poses.json: drops.grip "aero" is not a grip avatar.json declares'],
    ["a pedal flag that is no boolean", (f) => { f["poses.json"].tuck.pedal = 0; }, "poses.json: tuck.pedal must be true or false"],
    ["a grip that is no name", (f) => { f["poses.json"].climb.grip = 3; }, "poses.json: climb.grip must be a name, not 3"],
    ["a conditional last rule", (f) => { f["pose-rules.json"].rules.at(-1).enter = { speed_kmh_min: 1 }; }, 'pose-rules.json: rules[5] ("hoods") is the last rule and must be unconditional, with empty enter and stay, so a pose is always chosen'],
    ["a min above its max", (f) => { f["pose-rules.json"].rules[2].enter.any[0].when.cadence_rpm_min = 80; }, "pose-rules.json: rules[2].enter.any[0].when.cadence_rpm_min = 80 is above cadence_rpm_max = 72, so it can never hold"],
    ["an edge named badly", (f) => { f["transitions.json"].edges["hoods-drops"] = { duration_s: 1 }; }, 'transitions.json: edges.hoods-drops must be named "from>to"'],
    ["an edge to itself", (f) => { f["transitions.json"].edges["hoods>hoods"] = { duration_s: 1 }; }, "transitions.json: edges.hoods>hoods goes from a pose to itself"],
    ["a duration out of range", (f) => { f["transitions.json"].default.duration_s = 0; }, "transitions.json: default.duration_s = 0 is outside [0.05, 10]"],
    ["ground above stop", (f) => { f["stop-rules.json"].ground_below_ms = 4; }, "stop-rules.json: ground_below_ms must not be above stop_below_ms"],
    ["clip turns out of order", (f) => { f["stop-rules.json"].clip.from_turns = 1; }, "stop-rules.json: clip must be land_turns <= from_turns < done_turns"],
  ];
  it.each(cases)("refuses %s", (_n, edit, text) => {
    const f = files();
    edit(f);
    expect(validateAvatarData(f)).toBe(text);
  });
});

describe("choosing a pose", () => {
  const d = avatarData();
  const at = (over: Partial<PoseInputs>): PoseInputs => ({ speed: 8, gradient: 0, power: 180, cadence: 88, ftp: 250, draftCut: 0, ...over });
  // Steps one rider through inputs at 60 Hz for `seconds`; the pose at the end.
  const ride = (state: ChoiceState, inputs: PoseInputs, seconds: number) => {
    let r = { pose: state.current ?? "hoods", state, why: "" } as ReturnType<typeof choosePose>;
    for (let t = 0; t < seconds; t += 1 / 60) r = choosePose(inputs, r.state, d.rules, d.avatar.coast_rpm, 1 / 60);
    return r;
  };
  it.each([
    ["rolling along", at({}), "hoods"],
    ["fast and unsheltered", at({ speed: 33 / 3.6 }), "drops"],
    ["fast in a bunch", at({ speed: 33 / 3.6, draftCut: 0.5 }), "hoods"],
    ["a 3 % climb", at({ gradient: 3, speed: 4, cadence: 88 }), "climb"],
    ["a 3 % climb grinding at 70 rpm", at({ gradient: 3, speed: 10 / 3.6, cadence: 70 }), "stand"],
    ["twice the threshold at 45 km/h", at({ power: 520, speed: 45 / 3.6, cadence: 105 }), "sprint"],
    ["descending at 59 km/h without pedalling", at({ speed: 59 / 3.6, gradient: -4, power: 5, cadence: 0 }), "tuck"],
    ["the same tuck with an unknown draft", at({ speed: 59 / 3.6, gradient: -4, power: 5, cadence: 0, draftCut: null }), "tuck"],
  ])("%s: %s", (_n, inputs, pose) => {
    expect(choosePose(inputs, newChoice(), d.rules, d.avatar.coast_rpm, 1 / 60).pose).toBe(pose);
  });

  it("stays tucked until below 50 km/h or above 40 W", () => {
    const tuck = at({ speed: 59 / 3.6, gradient: -4, power: 5, cadence: 0 });
    let r = ride(newChoice(), tuck, 0.1);
    expect(r.pose).toBe("tuck");
    r = ride(r.state, { ...tuck, speed: 51 / 3.6, power: 30 }, 3);
    expect(r.pose).toBe("tuck");
    r = ride(r.state, { ...tuck, speed: 49 / 3.6 }, 3);
    expect(r.pose).not.toBe("tuck");
  });

  it("sits into climb when the stand's cadence is past its stay", () => {
    let r = ride(newChoice(), at({ gradient: 3, speed: 10 / 3.6, cadence: 70 }), 0.1);
    expect(r.pose).toBe("stand");
    r = ride(r.state, at({ gradient: 3, speed: 10 / 3.6, cadence: 80 }), 5);
    expect(r.pose).toBe("climb");
  });

  it("never shows a pose that wins for less than the dwell", () => {
    let r = ride(newChoice(), at({}), 0.2);
    r = ride(r.state, at({ speed: 33 / 3.6 }), 0.5);
    expect(r.pose).toBe("hoods");
    r = ride(r.state, at({}), 0.5);
    r = ride(r.state, at({ speed: 33 / 3.6 }), 0.7);
    expect(r.pose).toBe("drops");
    expect(r.why).toContain("rule 5 (drops) holds");
  });
});

describe("cranks", () => {
  const s = avatarData().avatar;
  it("turn with the cadence while pedalling", () => {
    expect(turnCrank(0, 60, 0.5, s, 1)).toBeCloseTo(Math.PI, 9);
    expect(turnCrank(1, NaN, 0.5, s, 1)).toBe(1);
    expect(turnCrank(0, 400, 1 / 60, s, 1)).toBeCloseTo((200 / 60) * (1 / 60) * 2 * Math.PI, 9);
  });
  it.each([
    ["below the coasting cadence", 15, 1],
    ["in a pose that does not pedal", 90, 0],
  ])("ease to level pedals %s", (_n, cadence, share) => {
    let a = 0.4;
    for (let k = 0; k < 120; k++) a = turnCrank(a, cadence, 1 / 60, s, share);
    expect(a).toBeCloseTo(Math.PI / 2, 2);
  });
});

describe("moving between poses", () => {
  const d = avatarData();
  it("follows a curve through its points, flat at the ends", () => {
    const hip: [number, number][] = [[0, 0], [0.6, 0.85], [1, 1]];
    expect(curveAt(hip, 0)).toBe(0);
    expect(curveAt(hip, 0.6)).toBeCloseTo(0.85, 9);
    expect(curveAt(hip, 1)).toBe(1);
    expect(curveAt(undefined, 0.3)).toBeCloseTo(0.3, 9);
    for (let t = 0.01; t < 1; t += 0.01) expect(curveAt(hip, t)).toBeGreaterThanOrEqual(curveAt(hip, t - 0.01));
  });

  it("takes an edge's duration, turns back for the pose being left, queues any other", () => {
    const p = new PosturePath("hoods");
    p.advance("drops", 0, 0, 0.7, d);
    expect([p.from, p.to, p.t]).toEqual(["hoods", "drops", 0.5]);
    p.advance("hoods", 0, 0, 0, d);
    expect([p.from, p.to, p.t]).toEqual(["drops", "hoods", 0.5]);
    p.advance("climb", 0, 0, 0.35, d);
    expect(p.queued).toBe("climb");
    p.advance("climb", 0, 0, 0.7, d);
    expect([p.current, p.t]).toEqual(["hoods", 1]);
    p.advance("climb", 0, 0, 0, d);
    expect([p.from, p.to]).toEqual(["hoods", "climb"]);
  });

  it("waits for its start phase while pedalling", () => {
    const p = new PosturePath("hoods");
    p.advance("stand", 1.0, 90, 1 / 60, d);
    expect(p.t).toBe(0);
    p.advance("stand", (20 * Math.PI) / 180, 90, 1 / 60, d);
    expect(p.t).toBeGreaterThan(0);
  });
});

describe("baked frames", () => {
  it.each([
    ["exactly on a bucket", (2 * Math.PI * 3) / 36, [3, 4, 0]],
    ["just short of a full turn", 2 * Math.PI - 1e-6, [35, 0, 1]],
    ["a negative angle", -Math.PI / 36, [35, 0, 0.5]],
  ])("%s", (_n, angle, [k0, k1, f]) => {
    const [a, b, share] = buckets(angle, 36);
    expect([a, b]).toEqual([k0, k1]);
    expect(share).toBeCloseTo(f, 4);
  });
});
