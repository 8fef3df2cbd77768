// Tree pits at the feet of street trees: a style from the paving catalogue
// (grates, setts, resin, hoops and rails), its parts, their 128 × 128
// textures drawn by the seeded generator from fixed seeds, and the pit's
// geometry laid on the ground's slope, scaled to the pit's size and turned
// by its angle.

import * as THREE from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import catalogue from "./pavings.json";
import { mulberry32 } from "./determinism";
import { withHaze } from "./shaders";
import { propCell } from "./props";
import type { PropGround } from "./prop-ground";

export interface TreePitStyle { id: string; size_m: number; parts: string[] }
export interface Pit { style?: string; size_m?: number; angle?: number }

const STYLES = ((catalogue as { tree_pit_styles?: TreePitStyle[] }).tree_pit_styles ?? []);

export function treePitStyle(id: string, styles: TreePitStyle[] = STYLES): TreePitStyle | { error: string } {
  return styles.find((s) => s.id === id) ?? { error: `pavings.json has no tree pit style ${id}` };
}

export function treePitPart(style: TreePitStyle, part: string): string | { error: string } {
  return style.parts.includes(part) ? part : { error: `a ${style.id} pit has no ${part}` };
}

export const PIT_TEXTURE = 128;
export const PIT_SEEDS = { soil: 5247358, resin: 8278384, setts: 6190928, grate_square: 6793189, grate_round: 6793184 } as const;
export type PitTexture = keyof typeof PIT_SEEDS;

const SOIL = [74, 58, 44], RESIN = [122, 110, 92], SETT = [128, 124, 118], IRON = [52, 54, 56];

// A texture's RGBA bytes, the same on every machine.
export function pitTexture(kind: PitTexture): Uint8Array {
  const n = PIT_TEXTURE, out = new Uint8Array(n * n * 4), rand = mulberry32(PIT_SEEDS[kind]);
  const put = (x: number, y: number, c: number[], k = 1) => {
    if (x < 0 || y < 0 || x >= n || y >= n) return;
    const i = 4 * (y * n + x);
    out[i] = Math.min(255, Math.round(c[0] * k)); out[i + 1] = Math.min(255, Math.round(c[1] * k)); out[i + 2] = Math.min(255, Math.round(c[2] * k)); out[i + 3] = 255;
  };
  const fill = (c: number[]) => { for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) put(x, y, c); };
  const speckle = (base: number[], share: number, bright: number, brightK: number, darkK: number) => {
    fill(base);
    for (let s = 0, count = Math.round(share * n * n); s < count; s++) {
      const x = Math.floor(rand() * n), y = Math.floor(rand() * n), w = 1 + Math.floor(rand() * 3), k = rand() < bright ? brightK : darkK;
      for (let dy = 0; dy < w; dy++) for (let dx = 0; dx < w; dx++) put(x + dx, y + dy, base, k);
    }
  };
  if (kind === "soil") speckle(SOIL, 0.15, 0.4, 1.6, 0.6);
  else if (kind === "resin") speckle(RESIN, 0.55, 0.5, 1.25, 0.72);
  else if (kind === "setts") {
    const cell = n / 4;
    const shades = Array.from({ length: 16 }, () => 0.82 + 0.36 * rand());
    for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) {
      const joint = x % cell < 2 || y % cell < 2;
      put(x, y, SETT, joint ? 0.45 : shades[4 * Math.floor(y / cell) + Math.floor(x / cell)]);
    }
  } else {
    // Rings of slots in the iron, a rim, and soil in the middle.
    const rings = kind === "grate_square" ? [[18, 0.32, 0.16], [28, 0.48, 0.12], [36, 0.6, 0.06]] : [[18, 0.32, 0.16], [28, 0.48, 0.12]];
    for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) {
      // Position on the 1.2 m plate, in metres from its centre.
      const u = ((x + 0.5) / n - 0.5) * 1.2, v = ((y + 0.5) / n - 0.5) * 1.2, r = Math.hypot(u, v), a = Math.atan2(v, u);
      let c = IRON, k = 1;
      if (r < 0.24) c = SOIL;
      else if (kind === "grate_round" && r > 0.58) k = r > 0.6 ? 0 : 1.25;   // the rim, nothing beyond
      else if (Math.max(Math.abs(u), Math.abs(v)) > 0.57) k = 1.25;             // the square grate's rim
      else {
        // A slot is as long as its ring's width across the ring; slots and bars share the ring half and half.
        for (const [slots, radius, width] of rings) {
          const phase = ((a / (2 * Math.PI)) * slots + slots) % 1;
          if (Math.abs(r - radius) < width / 2 && phase < 0.5) { c = SOIL; k = 0.35; }
        }
      }
      put(x, y, c, k);
      if (k === 0) out[4 * (y * n + x) + 3] = 0;
    }
  }
  return out;
}

type Ground = (x: number, z: number) => number | undefined;

// A pit lies at its tree's foot: on the pavement or way the tree stands on, else the ground.
export function pitGround(standing: PropGround): Ground {
  return (x, z) => standing.at(x, z)?.y;
}

// A hoop's or rail's fence posts: their thickness at the top and at the foot.
export const POST_TOP_M = 0.012, POST_FOOT_M = 0.018;

// One pit's pieces by texture, at the tree's foot (x, z), on the ground's
// slope taken 0.5 m either side, scaled to size / style size and turned by the angle.
export function pitGeometry(style: TreePitStyle, pit: Pit, x: number, z: number, groundAt: Ground): Partial<Record<PitTexture | "iron", THREE.BufferGeometry>> | undefined {
  const y = groundAt(x, z);
  if (y === undefined) return undefined;
  const sx = ((groundAt(x + 0.5, z) ?? y) - (groundAt(x - 0.5, z) ?? y)) / 1, sz = ((groundAt(x, z + 0.5) ?? y) - (groundAt(x, z - 0.5) ?? y)) / 1;
  const scale = (pit.size_m ?? style.size_m) / style.size_m, angle = pit.angle ?? 0;
  const flat = (g: THREE.BufferGeometry, lift: number) => g.rotateX(-Math.PI / 2).translate(0, lift, 0);
  const parts: Partial<Record<PitTexture | "iron", THREE.BufferGeometry[]>> = {};
  const add = (key: PitTexture | "iron", g: THREE.BufferGeometry) => (parts[key] ??= []).push(g);
  switch (style.id) {
    case "grate_square": add("grate_square", flat(new THREE.PlaneGeometry(1.2, 1.2), 0.01)); break;
    case "grate_round": add("grate_round", flat(new THREE.CircleGeometry(0.6, 24), 0.01)); break;
    case "resin":
      add("resin", flat(new THREE.CircleGeometry(0.635, 24), 0.01));
      add("iron", flat(new THREE.RingGeometry(0.635, 0.665, 24), 0.012));
      break;
    case "setts": {
      const half = style.size_m / 2;
      add("soil", flat(new THREE.PlaneGeometry(2 * half - 0.3, 2 * half - 0.3), -0.04));
      for (const [w, d, ox, oz] of [[2 * half, 0.15, 0, half - 0.075], [2 * half, 0.15, 0, -half + 0.075], [0.15, 2 * half - 0.3, half - 0.075, 0], [0.15, 2 * half - 0.3, -half + 0.075, 0]]) add("setts", flat(new THREE.PlaneGeometry(w, d), 0.01).translate(ox, 0, oz));
      break;
    }
    default: {
      // Hoops and rails: soil with a low fence of posts round it, 0.3 m high.
      add("soil", flat(new THREE.PlaneGeometry(1.2, 1.2), -0.04));
      const posts = style.id === "hoop" ? Array.from({ length: 8 }, (_, k) => [0.6 * Math.cos((k * Math.PI) / 4), 0.6 * Math.sin((k * Math.PI) / 4)]) : [[-0.6, -0.6], [0.6, -0.6], [0.6, 0.6], [-0.6, 0.6]];
      // Posts 0.012 m thick at the top to 0.018 m at the foot (the cylinder takes radii).
      for (const [px, pz] of posts) add("iron", new THREE.CylinderGeometry(POST_TOP_M / 2, POST_FOOT_M / 2, 0.3, 5).translate(px, 0.15, pz));
      add("iron", style.id === "hoop" ? new THREE.TorusGeometry(0.6, 0.012, 4, 24).rotateX(Math.PI / 2).translate(0, 0.3, 0) : new THREE.BoxGeometry(1.2, 0.02, 1.2).translate(0, 0.3, 0));
    }
  }
  const m = new THREE.Matrix4().makeRotationY(angle).premultiply(new THREE.Matrix4().makeScale(scale, 1, scale));
  // The ground's slope: y rises sx per metre in x and sz per metre in z.
  const shear = new THREE.Matrix4().set(1, 0, 0, 0, sx, 1, sz, y, 0, 0, 1, 0, 0, 0, 0, 1);
  const place = new THREE.Matrix4().makeTranslation(x, 0, z).multiply(shear).multiply(m);
  const out: Partial<Record<PitTexture | "iron", THREE.BufferGeometry>> = {};
  for (const [key, list] of Object.entries(parts) as [PitTexture | "iron", THREE.BufferGeometry[]][]) {
    const g = mergeGeometries(list.map((p) => (p.index ? p.toNonIndexed() : p)))!;
    g.applyMatrix4(place);
    out[key] = g;
  }
  return out;
}

interface PittedProp { x: number; z: number; pit?: Pit }

// Every pit of the world's props, one mesh per texture and prop cell (so a
// cell's pits are culled, and left out past the props' reach, together).
export function buildTreePits(props: PittedProp[], groundAt: Ground, log: (line: string) => void): THREE.Group {
  const group = new THREE.Group();
  group.name = "tree pits";
  const byKey = new Map<string, THREE.BufferGeometry[]>();
  for (const p of props) {
    if (!p.pit) continue;
    const style = treePitStyle(String(p.pit.style));
    if ("error" in style) { log(style.error); continue; }
    const pieces = pitGeometry(style, p.pit, p.x, p.z, groundAt);
    const cell = propCell(p.x, p.z);
    for (const [key, g] of Object.entries(pieces ?? {})) byKey.set(`${key} ${cell}`, [...(byKey.get(`${key} ${cell}`) ?? []), g]);
  }
  const materials = new Map<string, THREE.MeshStandardMaterial>();
  const materialOf = (key: string) => {
    let material = materials.get(key);
    if (material) return material;
    let map: THREE.DataTexture | null = null;
    if (key !== "iron") {
      map = new THREE.DataTexture(pitTexture(key as PitTexture), PIT_TEXTURE, PIT_TEXTURE, THREE.RGBAFormat);
      map.colorSpace = THREE.SRGBColorSpace;
      map.magFilter = THREE.LinearFilter;
      map.needsUpdate = true;
    }
    material = withHaze(new THREE.MeshStandardMaterial({ color: key === "iron" ? 0x2e3134 : 0xffffff, map, roughness: key === "iron" ? 0.6 : 0.95, metalness: key === "iron" ? 0.4 : 0, alphaTest: key === "grate_round" ? 0.5 : 0, polygonOffset: true, polygonOffsetFactor: -2, polygonOffsetUnits: -4 }));
    materials.set(key, material);
    return material;
  };
  for (const [keyCell, list] of [...byKey].sort(([a], [b]) => a.localeCompare(b))) {
    const g = mergeGeometries(list)!;
    for (const p of list) p.dispose();
    g.computeBoundingSphere();
    const mesh = new THREE.Mesh(g, materialOf(keyCell.split(" ")[0]));
    mesh.receiveShadow = true;
    mesh.name = `tree pit ${keyCell}`;
    group.add(mesh);
  }
  return group;
}
