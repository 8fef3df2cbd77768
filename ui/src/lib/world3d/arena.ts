// The arena district of worlds of kind "arena": an invented neon city of set
// pieces round a track, with a train on its raised line, a blimp, a drone
// swarm, searchlights, vents and a scoreboard that shows the rider's lap.
// Every choice is drawn from a generator seeded by the piece's `variant`; the
// movers run on the scene's clock, which may be held, and allocate nothing
// once built.

import * as THREE from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { mulberry32 } from "./determinism";
import { Bucket, type Vec3 } from "./mesh";

export const NEON = [0x19f0ff, 0xff2bd6, 0xffa31a, 0xb8ff2a, 0x8a5cff, 0xff2a3d] as const;
export const SHAPE_KINDS = [
  "arcology_stack", "capsule_hive", "megablock", "signal_tower", "ziggurat", "container_stack", "cooling_tower", "data_vault",
  "track_oval", "gantry", "bollards", "grandstand", "scoreboard", "sculpture", "vent", "cable", "skyline_ring",
] as const;
export const GROUP_KINDS = ["viaduct", "circuit_field", "train", "blimp", "drone_swarm", "searchlight", "vent"] as const;
// The kinds whose towers carry beacons on their roofs.
const BEACON_KINDS = new Set(["arcology_stack", "megablock", "signal_tower", "capsule_hive", "cooling_tower"]);
export const DRONES = 60, DRONE_SEED = 1234, BEAM_M = 320, BEAM_OPACITY = 0.14, PUFFS = 8;
export const BLINK_ON = 0xff2a3d, BLINK_OFF = 0x200205;
export const SCOREBOARD_PX: [number, number] = [1024, 432];
const DRONE_COLOURS = [0xff2a3d, 0x19f0ff, 0xffffff, 0xb8ff2a];

export interface SetPiece { kind: string; position: [number, number]; rotation_rad?: number; size?: [number, number, number]; accent?: number; variant?: number }

type Rgb = Vec3;
const rgbOf = (c: number): Rgb => [((c >> 16) & 255) / 255, ((c >> 8) & 255) / 255, (c & 255) / 255];
export const neonOf = (accent: number | undefined): number => NEON[(((Math.trunc(Number(accent) || 0)) % 6) + 6) % 6];

// A piece's frame: local (x across, y up, z along) to world, on the ground at its position.
interface Frame { x: number; z: number; y: number; c: number; s: number }
const place = (f: Frame, lx: number, ly: number, lz: number): Vec3 => [f.x + lx * f.c + lz * f.s, f.y + ly, f.z - lx * f.s + lz * f.c];

interface Out { body: Bucket; neon: Bucket; beacons: Vec3[] }

function box(b: Bucket, f: Frame, x0: number, x1: number, z0: number, z1: number, y0: number, y1: number, colour: Rgb): void {
  const p = (x: number, y: number, z: number) => place(f, x, y, z);
  b.box([p(x0, y0, z0), p(x1, y0, z0), p(x1, y0, z1), p(x0, y0, z1), p(x0, y1, z0), p(x1, y1, z0), p(x1, y1, z1), p(x0, y1, z1)], colour);
}

// A ring of n boxes standing on a circle: the cooling tower and the skyline ring.
function frustum(b: Bucket, f: Frame, r0: number, r1: number, y0: number, y1: number, n: number, colour: Rgb): void {
  for (let k = 0; k < n; k++) {
    const a0 = (2 * Math.PI * k) / n, a1 = (2 * Math.PI * (k + 1)) / n;
    const q = (r: number, a: number, y: number) => place(f, r * Math.cos(a), y, r * Math.sin(a));
    b.quad(q(r0, a0, y0), q(r0, a1, y0), q(r1, a1, y1), q(r1, a0, y1), colour);
    b.quad(q(r1, a0, y1), q(r1, a1, y1), q(r0, a1, y0), q(r0, a0, y0), colour);
  }
}

const DARK: Rgb = [0.09, 0.09, 0.12], STEEL: Rgb = [0.22, 0.23, 0.28];

type Builder = (o: Out, f: Frame, size: [number, number, number], rand: () => number, neon: Rgb) => void;
const BUILDERS: Record<(typeof SHAPE_KINDS)[number], Builder> = {
  // A base of 4.2 m and 3 to 5 tiers, each after the first narrowed to 0.72–1 of the footprint
  // (each its own share, so a tier may stand out over a narrower one below).
  arcology_stack: (o, f, [w, d, h], rand, neon) => {
    box(o.body, f, -w / 2, w / 2, -d / 2, d / 2, 0, 4.2, DARK);
    const tiers = 3 + Math.floor(rand() * 3), strip = rand() < 0.6, tier = (h - 4.2) / tiers;
    let tw = w, td = d;
    for (let t = 0; t < tiers; t++) {
      if (t > 0) { const k = 0.72 + 0.28 * rand(); tw = w * k; td = d * k; }
      const y0 = 4.2 + t * tier, y1 = y0 + tier;
      box(o.body, f, -tw / 2, tw / 2, -td / 2, td / 2, y0, y1, DARK);
      if (strip) box(o.neon, f, -tw / 2 - 0.1, tw / 2 + 0.1, -td / 2 - 0.1, td / 2 + 0.1, y1 - 0.9, y1 - 0.5, neon);
      else for (const [cx, cz] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) box(o.neon, f, cx * tw / 2 - 0.25, cx * tw / 2 + 0.25, cz * td / 2 - 0.25, cz * td / 2 + 0.25, y0, y1, neon);
    }
  },
  capsule_hive: (o, f, [w, d, h], rand, neon) => {
    box(o.body, f, -1, 1, -1, 1, 0, h, STEEL);
    const rows = Math.max(2, Math.floor(h / 4));
    for (let r = 0; r < rows; r++) for (let k = 0; k < 6; k++) {
      if (rand() < 0.2) continue;
      const a = (2 * Math.PI * k) / 6 + r * 0.5, y = 2 + r * (h - 3) / rows;
      const cx = Math.cos(a) * w / 3, cz = Math.sin(a) * d / 3;
      box(rand() < 0.3 ? o.neon : o.body, f, cx - 2, cx + 2, cz - 1.5, cz + 1.5, y, y + 2.6, rand() < 0.3 ? neon : DARK);
    }
  },
  megablock: (o, f, [w, d, h], rand, neon) => {
    box(o.body, f, -w / 2, w / 2, -d / 2, d / 2, 0, h, DARK);
    const band = 6 + 4 * rand();
    for (let y = band; y < h - 1; y += band) box(o.neon, f, -w / 2 - 0.1, w / 2 + 0.1, -d / 2 - 0.1, d / 2 + 0.1, y, y + 0.35, neon);
  },
  signal_tower: (o, f, [w, , h], _r, neon) => {
    box(o.body, f, -w / 4, w / 4, -w / 4, w / 4, 0, h, STEEL);
    box(o.neon, f, -w / 2, w / 2, -w / 2, w / 2, h - 3, h - 1.8, neon);
  },
  ziggurat: (o, f, [w, d, h], rand, neon) => {
    const steps = 4 + Math.floor(rand() * 3);
    for (let k = 0; k < steps; k++) {
      const s = 1 - k / (steps + 1), y0 = (h * k) / steps, y1 = (h * (k + 1)) / steps;
      box(o.body, f, -w * s / 2, w * s / 2, -d * s / 2, d * s / 2, y0, y1, DARK);
      box(o.neon, f, -w * s / 2 - 0.05, w * s / 2 + 0.05, -d * s / 2 - 0.05, d * s / 2 + 0.05, y1 - 0.3, y1, neon);
    }
  },
  container_stack: (o, f, [w, d, h], rand, neon) => {
    const layers = Math.max(1, Math.round(h / 2.6)), across = Math.max(1, Math.round(w / 2.5));
    for (let l = 0; l < layers; l++) for (let a = 0; a < across; a++) {
      if (l > 0 && rand() < 0.25) continue;
      const x0 = -w / 2 + a * (w / across), c: Rgb = rand() < 0.25 ? neon : [0.15 + 0.2 * rand(), 0.12, 0.18];
      box(c === neon ? o.neon : o.body, f, x0 + 0.05, x0 + w / across - 0.05, -d / 2, d / 2, l * 2.6, l * 2.6 + 2.5, c);
    }
  },
  cooling_tower: (o, f, [w, , h], _r, neon) => {
    frustum(o.body, f, w / 2, w / 3, 0, h * 0.6, 16, STEEL);
    frustum(o.body, f, w / 3, w * 0.38, h * 0.6, h, 16, STEEL);
    frustum(o.neon, f, w * 0.385, w * 0.385, h - 0.8, h - 0.4, 16, neon);
  },
  data_vault: (o, f, [w, d, h], _r, neon) => {
    box(o.body, f, -w / 2, w / 2, -d / 2, d / 2, 0, h, DARK);
    box(o.neon, f, -w / 2 - 0.05, w / 2 + 0.05, -0.2, 0.2, 0, h + 0.05, neon);
  },
  // The track's edge lines: an oval of glowing kerbs w across and d along.
  track_oval: (o, f, [w, d], _r, neon) => {
    const n = 96;
    for (const grow of [-1, 1]) for (let k = 0; k < n; k++) {
      const a0 = (2 * Math.PI * k) / n, a1 = (2 * Math.PI * (k + 1)) / n;
      const rx = w / 2 + grow * 6, rz = d / 2 + grow * 6;
      const q = (a: number, y: number, out: number) => place(f, (rx + out) * Math.cos(a), y, (rz + out) * Math.sin(a));
      o.neon.quad(q(a0, 0.15, -0.25), q(a1, 0.15, -0.25), q(a1, 0.15, 0.25), q(a0, 0.15, 0.25), neon);
    }
  },
  gantry: (o, f, [w, d, h], _r, neon) => {
    for (const s of [-1, 1]) box(o.body, f, s * w / 2 - 0.8, s * w / 2 + 0.8, -d / 2, d / 2, 0, h, STEEL);
    box(o.body, f, -w / 2, w / 2, -d / 2, d / 2, h - 2.4, h, STEEL);
    box(o.neon, f, -w / 2 + 1, w / 2 - 1, -d / 2 - 0.1, d / 2 + 0.1, h - 1.8, h - 0.6, neon);
  },
  bollards: (o, f, [w], _r, neon) => {
    const n = Math.max(2, Math.round(w / 3));
    for (let k = 0; k < n; k++) { const x = -w / 2 + (w * k) / (n - 1); box(o.body, f, x - 0.15, x + 0.15, -0.15, 0.15, 0, 0.9, STEEL); box(o.neon, f, x - 0.16, x + 0.16, -0.16, 0.16, 0.9, 1.1, neon); }
  },
  grandstand: (o, f, [w, d, h], _r, neon) => {
    const rows = Math.max(3, Math.round(d / 1.2));
    for (let r = 0; r < rows; r++) box(o.body, f, -w / 2, w / 2, -d / 2 + r * d / rows, d / 2, 0, ((r + 1) * h * 0.7) / rows, DARK);
    box(o.body, f, -w / 2, w / 2, d / 2 - 0.6, d / 2, 0, h, STEEL);
    box(o.neon, f, -w / 2, w / 2, -d / 2 - 0.1, d / 2 + 0.1, h - 0.4, h, neon);
  },
  scoreboard: (o, f, [w, d, h], _r, neon) => {
    for (const s of [-1, 1]) box(o.body, f, s * w / 3 - 0.6, s * w / 3 + 0.6, -d / 2, d / 2, 0, h + 4, STEEL);
    box(o.neon, f, -w / 2, w / 2, -0.3, 0.3, h - 0.5, h, neon);
  },
  sculpture: (o, f, [w, , h], rand, neon) => {
    const n = 6 + Math.floor(rand() * 4);
    for (let k = 0; k < n; k++) {
      const t = (k * 0.6 + rand() * 0.3), s = w * (0.3 + 0.2 * Math.sin(k)), y = (h * k) / n;
      const sf: Frame = { ...f, c: Math.cos(Math.atan2(f.s, f.c) + t), s: Math.sin(Math.atan2(f.s, f.c) + t) };
      box(k % 2 ? o.neon : o.body, sf, -s / 2, s / 2, -s / 6, s / 6, y, y + h / n, k % 2 ? neon : STEEL);
    }
  },
  vent: (o, f, [w, d, h], _r, neon) => {
    box(o.body, f, -w / 2, w / 2, -d / 2, d / 2, 0, h, STEEL);
    box(o.neon, f, -w / 2 - 0.05, w / 2 + 0.05, -d / 2 - 0.05, d / 2 + 0.05, h - 0.3, h, neon);
  },
  // A sagging cable across w, hung between two masts of height h.
  cable: (o, f, [w, , h], _r, neon) => {
    for (const s of [-1, 1]) box(o.body, f, s * w / 2 - 0.4, s * w / 2 + 0.4, -0.4, 0.4, 0, h, STEEL);
    const n = 24;
    for (let k = 0; k < n; k++) {
      const x0 = -w / 2 + (w * k) / n, x1 = x0 + w / n, sag = (x: number) => h - 0.15 * w * (1 - (2 * x / w) ** 2);
      box(o.neon, f, x0, x1, -0.08, 0.08, Math.min(sag(x0), sag(x1)) - 0.08, Math.max(sag(x0), sag(x1)) + 0.08, neon);
    }
  },
  // Tall thin towers on a circle of diameter w round the district, far off on the horizon.
  skyline_ring: (o, f, [w, , h], rand, neon) => {
    const n = 28;
    for (let k = 0; k < n; k++) {
      const a = (2 * Math.PI * (k + 0.5 * rand())) / n, r = w / 2, th = h * (0.5 + 0.5 * rand()), s = 8 + 10 * rand();
      const cx = r * Math.cos(a), cz = r * Math.sin(a);
      box(o.body, f, cx - s, cx + s, cz - s, cz + s, 0, th, DARK);
      box(o.neon, f, cx - s - 0.2, cx + s + 0.2, cz - s - 0.2, cz + s + 0.2, th - 2, th - 1, neon);
      if (th > 30) o.beacons.push(place(f, cx, th + 0.6, cz));
    }
  },
};

export const arenaSize = (p: SetPiece, fallback: [number, number, number]): [number, number, number] =>
  (Array.isArray(p.size) && p.size.length === 3 && p.size.every(Number.isFinite) ? p.size : fallback) as [number, number, number];

// The roof beacons of a tower: four at 0.62 of its half-size (half its width,
// the round tower's radius at its foot, so they stand on its roof), at 45° plus
// quarter turns from its rotation, turned the way its pieces are.
export function beaconPoints(p: SetPiece, groundY: number): Vec3[] {
  const [w, , h] = arenaSize(p, [10, 10, 10]);
  if (!BEACON_KINDS.has(p.kind) || h <= 30) return [];
  const rot = Number(p.rotation_rad ?? 0);
  const f: Frame = { x: p.position[0], z: p.position[1], y: groundY, c: Math.cos(rot), s: Math.sin(rot) };
  const r = (0.62 * w) / 2;
  return [0, 1, 2, 3].map((k) => {
    const a = Math.PI / 4 + (k * Math.PI) / 2;
    return place(f, Math.cos(a) * r, h + 0.6, Math.sin(a) * r);
  });
}

export interface Drone { radius: number; height: number; speed: number; phase: number; colour: number }
// The swarm's orbits, the same every run.
export function droneOrbits(): Drone[] {
  const rand = mulberry32(DRONE_SEED);
  return Array.from({ length: DRONES }, () => ({
    radius: 30 + 160 * rand(), height: 12 + 60 * rand(), speed: 0.1 + 0.25 * rand(), phase: 6.3 * rand(), colour: DRONE_COLOURS[Math.floor(rand() * 4)],
  }));
}
export const droneAt = (d: Drone, t: number, cx: number, cy: number, cz: number): Vec3 =>
  [cx + d.radius * Math.cos(d.phase + d.speed * t), cy + d.height, cz + d.radius * Math.sin(d.phase + d.speed * t)];

export const blinkerColour = (t: number): number => (Math.sin(3.1 * t) > 0.3 ? BLINK_ON : BLINK_OFF);

// The train on the raised line: there and back along it at 16 m/s.
export const TRAIN_MPS = 16;
export function trainArc(length: number, t: number, out = { arc: 0, forward: true }): { arc: number; forward: boolean } {
  const cycle = (2 * length) / TRAIN_MPS, u = (((t % cycle) + cycle) % cycle) * TRAIN_MPS;
  out.forward = u <= length;
  out.arc = out.forward ? u : 2 * length - u;
  return out;
}

// The blimp's orbit round its piece: once in 240 s.
export function blimpAt(p: SetPiece, groundY: number, t: number, out = { x: 0, y: 0, z: 0, heading: 0 }): { x: number; y: number; z: number; heading: number } {
  const size = Array.isArray(p.size) && p.size.length === 3 ? p.size : undefined;
  const r = Number.isFinite(size?.[0]) ? size![0] : 160, h = Number.isFinite(size?.[2]) ? size![2] : 90;
  const a = Number(p.rotation_rad ?? 0) + (2 * Math.PI * t) / 240;
  out.x = p.position[0] + r * Math.cos(a); out.y = groundY + h; out.z = p.position[1] + r * Math.sin(a); out.heading = a + Math.PI / 2;
  return out;
}

export interface RideShown { lap: number; distanceM: number; timeS: number; targetW?: number | null; zone?: string | null }

// The scoreboard's lines, top to bottom.
export function scoreboardLines(r: RideShown): string[] {
  const lap = Math.max(1, Math.floor(r.lap));
  const secs = Math.max(0, Math.floor(r.timeS));
  const lines = ["NEON ARENA · 400", `LAP ${String(lap).padStart(2, "0")}`, `${(Math.max(0, r.distanceM) / 1000).toFixed(2)} km`, `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, "0")}`];
  if (r.targetW !== undefined && r.targetW !== null && Number.isFinite(r.targetW)) lines.push(`${Math.round(r.targetW)} W TARGET`);
  if (r.zone) lines.push(`ZONE ${r.zone.replace(/_/g, " ").toUpperCase()}`);
  return lines;
}

function geometryOf(b: Bucket): THREE.BufferGeometry {
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.BufferAttribute(b.positions.view().slice(), 3));
  g.setAttribute("color", new THREE.BufferAttribute(b.colors.view().slice(), 3));
  g.computeVertexNormals();
  g.computeBoundingSphere();
  return g;
}

export class ArenaDistrict {
  readonly group = new THREE.Group();
  readonly pieces: SetPiece[];
  // What the harness reads: the pieces built and the movers that run.
  readonly built: { shapes: number; beacons: number; drones: number; searchlights: number; vents: number; trains: number; blimps: number; line: boolean };
  scoreboardText: string[] = [];
  scoreboardDraws = 0;
  private readonly materials: THREE.Material[] = [];
  private readonly beaconMaterial = new THREE.MeshBasicMaterial({ color: BLINK_OFF, toneMapped: false });
  private drones?: { mesh: THREE.InstancedMesh; orbits: Drone[]; centre: Vec3 };
  // Every searchlight's beam in one drawing, every vent's puffs in another.
  private readonly lights: { at: Vec3; base: number; phase: number }[] = [];
  private beams?: THREE.InstancedMesh;
  private readonly puffs: { at: Vec3; top: number }[] = [];
  private puffMesh?: THREE.InstancedMesh;
  private readonly e = new THREE.Euler();
  private readonly qb = new THREE.Quaternion();
  private trains: { object: THREE.Object3D; line: { a: Vec3; b: Vec3; length: number }; offset: number }[] = [];
  private blimps: { object: THREE.Object3D; piece: SetPiece; y: number }[] = [];
  private board?: { canvas?: HTMLCanvasElement; ctx?: CanvasRenderingContext2D; texture?: THREE.CanvasTexture; lastMs: number };
  private readonly m = new THREE.Matrix4();
  private readonly q = new THREE.Quaternion();
  private readonly v = new THREE.Vector3();
  private readonly s = new THREE.Vector3(1, 1, 1);
  private detail = "standard";
  // Reused every frame, so that the movers allocate nothing.
  private readonly trainAt = { arc: 0, forward: true };
  private readonly blimpPose = { x: 0, y: 0, z: 0, heading: 0 };

  constructor(pieces: unknown, groundAt: (x: number, z: number) => number | undefined) {
    this.pieces = (Array.isArray(pieces) ? pieces : []).filter((p): p is SetPiece =>
      !!p && typeof p === "object" && typeof (p as SetPiece).kind === "string" && Array.isArray((p as SetPiece).position) && (p as SetPiece).position.length === 2 && (p as SetPiece).position.every(Number.isFinite));
    const ground = (p: SetPiece) => groundAt(p.position[0], p.position[1]) ?? 0;
    const out: Out = { body: new Bucket(0), neon: new Bucket(1), beacons: [] };
    let shapes = 0;
    for (const p of this.pieces) {
      const builder = BUILDERS[p.kind as (typeof SHAPE_KINDS)[number]];
      if (!builder) continue;
      const rot = Number(p.rotation_rad ?? 0);
      const f: Frame = { x: p.position[0], z: p.position[1], y: ground(p), c: Math.cos(rot), s: Math.sin(rot) };
      builder(out, f, arenaSize(p, [10, 10, 10]), mulberry32(Number(p.variant ?? 0) >>> 0), rgbOf(neonOf(p.accent)));
      out.beacons.push(...beaconPoints(p, f.y));
      shapes++;
    }
    // The raised line between the first two viaduct pieces, its deck at the first one's height.
    const viaducts = this.pieces.filter((p) => p.kind === "viaduct");
    let line: { a: Vec3; b: Vec3; length: number } | undefined;
    if (viaducts.length >= 2) {
      const [p, q] = viaducts, h = arenaSize(p, [0, 0, 14])[2];
      const a: Vec3 = [p.position[0], ground(p) + h, p.position[1]], b: Vec3 = [q.position[0], ground(q) + h, q.position[1]];
      const length = Math.hypot(b[0] - a[0], b[2] - a[2]);
      if (length > 1) {
        line = { a, b, length };
        const rot = Math.atan2(b[0] - a[0], b[2] - a[2]);
        const f: Frame = { x: a[0], z: a[2], y: 0, c: Math.cos(rot), s: Math.sin(rot) };
        const neon = rgbOf(neonOf(p.accent));
        box(out.body, f, -4, 4, 0, length, a[1] - 1.2, a[1], STEEL);
        for (const side of [-1, 1]) box(out.neon, f, side * 4 - 0.1, side * 4 + 0.1, 0, length, a[1] - 0.5, a[1] - 0.2, neon);
        for (let s = 0; s <= length; s += 24) box(out.body, f, -1, 1, s - 1, s + 1, Math.min(a[1], b[1]) - h - 1, a[1] - 1.2, DARK);
      }
    }
    const body = new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.45, metalness: 0.6 });
    const neon = new THREE.MeshBasicMaterial({ vertexColors: true, toneMapped: false });
    this.materials.push(body, neon, this.beaconMaterial);
    for (const [b, mat] of [[out.body, body], [out.neon, neon]] as const) if (b.vertexCount) this.group.add(new THREE.Mesh(geometryOf(b), mat));
    // Beacons: one instanced mesh, all blinking together.
    if (out.beacons.length) {
      const mesh = new THREE.InstancedMesh(new THREE.SphereGeometry(0.6, 8, 6), this.beaconMaterial, out.beacons.length);
      out.beacons.forEach((b, i) => mesh.setMatrixAt(i, this.m.makeTranslation(b[0], b[1], b[2])));
      this.group.add(mesh);
    }
    // The glowing field inside the track.
    for (const p of this.pieces.filter((x) => x.kind === "circuit_field")) {
      const [w, d] = arenaSize(p, [60, 120, 0]);
      const mat = new THREE.MeshBasicMaterial({ color: neonOf(p.accent), transparent: true, opacity: 0.22, depthWrite: false, toneMapped: false, wireframe: true });
      this.materials.push(mat);
      const field = new THREE.Mesh(new THREE.PlaneGeometry(w, d, Math.max(1, Math.round(w / 6)), Math.max(1, Math.round(d / 6))), mat);
      field.rotation.set(-Math.PI / 2, 0, Number(p.rotation_rad ?? 0));
      field.position.set(p.position[0], ground(p) + 0.08, p.position[1]);
      this.group.add(field);
    }
    // Trains on the raised line, three cars each, spaced along it.
    if (line) this.pieces.filter((x) => x.kind === "train").forEach((p, k) => {
      const mat = new THREE.MeshStandardMaterial({ color: 0x1a1c24, emissive: neonOf(p.accent), emissiveIntensity: 0.6, roughness: 0.4, metalness: 0.7 });
      this.materials.push(mat);
      // Three cars in one drawing.
      const cars = [0, 1, 2].map((c) => new THREE.BoxGeometry(3, 3.2, 12).translate(0, 1.6, -c * 12.6));
      const train = new THREE.Mesh(mergeGeometries(cars)!, mat);
      for (const c of cars) c.dispose();
      train.name = "train";
      this.trains.push({ object: train, line: line!, offset: k * 37 });
      this.group.add(train);
    });
    for (const p of this.pieces.filter((x) => x.kind === "blimp")) {
      const blimp = new THREE.Group();
      const hullMat = new THREE.MeshStandardMaterial({ color: 0x2a2c34, roughness: 0.5, metalness: 0.3 });
      const bandMat = new THREE.MeshBasicMaterial({ color: 0xffa31a, toneMapped: false });
      this.materials.push(hullMat, bandMat);
      const hull = new THREE.Mesh(new THREE.SphereGeometry(1, 24, 12), hullMat);
      hull.scale.set(4.5, 4.5, 17);                     // 34 × 9 × 9 m, long along its heading
      const band = new THREE.Mesh(new THREE.CylinderGeometry(4.6, 4.6, 2.2, 24, 1, true), bandMat);
      band.rotation.x = Math.PI / 2;
      blimp.add(hull, band);
      this.blimps.push({ object: blimp, piece: p, y: ground(p) });
      this.group.add(blimp);
    }
    const swarm = this.pieces.find((x) => x.kind === "drone_swarm");
    if (swarm) {
      const orbits = droneOrbits();
      const mat = new THREE.MeshBasicMaterial({ toneMapped: false });
      this.materials.push(mat);
      const mesh = new THREE.InstancedMesh(new THREE.OctahedronGeometry(0.7), mat, DRONES);
      const colour = new THREE.Color();
      orbits.forEach((d, i) => mesh.setColorAt(i, colour.setHex(d.colour)));
      this.drones = { mesh, orbits, centre: [swarm.position[0], ground(swarm), swarm.position[1]] };
      this.group.add(mesh);
    }
    for (const p of this.pieces.filter((x) => x.kind === "searchlight")) this.lights.push({ at: [p.position[0], ground(p) + 1, p.position[1]], base: Number(p.rotation_rad ?? 0), phase: Number(p.variant ?? 0) });
    if (this.lights.length) {
      // Added light comes out the same in any order: both faces in one pass
      // (a see-through double-sided material is otherwise drawn twice, back faces first).
      const mat = new THREE.MeshBasicMaterial({ color: 0x8a5cff, transparent: true, opacity: BEAM_OPACITY, depthWrite: false, side: THREE.DoubleSide, blending: THREE.AdditiveBlending, toneMapped: false, forceSinglePass: true });
      this.materials.push(mat);
      const cone = new THREE.CylinderGeometry(16, 0.6, BEAM_M, 16, 1, true).translate(0, BEAM_M / 2, 0);
      this.beams = new THREE.InstancedMesh(cone, mat, this.lights.length);
      this.beams.frustumCulled = false;
      this.beams.name = "searchlights";
      this.group.add(this.beams);
    }
    for (const p of this.pieces.filter((x) => x.kind === "vent")) this.puffs.push({ at: [p.position[0], ground(p), p.position[1]], top: arenaSize(p, [4, 4, 6])[2] });
    if (this.puffs.length) {
      const mat = new THREE.MeshBasicMaterial({ color: 0x9aa0b8, transparent: true, opacity: 0.25, depthWrite: false });
      this.materials.push(mat);
      this.puffMesh = new THREE.InstancedMesh(new THREE.SphereGeometry(1, 8, 6), mat, PUFFS * this.puffs.length);
      this.puffMesh.frustumCulled = false;
      this.puffMesh.name = "vent puffs";
      this.group.add(this.puffMesh);
    }
    const sb = this.pieces.find((x) => x.kind === "scoreboard");
    if (sb) {
      const [w, , h] = arenaSize(sb, [20, 2, 10]);
      const pw = 1.75 * w, ph = (pw * SCOREBOARD_PX[1]) / SCOREBOARD_PX[0];
      const canvas = typeof document !== "undefined" ? document.createElement("canvas") : undefined;
      const ctx = canvas?.getContext("2d") ?? undefined;
      if (canvas) { canvas.width = SCOREBOARD_PX[0]; canvas.height = SCOREBOARD_PX[1]; }
      const texture = canvas && ctx ? new THREE.CanvasTexture(canvas) : undefined;
      if (texture) texture.colorSpace = THREE.SRGBColorSpace;
      const mat = new THREE.MeshBasicMaterial({ map: texture ?? null, color: texture ? 0xffffff : 0x05040a, toneMapped: false, side: THREE.DoubleSide });
      this.materials.push(mat);
      const panel = new THREE.Mesh(new THREE.PlaneGeometry(pw, ph), mat);
      panel.name = "scoreboard";
      panel.position.set(sb.position[0], ground(sb) + h + 4 + ph / 2, sb.position[1]);
      panel.rotation.y = Number(sb.rotation_rad ?? 0);
      this.group.add(panel);
      this.board = { canvas, ctx, texture, lastMs: -Infinity };
      this.showRide({ lap: 0, distanceM: 0, timeS: 0 }, 0);
    }
    this.built = {
      shapes, beacons: out.beacons.length, drones: this.drones ? DRONES : 0, searchlights: this.lights.length, vents: this.puffs.length,
      trains: this.trains.length, blimps: this.blimps.length, line: !!line,
    };
  }

  // At detail "plain" the swarm and the vents' puffs are left out.
  setDetail(detail: string): void {
    this.detail = detail;
    if (this.drones) this.drones.mesh.visible = detail !== "plain";
    if (this.puffMesh) this.puffMesh.visible = detail !== "plain";
  }

  animate(t: number): void {
    this.beaconMaterial.color.setHex(blinkerColour(t));
    for (const tr of this.trains) {
      const { arc, forward } = trainArc(tr.line.length, t + tr.offset / TRAIN_MPS, this.trainAt);
      const f = arc / tr.line.length, a = tr.line.a, b = tr.line.b;
      tr.object.position.set(a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f);
      tr.object.rotation.y = Math.atan2(b[0] - a[0], b[2] - a[2]) + (forward ? 0 : Math.PI);
    }
    for (const bl of this.blimps) {
      const at = blimpAt(bl.piece, bl.y, t, this.blimpPose);
      bl.object.position.set(at.x, at.y, at.z);
      bl.object.rotation.y = -at.heading + Math.PI / 2;
    }
    if (this.drones && this.detail !== "plain") {
      const mesh = this.drones.mesh, orbits = this.drones.orbits, centre = this.drones.centre;
      for (let i = 0; i < orbits.length; i++) {
        const d = orbits[i], a = d.phase + d.speed * t;
        this.m.makeTranslation(centre[0] + d.radius * Math.cos(a), centre[1] + d.height, centre[2] + d.radius * Math.sin(a));
        mesh.setMatrixAt(i, this.m);
      }
      mesh.instanceMatrix.needsUpdate = true;
    }
    if (this.beams) {
      this.s.set(1, 1, 1);
      for (let i = 0; i < this.lights.length; i++) {
        const l = this.lights[i];
        this.qb.setFromEuler(this.e.set(0.45 + 0.12 * Math.sin(0.31 * t + l.phase), l.base + 0.8 * Math.sin(0.23 * t + l.phase), 0, "YXZ"));
        this.beams.setMatrixAt(i, this.m.compose(this.v.set(l.at[0], l.at[1], l.at[2]), this.qb, this.s));
      }
      this.beams.instanceMatrix.needsUpdate = true;
    }
    if (this.puffMesh && this.detail !== "plain") {
      for (let v = 0; v < this.puffs.length; v++) {
        const p = this.puffs[v];
        for (let k = 0; k < PUFFS; k++) {
          const u = ((t * 0.25 + k / PUFFS) % 1 + 1) % 1;
          this.v.set(p.at[0], p.at[1] + p.top + u * 14, p.at[2]);
          const r = 0.8 + 2.2 * u;
          this.s.set(r, r, r);
          this.puffMesh.setMatrixAt(v * PUFFS + k, this.m.compose(this.v, this.q, this.s));
        }
      }
      this.puffMesh.instanceMatrix.needsUpdate = true;
    }
  }

  // The followed rider on the scoreboard: the lap of a route of `length` m
  // (the first lap is 1), the distance, the time ridden (the ride clock when
  // it is known, as for the rider's own ride, even after the view was made
  // again mid-ride; else the time since the view began) and the workout's
  // target watts when it is known. `riddenM`: the distance ridden over every
  // lap, when known (the drawn distance of a looping route starts again each lap).
  private rideSeconds = 0;
  follow(rider: { distance_m: number; zone?: string | null } | undefined, length: number, dt: number, nowMs: number, targetW: number | null = null, rideTimeS: number | null = null, riddenM: number | null = null): void {
    if (!rider) return;
    this.rideSeconds += Math.max(0, dt);
    const ridden = riddenM !== null && Number.isFinite(riddenM) ? Math.max(riddenM, rider.distance_m) : rider.distance_m;
    const lap = length > 0 ? Math.floor(Math.max(0, ridden) / length) + 1 : 1;
    const timeS = rideTimeS !== null && Number.isFinite(rideTimeS) ? rideTimeS : this.rideSeconds;
    this.showRide({ lap, distanceM: ridden, timeS, targetW, zone: rider.zone }, nowMs);
  }

  // The rider's lap, distance and time on the scoreboard, redrawn at most every 250 ms and only when they change.
  showRide(r: RideShown, nowMs: number): void {
    if (!this.board || nowMs - this.board.lastMs < 250) return;
    const lines = scoreboardLines(r);
    if (lines.join("\n") === this.scoreboardText.join("\n")) return;
    this.board.lastMs = nowMs;
    this.scoreboardText = lines;
    this.scoreboardDraws++;
    const { ctx, texture } = this.board;
    if (!ctx || !texture) return;
    const [W, H] = SCOREBOARD_PX;
    ctx.fillStyle = "#05040a";
    ctx.fillRect(0, 0, W, H);
    ctx.fillStyle = "rgba(255,255,255,0.04)";
    for (let y = 0; y < H; y += 6) ctx.fillRect(0, y, W, 2);
    ctx.textBaseline = "top";
    ctx.fillStyle = "#19f0ff";
    ctx.font = "bold 56px sans-serif";
    ctx.fillText(lines[0], 40, 28);
    ctx.fillStyle = "#ff2bd6";
    ctx.font = "bold 150px sans-serif";
    ctx.fillText(lines[1], 40, 100);
    ctx.fillStyle = "#ffffff";
    ctx.font = "bold 64px sans-serif";
    ctx.fillText(lines[2], 40, 290);
    ctx.fillText(lines[3], 560, 290);
    ctx.fillStyle = "#ffa31a";
    ctx.font = "bold 44px sans-serif";
    lines.slice(4).forEach((l, i) => ctx.fillText(l, 40 + i * 480, 370));
    texture.needsUpdate = true;
  }

  dispose(): void {
    this.group.traverse((o) => { if (o instanceof THREE.Mesh) o.geometry.dispose(); });
    for (const m of this.materials) m.dispose();
    this.board?.texture?.dispose();
  }
}
