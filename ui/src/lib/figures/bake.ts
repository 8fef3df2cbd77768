// Baked frames: the solver run once per pose at fixed crank angles, so that
// other riders only interpolate between two neighbouring frames.
import * as THREE from "three";
import { POSES, type AvatarData, type PoseName } from "./data";
import { AvatarRig, newFrame, type Frame, type Posture } from "./rig";
import { BODY_BONES } from "./names";
import { blendPosture, edgeOf, postureOf } from "./posture";

export interface Baked {
  bones: readonly string[];
  buckets: number;
  poses: Record<PoseName, { pedal: boolean; frames: Frame[] }>;
  transitions: Map<string, Frame[][]>;
  // The neck's and head's offsets every played frame keeps.
  offsets: { neck: THREE.Vector3; head: THREE.Vector3 };
}

export function bakeRow(rig: AvatarRig, posture: Posture, buckets: number): Frame[] {
  return Array.from({ length: buckets }, (_, k) => rig.solve(posture, (2 * Math.PI * k) / buckets, newFrame()));
}

export function bake(rig: AvatarRig, data: AvatarData): Baked {
  const buckets = data.avatar.crank_buckets;
  const poses = {} as Baked["poses"];
  for (const pose of POSES) poses[pose] = { pedal: data.poses[pose].pedal, frames: bakeRow(rig, postureOf(data, pose), buckets) };
  return { bones: BODY_BONES, buckets, poses, transitions: new Map(), offsets: rig.neckOffsets() };
}

// An edge's table, `transition_steps` rows of buckets, baked the first time a rider takes the edge.
export function transitionTable(rig: AvatarRig, data: AvatarData, baked: Baked, from: PoseName, to: PoseName): Frame[][] {
  const key = `${from}>${to}`;
  let table = baked.transitions.get(key);
  if (!table) {
    const steps = data.avatar.transition_steps, edge = edgeOf(data.transitions, from, to);
    const a = postureOf(data, from), b = postureOf(data, to);
    table = Array.from({ length: steps }, (_, k) => bakeRow(rig, blendPosture(a, b, edge, k / (steps - 1)), baked.buckets));
    baked.transitions.set(key, table);
  }
  return table;
}

// What a drawn rider is posed through: its bones in the baked order and its bike's moving parts.
export interface PlaybackTarget { bones: THREE.Bone[]; pelvis: THREE.Bone; crank: THREE.Object3D; pedalL: THREE.Object3D; pedalR: THREE.Object3D; rock: THREE.Object3D }

export function playbackTarget(body: THREE.Object3D, rock: THREE.Object3D, bike: THREE.Object3D, baked: Baked): PlaybackTarget {
  const byName = new Map<string, THREE.Bone>();
  body.traverse((o) => { if ((o as THREE.Bone).isBone) byName.set(o.name, o as THREE.Bone); });
  const bones = baked.bones.map((n) => {
    const b = byName.get(n);
    if (!b) throw new Error(`the body has no bone ${n} for the baked poses`);
    return b;
  });
  const crank = bike.getObjectByName("crank");
  if (!crank) throw new Error("the bike has no crank for the baked poses");
  const pedal = (side: string) => {
    const p = bike.getObjectByName(`pedal_${side}`);
    if (!p) throw new Error(`the bike has no pedal_${side} for the baked poses`);
    return p;
  };
  // The neck sinks and the head's offset shortens as the solver had them, once for every frame.
  bones[baked.bones.indexOf("neck_01")].position.copy(baked.offsets.neck);
  bones[baked.bones.indexOf("head")].position.copy(baked.offsets.head);
  return { bones, pelvis: bones[0], crank, pedalL: pedal("l"), pedalR: pedal("r"), rock };
}

const qa = new THREE.Quaternion(), qb = new THREE.Quaternion();
// The two buckets either side of a crank angle and the share between them.
export function buckets(angle: number, n: number): [number, number, number] {
  const raw = ((((angle / (2 * Math.PI)) % 1) + 1) % 1) * n;
  // An angle on a bucket plays that bucket, not a hair of the one before.
  const x = Math.abs(raw - Math.round(raw)) < 1e-9 ? Math.round(raw) % n : raw;
  const k = Math.floor(x) % n;
  return [k, (k + 1) % n, x - Math.floor(x)];
}

// Poses a target from two rows of frames (a pose's, or two steps of a move) blended by `mix`.
export function playRows(t: PlaybackTarget, rowA: Frame[], rowB: Frame[] | undefined, mix: number, crank: number): void {
  const [k0, k1, f] = buckets(crank, rowA.length);
  const a0 = rowA[k0], a1 = rowA[k1];
  const n = t.bones.length;
  for (let i = 0; i < n; i++) {
    qa.fromArray(a0.quats, 4 * i).slerp(qb.fromArray(a1.quats, 4 * i), f);
    if (rowB && mix > 0) {
      const b0 = rowB[k0], b1 = rowB[k1];
      const q = new THREE.Quaternion().fromArray(b0.quats, 4 * i).slerp(qb.fromArray(b1.quats, 4 * i), f);
      qa.slerp(q, mix);
    }
    t.bones[i].quaternion.copy(qa);
  }
  const lerp = (x: number, y: number, s: number) => x + (y - x) * s;
  const val = (pick: (fr: Frame) => number) => {
    const a = lerp(pick(a0), pick(a1), f);
    return rowB && mix > 0 ? lerp(a, lerp(pick(rowB[k0]), pick(rowB[k1]), f), mix) : a;
  };
  t.pelvis.position.set(val((fr) => fr.hip.x), val((fr) => fr.hip.y), val((fr) => fr.hip.z));
  t.rock.rotation.z = val((fr) => fr.rock);
  t.crank.rotation.x = crank;
  t.pedalL.rotation.x = val((fr) => fr.pedalL);
  t.pedalR.rotation.x = val((fr) => fr.pedalR);
}

export function play(t: PlaybackTarget, baked: Baked, pose: PoseName, crank: number): void {
  playRows(t, baked.poses[pose].frames, undefined, 0, crank);
}

// A move part way: the table's two steps either side of its share.
export function playTransition(t: PlaybackTarget, table: Frame[][], share: number, crank: number): void {
  const x = Math.min(1, Math.max(0, share)) * (table.length - 1);
  const k = Math.min(table.length - 2, Math.floor(x));
  playRows(t, table[k], table[k + 1], x - k, crank);
}
