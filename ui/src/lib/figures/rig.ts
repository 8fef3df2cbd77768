// The posture solver: puts a body on its bike from a posture (hip offset,
// arm reach, neck, gaze, rock, pedal share, grips, saddle bob) and a crank
// angle. Bones turn so that each limb points where the two-bone reaches
// put its joints; every rest rotation of the generated bodies is the
// identity, so a bone's turn in the world is its rest direction carried onto
// the solved one.
import * as THREE from "three";
import { BODY_BONES } from "./names";
import type { AvatarSettings } from "./data";

export interface BikeFit {
  crank_m: number;
  wheel_radius_m: number;
  toptube_radius_m: number;
  nodes: Record<string, THREE.Vector3>;
  // The surfaces the hands hold (each with the radius a closed hand wraps).
  surfaces?: Record<string, unknown>;
}

type V3 = [number, number, number];
// A hand closed round a grip: each finger's curl (index, middle, ring, pinky, thumb) as a share
// of the hand shape's own, the wrapped circle's centre, axis and radius in the hand's frame, each
// finger's circle, and where the shoulder stood when the fist was fitted (the bike's frame).
export interface FittedFist { amounts: [number, number, number, number, number]; centre: V3; axis: V3; radius: number; circles: { centre: V3; radius: number; normal: V3 }[]; shoulder: V3 }
export type FittedGrips = Record<string, Partial<Record<"l" | "r", FittedFist>>>;
const FINGER_NAMES = ["index", "middle", "ring", "pinky", "thumb"] as const;
// The last finger bone's length to its tip (the generated fingers' ends).
const TIP_M = { finger: 0.02, thumb: 0.0216 };
const r5 = (x: number) => Math.round(x * 1e5) / 1e5;
export interface HandPlace { from: string; to: string; t: number }
export interface Posture {
  hip: [number, number, number];
  armReach: number;
  neck: number;
  gazeDownDeg: number;
  rock: number;
  pedal: number;
  hands: { l: HandPlace; r: HandPlace };
  bob: { depth: number; at: number };
  // How far a stop has come (each 0..1): seated on the saddle, the left foot unclipped
  // (twist), put down (down), perched on the saddle, standing astride the top tube.
  stop?: StopStance;
}
export interface StopStance { seat: number; twist: number; down: number; perch: number; astride: number }
export const noStop = (): StopStance => ({ seat: 0, twist: 0, down: 0, perch: 0, astride: 0 });

// What one solve leaves: every body bone's rotation in BODY_BONES order, the
// hip, the rock angle and both pedals' own angles.
export interface Frame { quats: Float32Array; hip: THREE.Vector3; rock: number; pedalL: number; pedalR: number }
export const newFrame = (): Frame => ({ quats: new Float32Array(4 * BODY_BONES.length), hip: new THREE.Vector3(), rock: 0, pedalL: 0, pedalR: 0 });

const X = new THREE.Vector3(1, 0, 0), Y = new THREE.Vector3(0, 1, 0), Z = new THREE.Vector3(0, 0, 1);
const SPINE = ["spine_01", "spine_02", "spine_03"], SPINE_AND_CLAVICLES = [...SPINE, "clavicle_l", "clavicle_r"];
const CLAVICLES = ["clavicle_l", "clavicle_r"], UPPERARMS = ["upperarm_l", "upperarm_r"];
const spineTurns = [new THREE.Quaternion(), new THREE.Quaternion()];
// A rotation's angle scaled by a share, about its own axis.
function curled(q: THREE.Quaternion, share: number): THREE.Quaternion {
  if (share === 1) return q;
  const w = Math.min(1, Math.max(-1, q.w)), half = Math.acos(w), s = Math.sin(half);
  if (s < 1e-9) return q;
  const a = half * share;
  return new THREE.Quaternion((q.x / s) * Math.sin(a), (q.y / s) * Math.sin(a), (q.z / s) * Math.sin(a), Math.cos(a));
}
// Half a shoe's width across the foot (the generated shoe's half width).
const SHOE_HALF_M = 0.042;
const v = () => new THREE.Vector3();

// The rotation carrying the basis (d0, p0) onto (d1, p1), the second vector of each made perpendicular to the first.
const m0 = new THREE.Matrix4(), m1 = new THREE.Matrix4();
function basisTurn(d0: THREE.Vector3, p0: THREE.Vector3, d1: THREE.Vector3, p1: THREE.Vector3, out: THREE.Quaternion): THREE.Quaternion {
  const a = d0.clone().normalize(), b = p0.clone().addScaledVector(a, -p0.dot(a)).normalize();
  const c = d1.clone().normalize(), d = p1.clone().addScaledVector(c, -p1.dot(c));
  if (d.lengthSq() < 1e-12) d.copy(b).addScaledVector(c, -b.dot(c));
  d.normalize();
  m0.makeBasis(a, b, v().crossVectors(a, b));
  m1.makeBasis(c, d, v().crossVectors(c, d));
  m1.multiply(m0.transpose());
  return out.setFromRotationMatrix(m1);
}

// Two-bone reach: the middle joint for a root, a target and the lengths, bent toward `pole`.
export function reach(root: THREE.Vector3, target: THREE.Vector3, a: number, b: number, pole: THREE.Vector3, out: THREE.Vector3): THREE.Vector3 {
  const to = v().subVectors(target, root);
  const d = Math.min(Math.max(to.length(), Math.abs(a - b) + 1e-5), a + b - 1e-5);
  const u = to.normalize();
  const w = pole.clone().addScaledVector(u, -pole.dot(u));
  if (w.lengthSq() < 1e-12) w.set(0, 1, 0).addScaledVector(u, -u.y);
  w.normalize();
  const cos = (a * a + d * d - b * b) / (2 * a * d);
  const sin = Math.sqrt(Math.max(0, 1 - cos * cos));
  return out.copy(root).addScaledVector(u, a * cos).addScaledVector(w, a * sin);
}

// The nearest distance between two segments.
function segmentGap(p1: THREE.Vector3, q1: THREE.Vector3, p2: THREE.Vector3, q2: THREE.Vector3): number {
  const d1 = v().subVectors(q1, p1), d2 = v().subVectors(q2, p2), r = v().subVectors(p1, p2);
  const a = d1.dot(d1), e = d2.dot(d2), f = d2.dot(r), c = d1.dot(r), b = d1.dot(d2);
  const den = a * e - b * b;
  let s = den > 1e-12 ? Math.min(1, Math.max(0, (b * f - c * e) / den)) : 0;
  let t = (b * s + f) / e;
  if (t < 0) { t = 0; s = Math.min(1, Math.max(0, -c / a)); } else if (t > 1) { t = 1; s = Math.min(1, Math.max(0, (b - c) / a)); }
  return v().copy(p1).addScaledVector(d1, s).distanceTo(v().copy(p2).addScaledVector(d2, t));
}

const THIGH_R = 0.065;

export class AvatarRig {
  readonly bones: THREE.Bone[];
  private index = new Map<string, number>();
  private parent: number[];
  private rest: THREE.Vector3[];
  private restWorld: THREE.Vector3[];
  private world: THREE.Quaternion[];
  private pos: THREE.Vector3[];
  private hands: Record<string, Record<string, THREE.Quaternion>>;
  readonly armLength: number;
  readonly legLength: number;

  // The fists fitted round each grip: from fits.json when given, else fitted here.
  readonly fists: FittedGrips;

  constructor(root: THREE.Object3D, readonly bike: BikeFit, readonly settings: AvatarSettings, hands: Record<string, Record<string, number[]>>, fitted?: FittedGrips) {
    const byName = new Map<string, THREE.Bone>();
    root.traverse((o) => { if ((o as THREE.Bone).isBone) byName.set(o.name, o as THREE.Bone); });
    this.bones = BODY_BONES.map((n) => {
      const b = byName.get(n);
      if (!b) throw new Error(`missing node ${n}`);
      return b;
    });
    for (const n of ["crank", "pedal_l", "pedal_r", "saddle", "toptube_rear", "toptube_front"]) if (!bike.nodes[n]) throw new Error(`missing node ${n}`);
    this.bones.forEach((b, i) => this.index.set(b.name, i));
    this.parent = this.bones.map((b) => (b.parent && this.index.has(b.parent.name) ? this.index.get(b.parent.name)! : -1));
    this.rest = this.bones.map((b) => b.position.clone());
    this.restWorld = this.bones.map(() => v());
    this.bones.forEach((_, i) => { const p = this.parent[i]; this.restWorld[i].copy(this.rest[i]); if (p >= 0) this.restWorld[i].add(this.restWorld[p]); });
    this.world = this.bones.map(() => new THREE.Quaternion());
    this.pos = this.bones.map(() => v());
    this.hands = {};
    for (const [shape, table] of Object.entries(hands)) {
      const t: Record<string, THREE.Quaternion> = {};
      for (const [bone, q] of Object.entries(table)) {
        t[bone] = new THREE.Quaternion(q[0], q[1], q[2], q[3]);
        // The right hand mirrors the left across the body's middle plane.
        t[bone.replace(/_l$/, "_r")] = new THREE.Quaternion(q[0], -q[1], -q[2], q[3]);
      }
      this.hands[shape] = t;
    }
    const own = this.fitFists();
    this.fists = {};
    for (const g of Object.keys(settings.grips)) this.fists[g] = { l: fitted?.[g]?.l ?? own[g].l, r: fitted?.[g]?.r ?? own[g].r };
    const rw = (n: string) => this.restWorld[this.i(n)];
    this.armLength = rw("upperarm_l").distanceTo(rw("lowerarm_l")) + rw("lowerarm_l").distanceTo(rw("hand_l"));
    this.legLength = rw("thigh_l").distanceTo(rw("calf_l")) + rw("calf_l").distanceTo(rw("foot_l"));
  }

  // Fits a fist round each grip's surface: each finger's bones wrap a circle of the surface's
  // grip radius plus the finger's own radius, starting along the palm at the knuckle, so each
  // joint bends by half the chord angles of the segments either side of it; the curl is that
  // bend as a share of the hand shape's (at most the grip's `curl_max`). `shoulder` places the
  // shoulder for the fit (the rest pose's, unless a solve gives it).
  fitFists(shoulder?: (grip: string, side: "l" | "r") => THREE.Vector3): FittedGrips {
    const out: FittedGrips = {};
    for (const [name, grip] of Object.entries(this.settings.grips)) {
      out[name] = {};
      for (const side of ["l", "r"] as const) {
        const surface = this.bike.surfaces?.[`${grip.surface}_${side}`] as { grip_radius?: number } | undefined;
        const R = (surface?.grip_radius ?? 0.0125) + this.settings.finger_r_m;
        const shape = this.hands[grip.hand] ?? {};
        const circles: FittedFist["circles"] = [];
        const amounts = FINGER_NAMES.map((f) => {
          const bones = ["01", "02", "03"].map((k) => this.restWorld[this.i(`${f}_${k}_${side}`)]);
          const lengths = [bones[0].distanceTo(bones[1]), bones[1].distanceTo(bones[2]), f === "thumb" ? TIP_M.thumb : TIP_M.finger];
          const chord = lengths.map((l) => 2 * Math.asin(Math.min(1, l / (2 * R))));
          const wanted = chord[0] / 2 + (chord[0] + chord[1]) / 2 + (chord[1] + chord[2]) / 2;
          const own = ["01", "02", "03"].reduce((sum, k) => { const q = shape[`${f}_${k}_${side}`]; return sum + (q ? 2 * Math.acos(Math.min(1, Math.abs(q.w))) : 0); }, 0);
          // The circle under the finger: a radius in from the knuckle toward the palm.
          const knuckle = bones[0];
          circles.push({ centre: [r5(knuckle.x), r5(knuckle.y), r5(knuckle.z - R)], radius: r5(R), normal: [1, 0, 0] });
          return own > 1e-6 ? r5(Math.min(grip.curl_max, wanted / own)) : 0;
        }) as FittedFist["amounts"];
        const c = circles.slice(0, 4).reduce((a, x) => a.add(new THREE.Vector3(...x.centre)), v()).multiplyScalar(1 / 4);
        const sh = shoulder?.(name, side) ?? this.restWorld[this.i(`upperarm_${side}`)];
        out[name][side] = { amounts, centre: [r5(c.x), r5(c.y), r5(c.z)], axis: [1, 0, 0], radius: r5(R), circles, shoulder: [r5(sh.x), r5(sh.y), r5(sh.z)] };
      }
    }
    return out;
  }

  i(name: string): number { return this.index.get(name)!; }
  // Where the last solve put a bone, in the bike's frame.
  placed(name: string): THREE.Vector3 { return this.pos[this.i(name)].clone(); }
  // The neck's and head's offsets from their parents as the solver places them: the neck sunk
  // into the shoulders, the head's offset scaled; played frames put them there too.
  neckOffsets(): { neck: THREE.Vector3; head: THREE.Vector3 } {
    return { neck: this.rest[this.i("neck_01")].clone().add(new THREE.Vector3(0, -this.settings.neck_sink_m, 0)), head: this.rest[this.i("head")].clone().multiplyScalar(this.settings.neck_len) };
  }
  restDir(from: string, to: string): THREE.Vector3 { return v().subVectors(this.restWorld[this.i(to)], this.restWorld[this.i(from)]).normalize(); }

  // Forward kinematics of one bone from its parent's world turn and place.
  private place(i: number): void {
    const p = this.parent[i];
    if (p < 0) return;
    this.pos[i].copy(this.rest[i]).applyQuaternion(this.world[p]).add(this.pos[p]);
  }

  // Pedal places in the bike's frame for a crank angle: the right pedal up at 0, forward at π/2.
  pedals(crank: number): { l: THREE.Vector3; r: THREE.Vector3 } {
    const bb = this.bike.nodes.crank, c = this.bike.crank_m;
    return {
      r: new THREE.Vector3(-0.1, bb.y + c * Math.cos(crank), bb.z + c * Math.sin(crank)),
      l: new THREE.Vector3(0.1, bb.y - c * Math.cos(crank), bb.z - c * Math.sin(crank)),
    };
  }

  private gripTarget(g: HandPlace, side: "l" | "r", out: THREE.Vector3, dirOut: THREE.Vector3): void {
    const grip = this.settings.grips;
    const at = (name: string, t: "at" | "nose") => this.bike.nodes[`${grip[name][t]}_${side}`];
    const wrist = (name: string, o: THREE.Vector3, d: THREE.Vector3) => {
      d.subVectors(at(name, "nose"), at(name, "at")).normalize();
      o.copy(at(name, "at")).addScaledVector(d, -0.075).add(new THREE.Vector3(0, 0.025, 0));
    };
    wrist(g.from, out, dirOut);
    if (g.from !== g.to && g.t > 0) {
      const o2 = v(), d2 = v();
      wrist(g.to, o2, d2);
      const t = Math.min(1, Math.max(0, g.t));
      const ht = this.settings.hand_travel;
      out.lerp(o2, t).y += ht.lift_m * Math.sin(Math.PI * t);
      dirOut.lerp(d2, t).normalize();
    }
  }

  // A foot on its way down keeps clear of the chainstay: below the stay's top, the
  // ball stays out from it by the stay's radius and half a shoe. The stay runs
  // from beside the bottom bracket out to `chainstay.out_m` at the rear axle.
  clearChainstay(ball: THREE.Vector3, sx: 1 | -1): THREE.Vector3 {
    const cs = this.settings.stop.chainstay, b = this.bike;
    const bb = b.nodes.crank, rear = b.nodes.wheel_rear;
    if (!rear || rear.z >= bb.z) return ball;
    const t = Math.min(1, Math.max(0, (bb.z - ball.z) / (bb.z - rear.z)));
    const stayX = 0.02 + (cs.out_m - 0.02) * t, stayY = bb.y + (rear.y - bb.y) * t;
    const least = stayX + cs.radius_m + SHOE_HALF_M;
    if (ball.y < stayY + cs.radius_m + SHOE_HALF_M && ball.x * sx < least) ball.x = sx * least;
    return ball;
  }

  // Solve a posture at a crank angle; poses the bones and fills `out`.
  solve(wanted: Posture, crank: number, out: Frame = newFrame(), stepS = 0): Frame {
    const p = this.ease(wanted, stepS);
    const s = this.settings, b = this.bike;
    const i = (n: string) => this.i(n);
    const pedals = this.pedals(crank);
    const fwd = (x: THREE.Vector3) => (x.z - b.nodes.crank.z) / b.crank_m;
    const st = p.stop ?? noStop(), stop = s.stop;
    const deg = THREE.MathUtils.degToRad;
    // Hip: on the saddle plus its offset (while stopping seated further forward, astride off the
    // saddle over the top tube), dropped so neither leg stretches past leg_max.
    const offset = [p.hip[0], p.hip[1], p.hip[2]];
    const seated = [0, stop.perched.hip_forward_m, 0.1];
    for (let k = 0; k < 3; k++) offset[k] += (seated[k] - offset[k]) * st.seat + (stop.astride.hip_m[k] - (offset[k] + (seated[k] - offset[k]) * st.seat)) * st.astride;
    const hip = b.nodes.saddle.clone().add(new THREE.Vector3(offset[0], offset[2], offset[1] - 0.03));
    const maxLeg = s.leg_max * this.legLength;
    // Stopped, the bike leans toward the foot that is down (the left, +X) and the rider less.
    // The ground, seen from the leaning bike, comes up on that side.
    const ballRest = this.restWorld[i("ball_l")].y;
    const ground = (x: number, ahead: number, lean: number) => new THREE.Vector3(x, ballRest, b.nodes.crank.z + ahead).applyAxisAngle(Z, lean);
    const perchAt = (lean: number) => ground(stop.perched.foot_out_m, stop.perched.foot_ahead_m, lean);
    // The least lean at which the perched foot reaches the ground from the saddle's nose
    // (a little lower than the seat; the hip drops the rest of the way below).
    let perchLean = 0;
    if (st.perch > 0 || st.down > 0) {
      const thigh = v().copy(this.rest[i("thigh_l")]).add(hip).add(new THREE.Vector3(0, -0.06, 0));
      // The ankle stands above the ball by the foot, toes down.
      const ankleUp = v().subVectors(this.restWorld[i("foot_l")], this.restWorld[i("ball_l")]).applyAxisAngle(X, deg(stop.perched.toes_down_deg));
      const gap = (lean: number) => thigh.distanceTo(perchAt(lean).add(ankleUp)) - maxLeg;
      let lo = 0, hi = deg(25);
      if (gap(0) > 0) {
        for (let k = 0; k < 10; k++) { const m = (lo + hi) / 2; if (gap(m) > 0) lo = m; else hi = m; }
        perchLean = hi;
      }
    }
    const bikeLean = perchLean * st.perch * (1 - st.astride) + deg(stop.astride.bike_deg) * st.astride;
    const riderLean = deg(stop.perched.rider_under_bike_deg) * st.perch * (1 - st.astride) + deg(stop.astride.rider_deg) * st.astride;
    // Feet: the ball over the pedal, the sole turned toes down less its swing; a foot leaving
    // its pedal twists out, lifts off and past the crank, and goes down to its stance.
    const feet = (["l", "r"] as const).map((side) => {
      const ped = pedals[side], sx = side === "l" ? 1 : -1;
      const ball = new THREE.Vector3(0.09 * sx, ped.y + s.ball_above_pedal_m, ped.z);
      let turn = new THREE.Quaternion().setFromAxisAngle(X, deg(s.sole_toes_down_deg - s.sole_swing_deg * fwd(ped) * p.pedal));
      const twist = side === "l" ? st.twist : st.astride, down = side === "l" ? st.down : st.astride;
      if (twist > 0 || down > 0) {
        ball.x += sx * stop.twist_out_m * twist;
        const off = new THREE.Vector3(sx * stop.lift.off_pedal_m[1], stop.lift.off_pedal_m[0], 0).add(ball);
        const past = new THREE.Vector3(sx * stop.lift.past_crank_m[1], stop.lift.past_crank_m[0], 0).add(off);
        const lean = bikeLean;
        const stance = side === "l"
          ? perchAt(lean).lerp(ground(stop.astride.foot_out_m, stop.astride.foot_ahead_m, lean), st.astride)
          : ground(-stop.astride.foot_out_m, stop.astride.foot_ahead_m, lean);
        const path = down < 0.25 ? ball.clone().lerp(off, down / 0.25) : down < 0.5 ? off.clone().lerp(past, (down - 0.25) / 0.25) : past.clone().lerp(stance, (down - 0.5) / 0.5);
        ball.copy(this.clearChainstay(path, sx));
        const toesDown = side === "l" ? stop.perched.toes_down_deg * (1 - st.astride) : 0;
        const toeOut = side === "l" ? stop.twist_deg * twist * (1 - down) + (stop.perched.toe_out_deg + (stop.astride.toe_out_deg - stop.perched.toe_out_deg) * st.astride) * down : stop.astride.toe_out_deg * down;
        const onGround = new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), sx * deg(toeOut)).multiply(new THREE.Quaternion().setFromAxisAngle(X, deg(toesDown)));
        turn = turn.slerp(onGround, Math.min(1, Math.max(twist, down)));
      }
      const offBall = v().subVectors(this.restWorld[i(`ball_${side}`)], this.restWorld[i(`foot_${side}`)]).applyQuaternion(turn);
      return { side, ball, ankle: v().subVectors(ball, offBall), turn };
    });
    hip.y -= p.bob.depth * 0.5 * (1 + Math.cos(2 * (crank - p.bob.at))) * (1 - st.seat);
    for (const f of feet) {
      const t = v().copy(this.rest[i(`thigh_${f.side}`)]).add(hip);
      const dx = f.ankle.x - t.x, dz = f.ankle.z - t.z;
      const h2 = maxLeg * maxLeg - dx * dx - dz * dz;
      if (h2 > 0) hip.y = Math.min(hip.y, f.ankle.y + Math.sqrt(h2));
    }
    // Torso lean: the angle at which the shoulders reach the grips at the asked share of the arm.
    const wrists = { l: v(), r: v() }, handDirs = { l: v(), r: v() };
    this.gripTarget(p.hands.l, "l", wrists.l, handDirs.l);
    this.gripTarget(p.hands.r, "r", wrists.r, handDirs.r);
    const reachShare = p.armReach + (stop.perched.arm_reach - p.armReach) * Math.max(st.perch, st.astride);
    const want = Math.min(reachShare, s.arm_max) * this.armLength;
    // The body leans against the bike's rock, and stopped it stands straighter than the bike.
    const counter = -s.counter_lean * this.rockAngle(p, crank) + (bikeLean - riderLean);
    // Tried some sixteen times a solve while the lean is searched: it turns kept quaternions.
    const spineOf = (lean: number) => {
      const share = s.spine_share, pel = s.pelvis;
      const sum = share[0] + share[1] + share[2] || 1;
      const [roll, turn] = spineTurns;
      roll.setFromAxisAngle(Z, counter);
      this.world[i("pelvis")].copy(roll).multiply(turn.setFromAxisAngle(X, lean * pel));
      let acc = lean * pel;
      for (let k = 0; k < 3; k++) { acc += (lean * (1 - pel) * share[k]) / sum; this.world[i(SPINE[k])].copy(roll).multiply(turn.setFromAxisAngle(X, acc)); }
      this.pos[i("pelvis")].copy(hip);
      for (const n of SPINE_AND_CLAVICLES) this.place(i(n));
      // The shoulders protract and shrug by turning the collar bones, which keeps the bones' lengths.
      for (let k = 0; k < 2; k++) {
        const c = i(CLAVICLES[k]), sx = k === 0 ? 1 : -1;
        const length = this.rest[i(UPPERARMS[k])].length();
        const forward = Math.asin(Math.max(-1, Math.min(1, s.protract_m / length))), up = Math.asin(Math.max(-1, Math.min(1, s.shrug_m / length)));
        this.world[c].copy(this.world[i("spine_03")])
          .multiply(turn.setFromAxisAngle(Y, -sx * forward))
          .multiply(turn.setFromAxisAngle(Z, sx * up));
        this.place(i(UPPERARMS[k]));
      }
    };
    const gap = (lean: number) => {
      spineOf(lean);
      return (this.pos[i("upperarm_l")].distanceTo(wrists.l) + this.pos[i("upperarm_r")].distanceTo(wrists.r)) / 2 - want;
    };
    let lo = 0, hi = 1.45;
    let lean: number;
    if (gap(lo) <= 0) lean = lo;
    else if (gap(hi) > 0) lean = hi;
    else {
      for (let k = 0; k < 14; k++) { const m = (lo + hi) / 2; if (gap(m) > 0) lo = m; else hi = m; }
      lean = (lo + hi) / 2;
    }
    spineOf(lean);
    // Neck and head: the neck sinks, the head's offset shortens, and the gaze turns down.
    const gaze = deg(p.gazeDownDeg + (stop.perched.gaze_deg - p.gazeDownDeg) * Math.max(st.perch, st.astride));
    const top = this.world[i("spine_03")];
    const neck = i("neck_01"), head = i("head");
    this.pos[neck].copy(this.rest[neck]).add(new THREE.Vector3(0, -s.neck_sink_m, 0)).applyQuaternion(top).add(this.pos[i("spine_03")]);
    const roll = new THREE.Quaternion().setFromAxisAngle(Z, counter);
    this.world[neck].copy(roll).multiply(new THREE.Quaternion().setFromAxisAngle(X, lean + p.neck * (gaze - lean)));
    this.world[head].copy(roll).multiply(new THREE.Quaternion().setFromAxisAngle(X, gaze));
    this.pos[head].copy(this.rest[head]).multiplyScalar(s.neck_len).applyQuaternion(this.world[neck]).add(this.pos[neck]);
    // Arms: two-bone reach to the wrists, elbows out; the hands along the grip, palms down.
    for (const side of ["l", "r"] as const) {
      const sx = side === "l" ? 1 : -1;
      const ua = i(`upperarm_${side}`), la = i(`lowerarm_${side}`), ha = i(`hand_${side}`);
      const a = this.rest[la].length(), c = this.rest[ha].length();
      const pole = new THREE.Vector3(sx * s.elbow, 0.35, -0.9).normalize();
      const elbow = reach(this.pos[ua], wrists[side], a, c, pole, v());
      basisTurn(this.restDir(`upperarm_${side}`, `lowerarm_${side}`), new THREE.Vector3(0, 0, -1), v().subVectors(elbow, this.pos[ua]), pole, this.world[ua]);
      this.place(la);
      basisTurn(this.restDir(`lowerarm_${side}`, `hand_${side}`), new THREE.Vector3(0, 0, -1), v().subVectors(wrists[side], this.pos[la]), pole, this.world[la]);
      this.place(ha);
      const palm = new THREE.Vector3(-sx * 0.25, -1, 0);
      basisTurn(new THREE.Vector3(0, -1, 0), new THREE.Vector3(0, 0, 1), handDirs[side], palm, this.world[ha]);
      // The forearm takes its share of the wrist's twist, about its own length so the wrist stays put.
      const rel = new THREE.Quaternion().copy(this.world[la]).invert().multiply(this.world[ha]);
      const axis = this.restDir(`lowerarm_${side}`, `hand_${side}`);
      const along = axis.x * rel.x + axis.y * rel.y + axis.z * rel.z;
      const twist = new THREE.Quaternion(axis.x * along, axis.y * along, axis.z * along, rel.w);
      if (twist.lengthSq() > 1e-12) this.world[la].multiply(new THREE.Quaternion().slerp(twist.normalize(), s.forearm_share));
      const gripName = p.hands[side].t < 0.5 ? p.hands[side].from : p.hands[side].to;
      const shape = this.hands[this.settings.grips[gripName].hand] ?? {};
      const open = p.hands[side].from !== p.hands[side].to ? 1 - this.settings.hand_travel.open_curl * Math.sin(Math.PI * p.hands[side].t) : 1;
      const fist = this.fists[gripName]?.[side];
      FINGER_NAMES.forEach((f, fi) => { for (const k of ["01", "02", "03"]) {
        const n = `${f}_${k}_${side}`, bi = i(n);
        // The hand shape's bend scaled to the fitted curl of the finger round its grip.
        const q = curled(shape[n] ?? new THREE.Quaternion(), fist?.amounts[fi] ?? 1);
        const local = open < 1 ? new THREE.Quaternion().slerp(q, open) : q;
        this.world[bi].copy(this.world[this.parent[bi]]).multiply(local);
      } });
    }
    // Legs: two-bone reach to the ankles, knees forward, swung out to clear the top tube.
    for (const f of feet) {
      const th = i(`thigh_${f.side}`), ca = i(`calf_${f.side}`), fo = i(`foot_${f.side}`), ba = i(`ball_${f.side}`);
      this.world[th].copy(this.world[i("pelvis")]);
      this.place(th);
      const a = this.rest[ca].length(), c = this.rest[fo].length();
      const sx = f.side === "l" ? 1 : -1;
      const knee = v();
      const poleAt = (k: number) => new THREE.Vector3(sx * Math.sin(k), 0, Math.cos(k));
      reach(this.pos[th], f.ankle, a, c, poleAt(0), knee);
      const clear = () => segmentGap(this.pos[th], knee, b.nodes.toptube_rear, b.nodes.toptube_front) - THIGH_R - b.toptube_radius_m;
      let swing = 0;
      if (clear() < s.leg_clear_m) {
        let lo2 = 0, hi2 = 0.8;
        for (let k = 0; k < 12; k++) {
          const m = (lo2 + hi2) / 2;
          reach(this.pos[th], f.ankle, a, c, poleAt(m), knee);
          if (clear() < s.leg_clear_m) lo2 = m; else hi2 = m;
        }
        swing = hi2;
      }
      const pole = poleAt(swing);
      reach(this.pos[th], f.ankle, a, c, pole, knee);
      basisTurn(this.restDir(`thigh_${f.side}`, `calf_${f.side}`), Z, v().subVectors(knee, this.pos[th]), pole, this.world[th]);
      this.place(ca);
      basisTurn(this.restDir(`calf_${f.side}`, `foot_${f.side}`), Z, v().subVectors(f.ankle, this.pos[ca]), pole, this.world[ca]);
      this.place(fo);
      this.world[fo].copy(f.turn);
      this.world[ba].copy(f.turn);
      this.place(ba);
    }
    // Bones into their parents' frames.
    const inv = new THREE.Quaternion();
    this.bones.forEach((bone, k) => {
      const pa = this.parent[k];
      const local = pa < 0 ? this.world[k] : inv.copy(this.world[pa]).invert().multiply(this.world[k]);
      out.quats[4 * k] = local.x; out.quats[4 * k + 1] = local.y; out.quats[4 * k + 2] = local.z; out.quats[4 * k + 3] = local.w;
      void bone;
    });
    out.hip.copy(hip);
    out.rock = this.rockAngle(p, crank) * (1 - Math.max(st.seat, st.astride)) - bikeLean;
    const soleAt = (ped: THREE.Vector3) => THREE.MathUtils.degToRad(s.sole_toes_down_deg - s.sole_swing_deg * fwd(ped) * p.pedal);
    out.pedalL = soleAt(pedals.l) - crank;
    out.pedalR = soleAt(pedals.r) - crank;
    void stepS;
    return out;
  }

  // Live solving (a step above 0) eases the hip and the posture values toward the wanted ones
  // by 1 − e^(−6 × step); baking (step 0) takes them as they are.
  private eased?: Posture;
  private ease(p: Posture, stepS: number): Posture {
    if (!(stepS > 0)) return p;
    if (!this.eased) { this.eased = { ...p, hip: [...p.hip] }; return this.eased; }
    const e = this.eased, k = 1 - Math.exp(-6 * stepS);
    const to = (a: number, b: number) => a + (b - a) * k;
    for (let i = 0; i < 3; i++) e.hip[i] = to(e.hip[i], p.hip[i]);
    e.armReach = to(e.armReach, p.armReach); e.neck = to(e.neck, p.neck); e.gazeDownDeg = to(e.gazeDownDeg, p.gazeDownDeg); e.rock = to(e.rock, p.rock);
    e.pedal = p.pedal; e.hands = p.hands; e.bob = p.bob; e.stop = p.stop;
    return e;
  }

  rockAngle(p: Posture, crank: number): number {
    const { l, r } = this.pedals(crank);
    return (p.rock * (r.z - l.z)) / this.bike.crank_m;
  }

  // Puts a frame on this rig's own bones (the live avatar).
  apply(f: Frame): void {
    this.bones.forEach((b, k) => b.quaternion.fromArray(f.quats, 4 * k));
    this.bones[0].position.copy(f.hip);
    void this.restWorld;
  }
}
