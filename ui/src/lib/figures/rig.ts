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
const spineTurns = [new THREE.Quaternion(), new THREE.Quaternion()];
// A rotation's angle scaled by a share, about its own axis.
function curled(q: THREE.Quaternion, share: number, out: THREE.Quaternion): THREE.Quaternion {
  if (share === 1) return q;
  const w = Math.min(1, Math.max(-1, q.w)), half = Math.acos(w), s = Math.sin(half);
  if (s < 1e-9) return q;
  const a = half * share;
  return out.set((q.x / s) * Math.sin(a), (q.y / s) * Math.sin(a), (q.z / s) * Math.sin(a), Math.cos(a));
}
// Half a shoe's width across the foot (the generated shoe's half width).
const SHOE_HALF_M = 0.042;
const v = () => new THREE.Vector3();

// The rotation carrying the basis (d0, p0) onto (d1, p1), the second vector of each made perpendicular to the first.
// The solver runs every frame for the followed rider: its working vectors are kept, not made.
const m0 = new THREE.Matrix4(), m1 = new THREE.Matrix4();
const [ba, bb, bc, bd, be, bf] = Array.from({ length: 6 }, v);
function basisTurn(d0: THREE.Vector3, p0: THREE.Vector3, d1: THREE.Vector3, p1: THREE.Vector3, out: THREE.Quaternion): THREE.Quaternion {
  const a = ba.copy(d0).normalize(), b = bb.copy(p0).addScaledVector(a, -p0.dot(a)).normalize();
  const c = bc.copy(d1).normalize(), d = bd.copy(p1).addScaledVector(c, -p1.dot(c));
  if (d.lengthSq() < 1e-12) d.copy(b).addScaledVector(c, -b.dot(c));
  d.normalize();
  m0.makeBasis(a, b, be.crossVectors(a, b));
  m1.makeBasis(c, d, bf.crossVectors(c, d));
  m1.multiply(m0.transpose());
  return out.setFromRotationMatrix(m1);
}

// Two-bone reach: the middle joint for a root, a target and the lengths, bent toward `pole`.
const reachTo = v(), reachW = v();
export function reach(root: THREE.Vector3, target: THREE.Vector3, a: number, b: number, pole: THREE.Vector3, out: THREE.Vector3): THREE.Vector3 {
  const to = reachTo.subVectors(target, root);
  const d = Math.min(Math.max(to.length(), Math.abs(a - b) + 1e-5), a + b - 1e-5);
  const u = to.normalize();
  const w = reachW.copy(pole).addScaledVector(u, -pole.dot(u));
  if (w.lengthSq() < 1e-12) w.set(0, 1, 0).addScaledVector(u, -u.y);
  w.normalize();
  const cos = (a * a + d * d - b * b) / (2 * a * d);
  const sin = Math.sqrt(Math.max(0, 1 - cos * cos));
  return out.copy(root).addScaledVector(u, a * cos).addScaledVector(w, a * sin);
}

// The nearest distance between two segments.
const [gap1, gap2, gap3, gap4, gap5] = Array.from({ length: 5 }, v);
function segmentGap(p1: THREE.Vector3, q1: THREE.Vector3, p2: THREE.Vector3, q2: THREE.Vector3): number {
  const d1 = gap1.subVectors(q1, p1), d2 = gap2.subVectors(q2, p2), r = gap3.subVectors(p1, p2);
  const a = d1.dot(d1), e = d2.dot(d2), f = d2.dot(r), c = d1.dot(r), b = d1.dot(d2);
  const den = a * e - b * b;
  let s = den > 1e-12 ? Math.min(1, Math.max(0, (b * f - c * e) / den)) : 0;
  let t = (b * s + f) / e;
  if (t < 0) { t = 0; s = Math.min(1, Math.max(0, -c / a)); } else if (t > 1) { t = 1; s = Math.min(1, Math.max(0, (b - c) / a)); }
  return gap4.copy(p1).addScaledVector(d1, s).distanceTo(gap5.copy(p2).addScaledVector(d2, t));
}

const THIGH_R = 0.065;
const NO_STOP: Readonly<StopStance> = Object.freeze(noStop());
const IDENTITY = new THREE.Quaternion(), NEG_Y = new THREE.Vector3(0, -1, 0), NEG_Z = new THREE.Vector3(0, 0, -1);
const NO_SHAPE: Record<string, THREE.Quaternion> = {};
const q = () => new THREE.Quaternion();

// A side's bones by index, their rest directions and the ball's offset from the ankle, found once.
interface SideBones {
  side: "l" | "r"; ua: number; la: number; ha: number; th: number; ca: number; fo: number; ba: number;
  upperDir: THREE.Vector3; lowerDir: THREE.Vector3; thighDir: THREE.Vector3; calfDir: THREE.Vector3; ballOff: THREE.Vector3;
  // The finger bones in FINGER_NAMES order, three a finger, each with its finger's place in that list.
  fingers: { name: string; bone: number; finger: number }[];
}
// A foot as a solve places it.
interface FootPlace { side: "l" | "r"; bones: SideBones; ball: THREE.Vector3; ankle: THREE.Vector3; turn: THREE.Quaternion }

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
    // Fitted here only when the saved fits leave a grip's fist out.
    const grips = Object.keys(settings.grips);
    const own = grips.every((g) => fitted?.[g]?.l && fitted?.[g]?.r) ? undefined : this.fitFists();
    this.fists = {};
    for (const g of grips) this.fists[g] = { l: fitted?.[g]?.l ?? own![g].l, r: fitted?.[g]?.r ?? own![g].r };
    const rw = (n: string) => this.restWorld[this.i(n)];
    this.armLength = rw("upperarm_l").distanceTo(rw("lowerarm_l")) + rw("lowerarm_l").distanceTo(rw("hand_l"));
    this.legLength = rw("thigh_l").distanceTo(rw("calf_l")) + rw("calf_l").distanceTo(rw("foot_l"));
    const sideBones = (side: "l" | "r"): SideBones => ({
      side, ua: this.i(`upperarm_${side}`), la: this.i(`lowerarm_${side}`), ha: this.i(`hand_${side}`),
      th: this.i(`thigh_${side}`), ca: this.i(`calf_${side}`), fo: this.i(`foot_${side}`), ba: this.i(`ball_${side}`),
      upperDir: this.restDir(`upperarm_${side}`, `lowerarm_${side}`), lowerDir: this.restDir(`lowerarm_${side}`, `hand_${side}`),
      thighDir: this.restDir(`thigh_${side}`, `calf_${side}`), calfDir: this.restDir(`calf_${side}`, `foot_${side}`),
      ballOff: v().subVectors(rw(`ball_${side}`), rw(`foot_${side}`)),
      fingers: FINGER_NAMES.flatMap((f, finger) => ["01", "02", "03"].map((k) => ({ name: `${f}_${k}_${side}`, bone: this.i(`${f}_${k}_${side}`), finger }))),
    });
    this.sides = [sideBones("l"), sideBones("r")];
    this.feet = this.sides.map((bones) => ({ side: bones.side, bones, ball: v(), ankle: v(), turn: q() }));
    this.spineAt = SPINE.map((n) => this.i(n));
    this.placedWithSpine = SPINE_AND_CLAVICLES.map((n) => this.i(n));
  }

  private sides: SideBones[];
  private feet: FootPlace[];
  private spineAt: number[];
  private placedWithSpine: number[];
  // A grip's two nodes on each side, looked up once per grip.
  private gripNodes = new Map<string, { at: THREE.Vector3; nose: THREE.Vector3 }[]>();
  // Kept working values of a solve (one solve at a time: nothing in it calls back in).
  private w = {
    pedL: v(), pedR: v(), rockL: v(), rockR: v(), hip: v(), t: v(), t2: v(), off: v(), past: v(), stance: v(), path: v(), ground: v(),
    thigh: v(), ankleUp: v(), wristL: v(), wristR: v(), dirL: v(), dirR: v(), wristTo: v(), dirTo: v(), pole: v(), elbow: v(), palm: v(), knee: v(),
    q1: q(), q2: q(), q3: q(), q4: q(), q5: q(), rel: q(), twist: q(), inv: q(),
    offset: [0, 0, 0], seated: [0, 0, 0],
  };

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
    const l = v(), r = v();
    this.pedalsInto(crank, l, r);
    return { l, r };
  }
  private pedalsInto(crank: number, l: THREE.Vector3, r: THREE.Vector3): void {
    const bb = this.bike.nodes.crank, c = this.bike.crank_m;
    r.set(-0.1, bb.y + c * Math.cos(crank), bb.z + c * Math.sin(crank));
    l.set(0.1, bb.y - c * Math.cos(crank), bb.z - c * Math.sin(crank));
  }

  private gripTarget(g: HandPlace, side: "l" | "r", out: THREE.Vector3, dirOut: THREE.Vector3): void {
    this.wrist(g.from, side, out, dirOut);
    if (g.from !== g.to && g.t > 0) {
      const o2 = this.w.wristTo, d2 = this.w.dirTo;
      this.wrist(g.to, side, o2, d2);
      const t = Math.min(1, Math.max(0, g.t));
      const ht = this.settings.hand_travel;
      out.lerp(o2, t).y += ht.lift_m * Math.sin(Math.PI * t);
      dirOut.lerp(d2, t).normalize();
    }
  }
  private wrist(name: string, side: "l" | "r", o: THREE.Vector3, d: THREE.Vector3): void {
    let both = this.gripNodes.get(name);
    if (!both) {
      const grip = this.settings.grips[name];
      both = (["l", "r"] as const).map((k) => ({ at: this.bike.nodes[`${grip.at}_${k}`], nose: this.bike.nodes[`${grip.nose}_${k}`] }));
      this.gripNodes.set(name, both);
    }
    const ends = both[side === "l" ? 0 : 1];
    d.subVectors(ends.nose, ends.at).normalize();
    o.copy(ends.at).addScaledVector(d, -0.075).add(this.w.t2.set(0, 0.025, 0));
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
    const s = this.settings, b = this.bike, W = this.w;
    const pedL = W.pedL, pedR = W.pedR;
    this.pedalsInto(crank, pedL, pedR);
    const st = p.stop ?? NO_STOP, stop = s.stop;
    const deg = THREE.MathUtils.degToRad;
    // Hip: on the saddle plus its offset (while stopping seated further forward, astride off the
    // saddle over the top tube), dropped so neither leg stretches past leg_max.
    const offset = W.offset, seated = W.seated;
    offset[0] = p.hip[0]; offset[1] = p.hip[1]; offset[2] = p.hip[2];
    seated[0] = 0; seated[1] = stop.perched.hip_forward_m; seated[2] = 0.1;
    for (let k = 0; k < 3; k++) offset[k] += (seated[k] - offset[k]) * st.seat + (stop.astride.hip_m[k] - (offset[k] + (seated[k] - offset[k]) * st.seat)) * st.astride;
    const hip = W.hip.copy(b.nodes.saddle).add(W.t.set(offset[0], offset[2], offset[1] - 0.03));
    const maxLeg = s.leg_max * this.legLength;
    // Stopped, the bike leans toward the foot that is down (the left, +X) and the rider less.
    // The ground, seen from the leaning bike, comes up on that side.
    const ballRest = this.restWorld[this.i("ball_l")].y;
    // The least lean at which the perched foot reaches the ground from the saddle's nose
    // (a little lower than the seat; the hip drops the rest of the way below).
    let perchLean = 0;
    if (st.perch > 0 || st.down > 0) {
      const thigh = W.thigh.copy(this.rest[this.sides[0].th]).add(hip).add(W.t.set(0, -0.06, 0));
      // The ankle stands above the ball by the foot, toes down.
      const ankleUp = W.ankleUp.subVectors(this.restWorld[this.sides[0].fo], this.restWorld[this.sides[0].ba]).applyAxisAngle(X, deg(stop.perched.toes_down_deg));
      const gap = (lean: number) => thigh.distanceTo(this.perchAt(ballRest, lean, W.ground).add(ankleUp)) - maxLeg;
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
    for (let fi = 0; fi < this.feet.length; fi++) {
      const f = this.feet[fi], left = f.side === "l";
      const ped = left ? pedL : pedR, sx = left ? 1 : -1;
      const ball = f.ball.set(0.09 * sx, ped.y + s.ball_above_pedal_m, ped.z);
      const turn = f.turn.setFromAxisAngle(X, deg(s.sole_toes_down_deg - s.sole_swing_deg * this.forward(ped) * p.pedal));
      const twist = left ? st.twist : st.astride, down = left ? st.down : st.astride;
      if (twist > 0 || down > 0) {
        ball.x += sx * stop.twist_out_m * twist;
        const off = W.off.set(sx * stop.lift.off_pedal_m[1], stop.lift.off_pedal_m[0], 0).add(ball);
        const past = W.past.set(sx * stop.lift.past_crank_m[1], stop.lift.past_crank_m[0], 0).add(off);
        const lean = bikeLean;
        const stance = left
          ? this.perchAt(ballRest, lean, W.stance).lerp(this.ground(ballRest, stop.astride.foot_out_m, stop.astride.foot_ahead_m, lean, W.ground), st.astride)
          : this.ground(ballRest, -stop.astride.foot_out_m, stop.astride.foot_ahead_m, lean, W.stance);
        const path = down < 0.25 ? W.path.copy(ball).lerp(off, down / 0.25) : down < 0.5 ? W.path.copy(off).lerp(past, (down - 0.25) / 0.25) : W.path.copy(past).lerp(stance, (down - 0.5) / 0.5);
        ball.copy(this.clearChainstay(path, sx));
        const toesDown = left ? stop.perched.toes_down_deg * (1 - st.astride) : 0;
        const toeOut = left ? stop.twist_deg * twist * (1 - down) + (stop.perched.toe_out_deg + (stop.astride.toe_out_deg - stop.perched.toe_out_deg) * st.astride) * down : stop.astride.toe_out_deg * down;
        const onGround = W.q1.setFromAxisAngle(Y, sx * deg(toeOut)).multiply(W.q2.setFromAxisAngle(X, deg(toesDown)));
        turn.slerp(onGround, Math.min(1, Math.max(twist, down)));
      }
      const offBall = W.t.copy(f.bones.ballOff).applyQuaternion(turn);
      f.ankle.subVectors(ball, offBall);
    }
    hip.y -= p.bob.depth * 0.5 * (1 + Math.cos(2 * (crank - p.bob.at))) * (1 - st.seat);
    for (let fi = 0; fi < this.feet.length; fi++) {
      const f = this.feet[fi];
      const t = W.t.copy(this.rest[f.bones.th]).add(hip);
      const dx = f.ankle.x - t.x, dz = f.ankle.z - t.z;
      const h2 = maxLeg * maxLeg - dx * dx - dz * dz;
      if (h2 > 0) hip.y = Math.min(hip.y, f.ankle.y + Math.sqrt(h2));
    }
    // Torso lean: the angle at which the shoulders reach the grips at the asked share of the arm.
    this.gripTarget(p.hands.l, "l", W.wristL, W.dirL);
    this.gripTarget(p.hands.r, "r", W.wristR, W.dirR);
    const reachShare = p.armReach + (stop.perched.arm_reach - p.armReach) * Math.max(st.perch, st.astride);
    const want = Math.min(reachShare, s.arm_max) * this.armLength;
    // The body leans against the bike's rock, and stopped it stands straighter than the bike.
    const counter = -s.counter_lean * this.rockAngle(p, crank) + (bikeLean - riderLean);
    const ual = this.sides[0].ua, uar = this.sides[1].ua;
    const gap = (lean: number) => {
      this.spineOf(lean, counter, hip);
      return (this.pos[ual].distanceTo(W.wristL) + this.pos[uar].distanceTo(W.wristR)) / 2 - want;
    };
    let lo = 0, hi = 1.45;
    let lean: number;
    if (gap(lo) <= 0) lean = lo;
    else if (gap(hi) > 0) lean = hi;
    else {
      for (let k = 0; k < 14; k++) { const m = (lo + hi) / 2; if (gap(m) > 0) lo = m; else hi = m; }
      lean = (lo + hi) / 2;
    }
    this.spineOf(lean, counter, hip);
    // Neck and head: the neck sinks, the head's offset shortens, and the gaze turns down.
    const gaze = deg(p.gazeDownDeg + (stop.perched.gaze_deg - p.gazeDownDeg) * Math.max(st.perch, st.astride));
    const spine3 = this.spineAt[2];
    const top = this.world[spine3];
    const neck = this.i("neck_01"), head = this.i("head");
    this.pos[neck].copy(this.rest[neck]).add(W.t.set(0, -s.neck_sink_m, 0)).applyQuaternion(top).add(this.pos[spine3]);
    const roll = W.q1.setFromAxisAngle(Z, counter);
    this.world[neck].copy(roll).multiply(W.q2.setFromAxisAngle(X, lean + p.neck * (gaze - lean)));
    this.world[head].copy(roll).multiply(W.q2.setFromAxisAngle(X, gaze));
    this.pos[head].copy(this.rest[head]).multiplyScalar(s.neck_len).applyQuaternion(this.world[neck]).add(this.pos[neck]);
    // Arms: two-bone reach to the wrists, elbows out; the hands along the grip, palms down.
    for (let si = 0; si < this.sides.length; si++) {
      const sb = this.sides[si], side = sb.side, sx = side === "l" ? 1 : -1;
      const wrist = side === "l" ? W.wristL : W.wristR, handDir = side === "l" ? W.dirL : W.dirR;
      const ua = sb.ua, la = sb.la, ha = sb.ha;
      const a = this.rest[la].length(), c = this.rest[ha].length();
      const pole = W.pole.set(sx * s.elbow, 0.35, -0.9).normalize();
      const elbow = reach(this.pos[ua], wrist, a, c, pole, W.elbow);
      basisTurn(sb.upperDir, NEG_Z, W.t.subVectors(elbow, this.pos[ua]), pole, this.world[ua]);
      this.place(la);
      basisTurn(sb.lowerDir, NEG_Z, W.t.subVectors(wrist, this.pos[la]), pole, this.world[la]);
      this.place(ha);
      const palm = W.palm.set(-sx * 0.25, -1, 0);
      basisTurn(NEG_Y, Z, handDir, palm, this.world[ha]);
      // The forearm takes its share of the wrist's twist, about its own length so the wrist stays put.
      const rel = W.rel.copy(this.world[la]).invert().multiply(this.world[ha]);
      const axis = sb.lowerDir;
      const along = axis.x * rel.x + axis.y * rel.y + axis.z * rel.z;
      const twist = W.twist.set(axis.x * along, axis.y * along, axis.z * along, rel.w);
      if (twist.lengthSq() > 1e-12) this.world[la].multiply(W.q3.identity().slerp(twist.normalize(), s.forearm_share));
      const hand = p.hands[side];
      const gripName = hand.t < 0.5 ? hand.from : hand.to;
      const shape = this.hands[this.settings.grips[gripName].hand] ?? NO_SHAPE;
      const open = hand.from !== hand.to ? 1 - this.settings.hand_travel.open_curl * Math.sin(Math.PI * hand.t) : 1;
      const fist = this.fists[gripName]?.[side];
      for (let k = 0; k < sb.fingers.length; k++) {
        const fb = sb.fingers[k], bi = fb.bone;
        // The hand shape's bend scaled to the fitted curl of the finger round its grip.
        const bend = curled(shape[fb.name] ?? IDENTITY, fist?.amounts[fb.finger] ?? 1, W.q4);
        const local = open < 1 ? W.q5.identity().slerp(bend, open) : bend;
        this.world[bi].copy(this.world[this.parent[bi]]).multiply(local);
      }
    }
    // Legs: two-bone reach to the ankles, knees forward, swung out to clear the top tube.
    const pelvis = this.world[this.i("pelvis")];
    for (let fi = 0; fi < this.feet.length; fi++) {
      const f = this.feet[fi], sb = f.bones, th = sb.th, ca = sb.ca, fo = sb.fo, ba = sb.ba;
      this.world[th].copy(pelvis);
      this.place(th);
      const a = this.rest[ca].length(), c = this.rest[fo].length();
      const sx = f.side === "l" ? 1 : -1;
      const knee = W.knee;
      const pole = W.pole;
      const poleAt = (k: number) => pole.set(sx * Math.sin(k), 0, Math.cos(k));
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
      poleAt(swing);
      reach(this.pos[th], f.ankle, a, c, pole, knee);
      basisTurn(sb.thighDir, Z, W.t.subVectors(knee, this.pos[th]), pole, this.world[th]);
      this.place(ca);
      basisTurn(sb.calfDir, Z, W.t.subVectors(f.ankle, this.pos[ca]), pole, this.world[ca]);
      this.place(fo);
      this.world[fo].copy(f.turn);
      this.world[ba].copy(f.turn);
      this.place(ba);
    }
    // Bones into their parents' frames.
    const inv = W.inv;
    for (let k = 0; k < this.bones.length; k++) {
      const pa = this.parent[k];
      const local = pa < 0 ? this.world[k] : inv.copy(this.world[pa]).invert().multiply(this.world[k]);
      out.quats[4 * k] = local.x; out.quats[4 * k + 1] = local.y; out.quats[4 * k + 2] = local.z; out.quats[4 * k + 3] = local.w;
    }
    out.hip.copy(hip);
    out.rock = this.rockAngle(p, crank) * (1 - Math.max(st.seat, st.astride)) - bikeLean;
    out.pedalL = this.soleAt(pedL, p) - crank;
    out.pedalR = this.soleAt(pedR, p) - crank;
    void stepS;
    return out;
  }

  // How far forward of the bottom bracket a pedal is, in cranks.
  private forward(x: THREE.Vector3): number { return (x.z - this.bike.nodes.crank.z) / this.bike.crank_m; }
  private soleAt(ped: THREE.Vector3, p: Posture): number {
    const s = this.settings;
    return THREE.MathUtils.degToRad(s.sole_toes_down_deg - s.sole_swing_deg * this.forward(ped) * p.pedal);
  }
  // The ground seen from the bike leaning by `lean`, at a foot's place across and ahead of the bottom bracket.
  private ground(ballRest: number, x: number, ahead: number, lean: number, out: THREE.Vector3): THREE.Vector3 {
    return out.set(x, ballRest, this.bike.nodes.crank.z + ahead).applyAxisAngle(Z, lean);
  }
  private perchAt(ballRest: number, lean: number, out: THREE.Vector3): THREE.Vector3 {
    const perched = this.settings.stop.perched;
    return this.ground(ballRest, perched.foot_out_m, perched.foot_ahead_m, lean, out);
  }

  // The pelvis, spine and collar bones for a lean; tried some sixteen times a solve while the lean is searched.
  private spineOf(lean: number, counter: number, hip: THREE.Vector3): void {
    const s = this.settings;
    const share = s.spine_share, pel = s.pelvis;
    const sum = share[0] + share[1] + share[2] || 1;
    const roll = spineTurns[0], turn = spineTurns[1];
    const pelvis = this.i("pelvis");
    roll.setFromAxisAngle(Z, counter);
    this.world[pelvis].copy(roll).multiply(turn.setFromAxisAngle(X, lean * pel));
    let acc = lean * pel;
    for (let k = 0; k < 3; k++) { acc += (lean * (1 - pel) * share[k]) / sum; this.world[this.spineAt[k]].copy(roll).multiply(turn.setFromAxisAngle(X, acc)); }
    this.pos[pelvis].copy(hip);
    for (let k = 0; k < this.placedWithSpine.length; k++) this.place(this.placedWithSpine[k]);
    // The shoulders protract and shrug by turning the collar bones, which keeps the bones' lengths.
    for (let k = 0; k < 2; k++) {
      const c = this.placedWithSpine[3 + k], sx = k === 0 ? 1 : -1, upper = this.sides[k].ua;
      const length = this.rest[upper].length();
      const forward = Math.asin(Math.max(-1, Math.min(1, s.protract_m / length))), up = Math.asin(Math.max(-1, Math.min(1, s.shrug_m / length)));
      this.world[c].copy(this.world[this.spineAt[2]])
        .multiply(turn.setFromAxisAngle(Y, -sx * forward))
        .multiply(turn.setFromAxisAngle(Z, sx * up));
      this.place(upper);
    }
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
    const l = this.w.rockL, r = this.w.rockR;
    this.pedalsInto(crank, l, r);
    return (p.rock * (r.z - l.z)) / this.bike.crank_m;
  }

  // Puts a frame on this rig's own bones (the live avatar).
  apply(f: Frame): void {
    this.bones.forEach((b, k) => b.quaternion.fromArray(f.quats, 4 * k));
    this.bones[0].position.copy(f.hip);
    void this.restWorld;
  }
}
