// Checks of the five posture data files: every key known, every number in
// its range, the names that tie the files together. The first failure is
// the answer, a text that names the file and the key.
import type { AvatarData, AvatarSettings, PoseName, PoseRules, PoseSpec, StopRules, Transitions } from "./data";

type Json = unknown;
class Refusal { constructor(readonly text: string) {} }
const POSE_NAMES = ["hoods", "drops", "climb", "stand", "sprint", "tuck"];
const INPUTS: Record<string, [number, number]> = {
  speed_kmh: [0, 200], gradient: [-40, 40], power_w: [0, 3000], cadence_rpm: [0, 250], power_ftp: [0, 10], power_recent: [0, 10],
};
const CHANNELS = ["hipForward", "hipUp", "saddle", "armReach", "neck", "gazeDownDeg", "rock", "pedal", "grip"];

class Reader {
  constructor(readonly file: string) {}
  fail(text: string): never { throw new Refusal(`${this.file}: ${text}`); }
  obj(path: string, v: Json): Record<string, Json> {
    if (typeof v !== "object" || v === null || Array.isArray(v)) this.fail(`${path || "the file"} must be an object`);
    return v as Record<string, Json>;
  }
  keys(path: string, o: Record<string, Json>, required: string[], optional: string[] = []): void {
    const at = (k: string) => (path ? `${path}.${k}` : k);
    for (const k of Object.keys(o)) if (!required.includes(k) && !optional.includes(k)) this.fail(`unknown key "${at(k)}"`);
    for (const k of required) if (!(k in o)) this.fail(`missing key "${at(k)}"`);
  }
  num(path: string, v: Json, min: number, max: number, whole = false): number {
    if (typeof v !== "number" || !Number.isFinite(v)) this.fail(`${path} must be a number, not ${JSON.stringify(v)}`);
    if (v < min || v > max) this.fail(`${path} = ${v} is outside [${min}, ${max}]`);
    if (whole && !Number.isInteger(v)) this.fail(`${path} = ${v} must be a whole number`);
    return v;
  }
  name(path: string, v: Json, allowed?: readonly string[]): string {
    if (typeof v !== "string" || v === "" || (allowed && !allowed.includes(v))) this.fail(`${path} must be a name, not ${JSON.stringify(v)}`);
    return v;
  }
  nums(path: string, v: Json, n: number, min: number, max: number): number[] {
    if (!Array.isArray(v) || v.length !== n) this.fail(`${path} must be a number, not ${JSON.stringify(v)}`);
    return (v as Json[]).map((x, k) => this.num(`${path}[${k}]`, x, min, max));
  }
}

function avatarFile(v: Json): AvatarSettings {
  const r = new Reader("avatar.json");
  const o = r.obj("", v);
  const ranges: Record<string, [number, number, boolean?]> = {
    arm_max: [0.5, 1], ball_above_pedal_m: [0, 0.1], coast_rpm: [0, 60], coast_ease_per_s: [0.1, 60], counter_lean: [-2, 2],
    crank_buckets: [4, 360, true], transition_steps: [2, 64, true], cull_radius_m: [0.5, 5], distal_share: [0.1, 2], elbow: [0, 2],
    finger_r_m: [0, 0.03], forearm_share: [0, 1], leg_clear_m: [0, 0.05], leg_max: [0.5, 1], lod_band_m: [0, 50], lod_far_m: [1, 1000],
    neck_len: [0.5, 1.2], neck_sink_m: [0, 0.06], pelvis: [0, 1], protract_m: [-0.1, 0.1], shrug_m: [-0.1, 0.1], sole_swing_deg: [0, 45],
    sole_toes_down_deg: [-30, 60],
  };
  r.keys("", o, [...Object.keys(ranges), "cull_centre_m", "spine_share", "posture_defaults", "hand_travel", "grips", "stop"]);
  for (const [k, [lo, hi, whole]] of Object.entries(ranges)) r.num(k, o[k], lo, hi, whole);
  r.nums("cull_centre_m", o.cull_centre_m, 3, -3, 3);
  r.nums("spine_share", o.spine_share, 3, 0, 1);
  const pd = r.obj("posture_defaults", o.posture_defaults);
  r.keys("posture_defaults", pd, ["armReach", "neck", "gazeDownDeg"]);
  r.num("posture_defaults.armReach", pd.armReach, 0.5, 1); r.num("posture_defaults.neck", pd.neck, 0, 1); r.num("posture_defaults.gazeDownDeg", pd.gazeDownDeg, -30, 80);
  const ht = r.obj("hand_travel", o.hand_travel);
  r.keys("hand_travel", ht, ["lift_m", "open_curl", "release_share", "lift_share"]);
  r.num("hand_travel.lift_m", ht.lift_m, 0, 0.2); r.num("hand_travel.open_curl", ht.open_curl, 0, 1);
  const rel = r.num("hand_travel.release_share", ht.release_share, 0.01, 0.4), lift = r.num("hand_travel.lift_share", ht.lift_share, 0.01, 0.4);
  if (2 * (rel + lift) >= 1) r.fail("hand_travel.release_share and lift_share, each taken at both ends, leave the hand no time to travel");
  const grips = r.obj("grips", o.grips);
  if (!Object.keys(grips).length) r.fail("grips declares no grip");
  for (const [g, gv] of Object.entries(grips)) {
    const p = `grips.${g}`;
    const go = r.obj(p, gv);
    r.keys(p, go, ["at", "nose", "surface", "hand", "slide_m", "roll_deg", "curl_max", "clear"]);
    for (const k of ["at", "nose", "surface", "hand"]) r.name(`${p}.${k}`, go[k]);
    r.num(`${p}.slide_m`, go.slide_m, -0.1, 0.1); r.num(`${p}.roll_deg`, go.roll_deg, -180, 180); r.num(`${p}.curl_max`, go.curl_max, 0.2, 3);
    const clear = r.nums(`${p}.clear`, go.clear, 3, -1, 1);
    if (clear.every((c) => c === 0)) r.fail(`${p}.clear = [0, 0, 0] is outside [-1, 1]`);
  }
  const stop = r.obj("stop", o.stop);
  r.keys("stop", stop, ["park_deg", "twist_deg", "twist_out_m", "lift", "perched", "astride", "chainstay", "table_steps"]);
  r.num("stop.park_deg", stop.park_deg, 0, 180); r.num("stop.twist_deg", stop.twist_deg, 0, 90); r.num("stop.twist_out_m", stop.twist_out_m, 0, 0.05);
  const lf = r.obj("stop.lift", stop.lift);
  r.keys("stop.lift", lf, ["off_pedal_m", "past_crank_m"]);
  r.nums("stop.lift.off_pedal_m", lf.off_pedal_m, 2, 0, 0.2); r.nums("stop.lift.past_crank_m", lf.past_crank_m, 2, 0, 0.2);
  const pe = r.obj("stop.perched", stop.perched);
  const peR: Record<string, [number, number]> = { foot_out_m: [0, 0.6], foot_ahead_m: [-0.4, 0.4], toes_down_deg: [0, 80], toe_out_deg: [-30, 45], rider_under_bike_deg: [0, 20], arm_reach: [0.5, 1], gaze_deg: [-30, 80], hip_forward_m: [-0.1, 0.2] };
  r.keys("stop.perched", pe, Object.keys(peR));
  for (const [k, [lo, hi]] of Object.entries(peR)) r.num(`stop.perched.${k}`, pe[k], lo, hi);
  const as = r.obj("stop.astride", stop.astride);
  const asR: Record<string, [number, number]> = { foot_out_m: [0, 0.6], foot_ahead_m: [-0.4, 0.4], toe_out_deg: [-30, 45], bike_deg: [0, 25], rider_deg: [0, 25] };
  r.keys("stop.astride", as, [...Object.keys(asR), "hip_m"]);
  for (const [k, [lo, hi]] of Object.entries(asR)) r.num(`stop.astride.${k}`, as[k], lo, hi);
  r.nums("stop.astride.hip_m", as.hip_m, 3, -0.5, 0.5);
  const cs = r.obj("stop.chainstay", stop.chainstay);
  r.keys("stop.chainstay", cs, ["out_m", "radius_m"]);
  r.num("stop.chainstay.out_m", cs.out_m, 0, 0.2); r.num("stop.chainstay.radius_m", cs.radius_m, 0.002, 0.05);
  const ts = r.obj("stop.table_steps", stop.table_steps);
  r.keys("stop.table_steps", ts, ["seat", "twist", "down", "astride"]);
  for (const k of ["seat", "twist", "down", "astride"]) r.num(`stop.table_steps.${k}`, ts[k], 2, 64, true);
  if ((o.lod_band_m as number) >= (o.lod_far_m as number)) r.fail(`lod_band_m = ${o.lod_band_m} must be less than lod_far_m = ${o.lod_far_m}`);
  return o as unknown as AvatarSettings;
}

function posesFile(v: Json, avatar: AvatarSettings): Record<PoseName, PoseSpec> {
  const r = new Reader("poses.json");
  const o = r.obj("", v);
  r.keys("", o, POSE_NAMES);
  for (const pose of POSE_NAMES) {
    const p = r.obj(pose, o[pose]);
    r.keys(pose, p, ["hip", "grip", "rock", "pedal"], ["armReach", "neck", "gazeDownDeg"]);
    if (!Array.isArray(p.hip) || p.hip.length !== 3) r.fail(`${pose}.hip must be [across, forward, up]`);
    r.nums(`${pose}.hip`, p.hip, 3, -0.5, 0.5);
    const grip = r.name(`${pose}.grip`, p.grip);
    if (!(grip in avatar.grips)) r.fail(`${pose}.grip "${grip}" is not a grip avatar.json declares`);
    r.num(`${pose}.rock`, p.rock, 0, 0.5);
    if (typeof p.pedal !== "boolean") r.fail(`${pose}.pedal must be true or false`);
    if (p.armReach !== undefined) r.num(`${pose}.armReach`, p.armReach, 0.5, 1);
    if (p.neck !== undefined) r.num(`${pose}.neck`, p.neck, 0, 1);
    if (p.gazeDownDeg !== undefined) r.num(`${pose}.gazeDownDeg`, p.gazeDownDeg, -30, 80);
  }
  return o as unknown as Record<PoseName, PoseSpec>;
}

function conditions(r: Reader, path: string, v: Json, allowAny: boolean): boolean {
  const o = r.obj(path, v);
  const inputKeys = Object.keys(INPUTS).flatMap((k) => [`${k}_min`, `${k}_max`]);
  r.keys(path, o, [], [...inputKeys, "sheltered", ...(allowAny ? ["any"] : [])]);
  for (const [input, [lo, hi]] of Object.entries(INPUTS)) {
    const min = o[`${input}_min`], max = o[`${input}_max`];
    if (min !== undefined) r.num(`${path}.${input}_min`, min, lo, hi);
    if (max !== undefined) r.num(`${path}.${input}_max`, max, lo, hi);
    if (min !== undefined && max !== undefined && (min as number) > (max as number)) r.fail(`${path}.${input}_min = ${min} is above ${input}_max = ${max}, so it can never hold`);
  }
  if (o.sheltered !== undefined && typeof o.sheltered !== "boolean") r.fail(`${path}.sheltered must be true or false`);
  if (o.any !== undefined) {
    if (!Array.isArray(o.any)) r.fail(`${path}.any must be an object`);
    const names = new Set<string>();
    (o.any as Json[]).forEach((alt, k) => {
      const p = `${path}.any[${k}]`;
      const a = r.obj(p, alt);
      r.keys(p, a, ["name", "when"]);
      const n = r.name(`${p}.name`, a.name);
      if (names.has(n)) r.fail(`${p}.name must be a name, not ${JSON.stringify(n)}`);
      names.add(n);
      if (!Object.keys(r.obj(`${p}.when`, a.when)).length) r.fail(`${p}.when must be an object`);
      conditions(r, `${p}.when`, a.when, false);
    });
  }
  return o.sheltered !== undefined || (Array.isArray(o.any) && (o.any as { when: Record<string, Json> }[]).some((a) => a.when.sheltered !== undefined));
}

function rulesFile(v: Json, poses: Record<PoseName, PoseSpec>): PoseRules {
  const r = new Reader("pose-rules.json");
  const o = r.obj("", v);
  r.keys("", o, ["smoothing_s", "recent_s", "recent_floor_ftp", "dwell_s", "sheltered_cut", "defaults", "rules"]);
  r.num("smoothing_s", o.smoothing_s, 0, 30); r.num("recent_s", o.recent_s, 1, 600); r.num("recent_floor_ftp", o.recent_floor_ftp, 0, 5);
  r.num("dwell_s", o.dwell_s, 0, 30); r.num("sheltered_cut", o.sheltered_cut, 0, 1);
  const d = r.obj("defaults", o.defaults);
  r.keys("defaults", d, ["ftp_w", "unknown_draft"]);
  r.num("defaults.ftp_w", d.ftp_w, 50, 1000);
  r.name("defaults.unknown_draft", d.unknown_draft, ["sheltered", "unsheltered"]);
  if (!Array.isArray(o.rules) || !o.rules.length) r.fail("rules must be an object");
  (o.rules as Json[]).forEach((rule, n) => {
    const p = `rules[${n}]`;
    const ro = r.obj(p, rule);
    r.keys(p, ro, ["pose", "enter", "stay"], ["unknown_draft", "needs_pedalling"]);
    const pose = r.name(`${p}.pose`, ro.pose, POSE_NAMES) as PoseName;
    const shelters = [conditions(r, `${p}.enter`, ro.enter, true), conditions(r, `${p}.stay`, ro.stay, true)].some(Boolean);
    if (ro.unknown_draft !== undefined) {
      r.name(`${p}.unknown_draft`, ro.unknown_draft, ["sheltered", "unsheltered"]);
      if (!shelters) r.fail(`${p}.unknown_draft must be a name, not ${JSON.stringify(ro.unknown_draft)}`);
    }
    if (ro.needs_pedalling !== undefined && (typeof ro.needs_pedalling !== "boolean" || (ro.needs_pedalling && !poses[pose].pedal))) {
      r.fail(`${p}.needs_pedalling must be true or false`);
    }
  });
  const last = (o.rules as { pose: string; enter: object; stay: object }[]).at(-1)!;
  if (Object.keys(last.enter).length || Object.keys(last.stay).length) {
    r.fail(`rules[${(o.rules as Json[]).length - 1}] ("${last.pose}") is the last rule and must be unconditional, with empty enter and stay, so a pose is always chosen`);
  }
  return o as unknown as PoseRules;
}

function edgeRule(r: Reader, path: string, v: Json, whole: boolean): void {
  const o = r.obj(path, v);
  r.keys(path, o, whole ? ["duration_s", "curves"] : [], ["duration_s", "curves", "start_phase_deg", "lead_hand"]);
  if (o.duration_s !== undefined) r.num(`${path}.duration_s`, o.duration_s, 0.05, 10);
  if (o.start_phase_deg !== undefined) r.num(`${path}.start_phase_deg`, o.start_phase_deg, 0, 180);
  if (o.lead_hand !== undefined) r.name(`${path}.lead_hand`, o.lead_hand, ["l", "r"]);
  if (o.curves !== undefined) {
    const c = r.obj(`${path}.curves`, o.curves);
    r.keys(`${path}.curves`, c, [], CHANNELS);
    for (const [ch, pts] of Object.entries(c)) {
      const p = `${path}.curves.${ch}`;
      if (!Array.isArray(pts) || pts.length < 2) r.fail(`${p} must be an object`);
      let prev = -1;
      (pts as Json[]).forEach((pt, k) => {
        const [t, share] = r.nums(`${p}[${k}]`, pt, 2, 0, 1);
        if (t <= prev) r.fail(`${p}[${k}][0] = ${t} is outside [${prev}, 1]`);
        prev = t;
        if ((k === 0 && (t !== 0 || share !== 0)) || (k === (pts as Json[]).length - 1 && (t !== 1 || share !== 1))) r.fail(`${p}[${k}] = [${t}, ${share}] is outside [${k === 0 ? 0 : 1}, ${k === 0 ? 0 : 1}]`);
      });
    }
  }
}

function transitionsFile(v: Json): Transitions {
  const r = new Reader("transitions.json");
  const o = r.obj("", v);
  r.keys("", o, ["default", "edges"]);
  edgeRule(r, "default", o.default, true);
  const edges = r.obj("edges", o.edges);
  for (const [edge, rule] of Object.entries(edges)) {
    const parts = edge.split(">");
    if (parts.length !== 2 || !POSE_NAMES.includes(parts[0]) || !POSE_NAMES.includes(parts[1])) r.fail(`edges.${edge} must be named "from>to"`);
    if (parts[0] === parts[1]) r.fail(`edges.${edge} goes from a pose to itself`);
    edgeRule(r, `edges.${edge}`, rule, false);
  }
  return o as unknown as Transitions;
}

function stopFile(v: Json): StopRules {
  const r = new Reader("stop-rules.json");
  const o = r.obj("", v);
  const ranges: Record<string, [number, number]> = {
    stop_below_ms: [0, 20], ground_below_ms: [0, 20], pedal_power_w: [0, 500], twist_lead_deg: [0, 180], twist_s: [0.01, 10], down_s: [0.01, 10],
    seat_s: [0.01, 10], rise_s: [0.01, 10], slide_s: [0.01, 10], hover_s: [0, 60], perched_s: [0, 600], backpedal_rpm: [1, 200], reset_m: [0, 10000],
  };
  r.keys("", o, [...Object.keys(ranges), "clip"]);
  for (const [k, [lo, hi]] of Object.entries(ranges)) r.num(k, o[k], lo, hi);
  if ((o.ground_below_ms as number) > (o.stop_below_ms as number)) r.fail("ground_below_ms must not be above stop_below_ms");
  const c = r.obj("clip", o.clip);
  r.keys("clip", c, ["land_turns", "from_turns", "done_turns"]);
  const [land, from, done] = ["land_turns", "from_turns", "done_turns"].map((k) => r.num(`clip.${k}`, c[k], 0.01, 1));
  if (!(land <= from && from < done)) r.fail("clip must be land_turns <= from_turns < done_turns");
  return o as unknown as StopRules;
}

// The five files by name → the checked data, or the first refusal's text.
export function validateAvatarData(files: Record<string, Json>): Omit<AvatarData, "fits"> | string {
  try {
    const avatar = avatarFile(files["avatar.json"]);
    const poses = posesFile(files["poses.json"], avatar);
    return { avatar, poses, rules: rulesFile(files["pose-rules.json"], poses), transitions: transitionsFile(files["transitions.json"]), stop: stopFile(files["stop-rules.json"]) };
  } catch (e) {
    if (e instanceof Refusal) return e.text;
    throw e;
  }
}

// The grips against a bike and the hand shapes: every node, surface and shape they name must be there.
export function checkGrips(avatar: AvatarSettings, nodes: (name: string) => boolean, surfaces: Record<string, unknown>, hands: Record<string, unknown>): string | undefined {
  for (const [g, grip] of Object.entries(avatar.grips)) {
    for (const key of ["at", "nose"] as const) for (const side of ["l", "r"]) {
      const node = `${grip[key]}_${side}`;
      if (!nodes(node)) return `avatar.json: grips.${g}.${key} "${grip[key]}" names no bike node ${node}`;
    }
    for (const side of ["l", "r"]) if (!(`${grip.surface}_${side}` in surfaces)) return `avatar.json: grips.${g}.surface "${grip.surface}" names no surface ${grip.surface}_${side} in the bike's measurements`;
    if (!(grip.hand in hands)) return `avatar.json: grips.${g}.hand must be a name, not ${JSON.stringify(grip.hand)}`;
  }
  return undefined;
}
