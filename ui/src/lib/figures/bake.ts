// Baked frames: the solver run once per pose at fixed crank angles, so that
// other riders only interpolate between two neighbouring frames.
import * as THREE from "three";
import { POSES, type AvatarData, type PoseName } from "./data";
import { AvatarRig, newFrame, type Frame, type Posture } from "./rig";
import { BODY_BONES } from "./names";
import { blendPosture, edgeOf, postureOf } from "./posture";
import { keepEuler } from "../world3d/riders-scene";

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
  // The played bones are turned by their quaternions only and nothing reads their Euler angles:
  // each turn is not converted into them again (a matrix and an Euler solve per bone per frame).
  for (const b of bones) b.quaternion._onChange(keepEuler);
  // The neck sinks and the head's offset shortens as the solver had them, once for every frame.
  bones[baked.bones.indexOf("neck_01")].position.copy(baked.offsets.neck);
  bones[baked.bones.indexOf("head")].position.copy(baked.offsets.head);
  return { bones, pelvis: bones[0], crank, pedalL: pedal("l"), pedalR: pedal("r"), rock };
}

const qa = new THREE.Quaternion(), qb = new THREE.Quaternion(), qc = new THREE.Quaternion();
// The two buckets either side of a crank angle and the share between them (written into `out` when given).
export function buckets(angle: number, n: number, out?: [number, number, number]): [number, number, number] {
  const raw = ((((angle / (2 * Math.PI)) % 1) + 1) % 1) * n;
  // An angle on a bucket plays that bucket, not a hair of the one before.
  const x = Math.abs(raw - Math.round(raw)) < 1e-9 ? Math.round(raw) % n : raw;
  const k = Math.floor(x) % n;
  const o = out ?? [0, 0, 0];
  o[0] = k; o[1] = (k + 1) % n; o[2] = x - Math.floor(x);
  return o;
}
const bk: [number, number, number] = [0, 0, 0];

const lerp = (x: number, y: number, s: number) => x + (y - x) * s;
// One number of the frames: between the two buckets, then toward the second row by `mix`.
function between(a0: number, a1: number, f: number, rowB: boolean, b0: number, b1: number, mix: number): number {
  const a = lerp(a0, a1, f);
  return rowB ? lerp(a, lerp(b0, b1, f), mix) : a;
}

// Poses a target from two rows of frames (a pose's, or two steps of a move) blended by `mix`.
export function playRows(t: PlaybackTarget, rowA: Frame[], rowB: Frame[] | undefined, mix: number, crank: number): void {
  buckets(crank, rowA.length, bk);
  const k0 = bk[0], k1 = bk[1], f = bk[2];
  const a0 = rowA[k0], a1 = rowA[k1];
  const blend = !!rowB && mix > 0;
  const b0 = blend ? rowB[k0] : a0, b1 = blend ? rowB[k1] : a1;
  const n = t.bones.length;
  for (let i = 0; i < n; i++) {
    qa.fromArray(a0.quats, 4 * i).slerp(qb.fromArray(a1.quats, 4 * i), f);
    if (blend) qa.slerp(qc.fromArray(b0.quats, 4 * i).slerp(qb.fromArray(b1.quats, 4 * i), f), mix);
    t.bones[i].quaternion.copy(qa);
  }
  t.pelvis.position.set(
    between(a0.hip.x, a1.hip.x, f, blend, b0.hip.x, b1.hip.x, mix),
    between(a0.hip.y, a1.hip.y, f, blend, b0.hip.y, b1.hip.y, mix),
    between(a0.hip.z, a1.hip.z, f, blend, b0.hip.z, b1.hip.z, mix),
  );
  t.rock.rotation.z = between(a0.rock, a1.rock, f, blend, b0.rock, b1.rock, mix);
  t.crank.rotation.x = crank;
  t.pedalL.rotation.x = between(a0.pedalL, a1.pedalL, f, blend, b0.pedalL, b1.pedalL, mix);
  t.pedalR.rotation.x = between(a0.pedalR, a1.pedalR, f, blend, b0.pedalR, b1.pedalR, mix);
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

// Stop tables: a grid over some of a stop's channels, a row of crank buckets at every grid
// point (row-major, the last channel fastest).
export type StopChannel = "seat" | "twist" | "down" | "astride" | "way";
export interface StopTable { dims: { channel: StopChannel; steps: number }[]; rows: Frame[][] }
export type StopTableName = "stop:foot" | "stop:rise" | `stop:seat:${PoseName}`;

// What a table holds at a grid point: the pose and the stance there.
function stopPosture(data: AvatarData, name: StopTableName, at: Partial<Record<StopChannel, number>>): Posture {
  const pose = name.startsWith("stop:seat:") ? (name.slice(10) as PoseName) : "hoods";
  const p = postureOf(data, pose);
  if (name === "stop:foot") p.stop = { seat: 1, twist: 1, down: at.down ?? 0, perch: at.down ?? 0, astride: at.astride ?? 0 };
  else if (name === "stop:rise") p.stop = { seat: 1, twist: at.twist ?? 0, down: 0, perch: 0, astride: at.astride ?? 0 };
  else p.stop = { seat: at.seat ?? 0, twist: at.twist ?? 0, down: 0, perch: 0, astride: 0 };
  return p;
}

export function stopDims(data: AvatarData, name: StopTableName): StopTable["dims"] {
  const n = data.avatar.stop.table_steps;
  if (name === "stop:foot") return [{ channel: "down", steps: n.down }, { channel: "astride", steps: n.astride }, { channel: "way", steps: 2 }];
  if (name === "stop:rise") return [{ channel: "twist", steps: n.twist }, { channel: "astride", steps: n.astride }];
  return [{ channel: "seat", steps: n.seat }, { channel: "twist", steps: n.twist }];
}

// Bakes a stop table a few rows at a time (`rowsNow` rows per call), so no frame waits for a
// whole table; answers the table once every row is there.
export class StopBaker {
  private tables = new Map<StopTableName, StopTable>();
  private partial = new Map<StopTableName, { dims: StopTable["dims"]; rows: Frame[][]; total: number }>();
  constructor(private rig: AvatarRig, private data: AvatarData, private buckets: number) {}

  // Tables baked elsewhere (the bake worker), ready to play.
  adopt(tables: Map<StopTableName, StopTable>): void {
    for (const [name, t] of tables) { this.tables.set(name, t); this.partial.delete(name); }
  }

  table(name: StopTableName): StopTable | undefined {
    const t = this.tables.get(name);
    if (!t && !this.partial.has(name)) {
      const dims = stopDims(this.data, name);
      this.partial.set(name, { dims, rows: [], total: dims.reduce((n, d) => n * d.steps, 1) });
    }
    return t;
  }

  get pending(): boolean { return this.partial.size > 0; }

  // Bakes rows of the asked tables until `budgetMs` has passed.
  work(budgetMs: number, now: () => number = () => performance.now()): void {
    const until = now() + budgetMs;
    for (const [name, p] of this.partial) {
      while (p.rows.length < p.total) {
        const at: Partial<Record<StopChannel, number>> = {};
        let k = p.rows.length;
        for (let d = p.dims.length - 1; d >= 0; d--) { const { channel, steps } = p.dims[d]; at[channel] = (k % steps) / (steps - 1); k = Math.floor(k / steps); }
        // The foot's way (down or up again) passes the same stances: its two rows are one.
        const wayTwin = at.way === 1 ? p.rows[p.rows.length - 1] : undefined;
        p.rows.push(wayTwin ?? bakeRow(this.rig, stopPosture(this.data, name, at), this.buckets));
        if (now() >= until) return;
      }
      this.tables.set(name, { dims: p.dims, rows: p.rows });
      this.partial.delete(name);
    }
  }
}

const qs = new THREE.Quaternion();
// Poses a target from a stop table at its channels' values, multilinearly over the grid.
// The grid corners a stop table is played between (row, weight), kept for every call: a
// table has at most a few channels, so 2^channels corners at most.
const cornerRows: number[] = [], cornerWeights: number[] = [], nextRows: number[] = [], nextWeights: number[] = [];
const stopBk: [number, number, number] = [0, 0, 0];
export function playStop(t: PlaybackTarget, table: StopTable, values: Partial<Record<StopChannel, number>>, crank: number): void {
  let count = 1;
  cornerRows[0] = 0; cornerWeights[0] = 1;
  let stride = 1;
  for (let d = table.dims.length - 1; d >= 0; d--) {
    const { channel, steps } = table.dims[d];
    const x = Math.min(1, Math.max(0, values[channel] ?? 0)) * (steps - 1);
    const i0 = Math.min(steps - 2, Math.floor(x)), f = x - i0;
    let n = 0;
    for (let c = 0; c < count; c++) {
      const row = cornerRows[c], w = cornerWeights[c];
      if (1 - f > 0) { nextRows[n] = row + i0 * stride; nextWeights[n++] = w * (1 - f); }
      if (f > 0) { nextRows[n] = row + (i0 + 1) * stride; nextWeights[n++] = w * f; }
    }
    for (let c = 0; c < n; c++) { cornerRows[c] = nextRows[c]; cornerWeights[c] = nextWeights[c]; }
    count = n;
    stride *= steps;
  }
  buckets(crank, table.rows[0].length, stopBk);
  const k0 = stopBk[0], k1 = stopBk[1], f = stopBk[2];
  const n = t.bones.length;
  for (let i = 0; i < n; i++) {
    let x = 0, y = 0, z = 0, w = 0;
    for (let c = 0; c < count; c++) {
      const r = table.rows[cornerRows[c]], weight = cornerWeights[c];
      qa.fromArray(r[k0].quats, 4 * i).slerp(qb.fromArray(r[k1].quats, 4 * i), f);
      // Quaternions summed on one side of the sphere, then normalised.
      const s = x * qa.x + y * qa.y + z * qa.z + w * qa.w < 0 ? -weight : weight;
      x += qa.x * s; y += qa.y * s; z += qa.z * s; w += qa.w * s;
    }
    t.bones[i].quaternion.copy(qs.set(x, y, z, w).normalize());
  }
  let hx = 0, hy = 0, hz = 0, rock = 0, pl = 0, pr = 0;
  for (let c = 0; c < count; c++) {
    const r = table.rows[cornerRows[c]], a = r[k0], b = r[k1], weight = cornerWeights[c];
    hx += weight * (a.hip.x + (b.hip.x - a.hip.x) * f);
    hy += weight * (a.hip.y + (b.hip.y - a.hip.y) * f);
    hz += weight * (a.hip.z + (b.hip.z - a.hip.z) * f);
    rock += weight * (a.rock + (b.rock - a.rock) * f);
    pl += weight * (a.pedalL + (b.pedalL - a.pedalL) * f);
    pr += weight * (a.pedalR + (b.pedalR - a.pedalR) * f);
  }
  t.pelvis.position.set(hx, hy, hz);
  t.rock.rotation.z = rock;
  t.crank.rotation.x = crank;
  t.pedalL.rotation.x = pl;
  t.pedalR.rotation.x = pr;
}

// Which table a stopping rider plays, by its channels; none while it rides.
export function stopTableFor(ch: { seat: number; twist: number; down: number; astride: number }, pose: PoseName): StopTableName | undefined {
  if (ch.down > 0) return "stop:foot";
  if (ch.astride > 0) return "stop:rise";
  if (ch.seat > 0 || ch.twist > 0) return `stop:seat:${pose}`;
  return undefined;
}

// Baked frames as plain numbers, to cross from a worker.
export interface WireFrame { quats: Float32Array; hip: [number, number, number]; rock: number; pedalL: number; pedalR: number }
export interface WireBaked { buckets: number; poses: Record<string, { pedal: boolean; frames: WireFrame[] }>; offsets: { neck: number[]; head: number[] }; stops: Record<string, { dims: StopTable["dims"]; rows: WireFrame[][] }>; transitions: Record<string, WireFrame[][]> }

const toWire = (f: Frame): WireFrame => ({ quats: f.quats, hip: [f.hip.x, f.hip.y, f.hip.z], rock: f.rock, pedalL: f.pedalL, pedalR: f.pedalR });
const fromWire = (f: WireFrame): Frame => ({ quats: f.quats, hip: new THREE.Vector3(...f.hip), rock: f.rock, pedalL: f.pedalL, pedalR: f.pedalR });

export const STOP_TABLES = (): StopTableName[] => ["stop:foot", "stop:rise", ...POSES.map((p) => `stop:seat:${p}` as StopTableName)];

// Everything a rider template plays, baked in one go (in the bake worker).
export function bakeAll(rig: AvatarRig, data: AvatarData): WireBaked {
  const baked = bake(rig, data);
  const baker = new StopBaker(rig, data, baked.buckets);
  for (const name of STOP_TABLES()) baker.table(name);
  while (baker.pending) baker.work(Infinity);
  const stops: WireBaked["stops"] = {};
  for (const name of STOP_TABLES()) { const t = baker.table(name)!; stops[name] = { dims: t.dims, rows: t.rows.map((r) => r.map(toWire)) }; }
  const poses: WireBaked["poses"] = {};
  for (const p of POSES) poses[p] = { pedal: baked.poses[p].pedal, frames: baked.poses[p].frames.map(toWire) };
  // Every move between two poses, `transition_steps` rows along its curves.
  const transitions: WireBaked["transitions"] = {};
  for (const from of POSES) for (const to of POSES) if (from !== to) transitions[`${from}>${to}`] = transitionTable(rig, data, baked, from, to).map((r) => r.map(toWire));
  return { buckets: baked.buckets, poses, offsets: { neck: baked.offsets.neck.toArray(), head: baked.offsets.head.toArray() }, stops, transitions };
}

// The baked frames and stop tables from the worker's numbers.
export function unwire(w: WireBaked): { baked: Baked; stops: Map<StopTableName, StopTable> } {
  const poses = {} as Baked["poses"];
  for (const p of POSES) poses[p] = { pedal: w.poses[p].pedal, frames: w.poses[p].frames.map(fromWire) };
  const stops = new Map<StopTableName, StopTable>();
  for (const [name, t] of Object.entries(w.stops)) stops.set(name as StopTableName, { dims: t.dims, rows: t.rows.map((r) => r.map(fromWire)) });
  return {
    baked: { bones: BODY_BONES, buckets: w.buckets, poses, transitions: new Map(Object.entries(w.transitions).map(([k, t]) => [k, t.map((r) => r.map(fromWire))])), offsets: { neck: new THREE.Vector3(...w.offsets.neck), head: new THREE.Vector3(...w.offsets.head) } },
    stops,
  };
}
