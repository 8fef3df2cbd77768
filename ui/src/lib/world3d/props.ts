// The world file's props other than trees: shrubs, rocks, garden walls and
// fences, street lamps and street furniture, each placed on the ground under
// it, and the railings along their polylines. Built once when the scene is
// made, one instanced drawing per kind, model and square cell; unseen props
// sorted last, so skipping them only shortens the drawn count.

import * as THREE from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import type { World } from "../world/read";
import { coloured, groundHeights, treeHash } from "./trees";
import { withHaze } from "./shaders";
import { isPoint } from "./streams";
import { FURNITURE_MODELS, LAMP_MODELS, RAILING_HEIGHTS } from "./prop-models";
import { propGround, type StandsOn } from "./prop-ground";
import { quayLamps } from "./quay-lamps";
import { styleOf, type CityStyle } from "./city/styles";
import { SHADOW_ONLY_LAYER, placedPositions, type PlacedSource } from "./shadow-casters";

export { FURNITURE_MODELS, LAMP_MODELS, RAILING_HEIGHTS };

// Props are drawn per model and per square cell of this size, so each cell's
// props are culled together: a city street's cell holds two to five models,
// few enough draws for the cells in view.
export const PROP_CELL_M = 100;
export const propCell = (x: number, z: number): string => `${Math.floor(x / PROP_CELL_M)},${Math.floor(z / PROP_CELL_M)}`;
// Cells past the preset's reach leave the camera's layer (as chunks' fine
// parts do), so the programs built for the scene still cover them.
const FAR_LAYER = 1;

// The sun's shadow pass draws the props' casters joined in square blocks of
// this many cells a side: the sun's shadow box (520 m across) meets a few
// blocks, and each costs that pass one draw, whatever models it holds.
export const PROP_SHADOW_BLOCK_CELLS = 5;

// The lamp plates' and bench plaques' enamel.
const PLATE_COLOUR = new THREE.Color(0x2f5b8a);

// A lantern's glow over the lit windows' at the same hour.
export const LAMP_GLOW = 1.6;

// A fence bay's post height (ours: the fence's own height is left open).
const FENCE_POST_M = 1.2;

export type PropKind = "wall" | "lamp" | "shrub" | "rock" | "furniture" | "fence";

// Base size per kind: height, radius and the lift of its centre above the ground (at scale 1).
export const PROP_SHAPES: Record<PropKind, { height: number; radius: number; lift: number; colour: number }> = {
  wall: { height: 0.95, radius: 0.24, lift: 0.425, colour: 0x9a9184 },
  lamp: { height: 8.4, radius: 0.36, lift: 0, colour: 0xffffff },
  shrub: { height: 1.5, radius: 0.75, lift: 0.65, colour: 0x5b8438 },
  rock: { height: 1.1, radius: 0.8, lift: 0.4, colour: 0x8c8577 },
  furniture: { height: 2.7, radius: 0.5, lift: 0, colour: 0xffffff },
  fence: { height: FENCE_POST_M, radius: 0.04, lift: FENCE_POST_M / 2, colour: 0x1d1f1e },
};

export interface PlacedProp {
  kind: PropKind; model: string;
  index: number;                     // in the world file's prop list
  x: number; y: number; z: number; rotation: number;
  scale: [number, number, number];
  unseen: boolean;
  on: StandsOn;                      // what it stands on
}

interface Prop { kind: string; x: number; z: number; rotation: number; scale: number; variant: number; unseen?: boolean }

// The model a prop draws: lamps and furniture by their variant (none when
// the variant names no model), every other kind its own shape.
export function modelOf(kind: PropKind, variant: number): string | undefined {
  if (kind === "lamp") return LAMP_MODELS[variant];
  if (kind === "furniture") return FURNITURE_MODELS[variant];
  return kind;
}

// Every non-tree prop on the pavement or way under it, else the ground (lamps
// on a way or quay first), lifted by its kind's lift; props over no ground,
// within a bridge, and lamps or furniture of no model are dropped. Unseen
// props come last.
// `style`: the style the city is drawn in (the one its quay walls and parapets are built in).
export function placeProps(world: World, heightAt = groundHeights(world), standing = propGround(world, heightAt), style: CityStyle = styleOf(undefined, (world as { vernacular_default?: string }).vernacular_default)): PlacedProp[] {
  const seen: PlacedProp[] = [], unseen: PlacedProp[] = [];
  ((world.props ?? []) as Prop[]).forEach((p, index) => {
    if (!(p.kind in PROP_SHAPES)) return;
    const kind = p.kind as PropKind;
    const model = modelOf(kind, p.variant | 0);
    if (!model) return;
    const under = standing.at(p.x, p.z, kind === "lamp");
    if (under === undefined || standing.insideBridge(p.x, p.z)) return;
    const ground = under.y;
    const spread = 1 + (2 * treeHash(p.x, p.z, 1) - 1) * 0.26;
    const s = p.scale;
    // Walls stretch along their own length only; the rest vary their width by place.
    const scale: [number, number, number] = kind === "wall" ? [1, 1, s] : [s * spread, s, s * spread];
    const placed: PlacedProp = { kind, model, index, x: p.x, y: ground + PROP_SHAPES[kind].lift * (kind === "wall" ? 1 : s), z: p.z, rotation: p.rotation, scale, unseen: p.unseen === true, on: under.on };
    (placed.unseen ? unseen : seen).push(placed);
  });
  // The style's lamps along the quays (index -1: in no prop list), on their
  // copings, or on the parapet's top (as drawn, whatever way runs beside it).
  for (const q of quayLamps(world, style)) {
    const under = standing.at(q.x, q.z, true);
    if (under === undefined || standing.insideBridge(q.x, q.z)) continue;
    seen.push({ kind: "lamp", model: q.model, index: -1, x: q.x, y: q.top ?? under.y, z: q.z, rotation: q.rotation, scale: [1, 1, 1], unseen: false, on: q.top !== undefined ? "edge" : under.on });
  }
  return [...seen, ...unseen];
}

// ---- drawing ---------------------------------------------------------------

const box = (w: number, h: number, d: number, x: number, y: number, z: number, colour: number) => coloured(new THREE.BoxGeometry(w, h, d).translate(x, y, z), colour);
const post = (r: number, h: number, x: number, y0: number, z: number, colour: number, seg = 8) => coloured(new THREE.CylinderGeometry(r, r, h, seg).translate(x, y0 + h / 2, z), colour);

// A model's drawing at scale 1, in its metal (or body) part and its glass
// part (lamps' lanterns and shelters' panes): one merged geometry each.
export function propGeometry(kind: PropKind, model: string, detail = "standard"): { body: THREE.BufferGeometry; glass?: THREE.BufferGeometry } {
  const body: THREE.BufferGeometry[] = [], glass: THREE.BufferGeometry[] = [];
  const s = PROP_SHAPES[kind];
  switch (kind) {
    case "shrub": body.push(coloured(new THREE.IcosahedronGeometry(s.radius, 1).scale(1, s.height / (2 * s.radius), 1), s.colour)); break;
    case "rock": body.push(coloured(new THREE.DodecahedronGeometry(s.radius, 0).scale(1, s.height / (2 * s.radius), 0.8), s.colour)); break;
    case "wall":
      body.push(box(2 * s.radius, s.height, 1, 0, 0, 0, s.colour));
      body.push(box(2 * s.radius + 0.06, 0.06, 1, 0, s.height / 2, 0, 0x8a8276));   // the coping
      break;
    case "fence": {
      // One bay: a post and two rails along the prop's own z.
      body.push(box(0.08, s.height, 0.08, 0, 0, 0, s.colour));
      for (const y of [-0.3, 0.4]) body.push(box(0.04, 0.05, 2, 0, y * s.height, 0, s.colour));
      break;
    }
    case "lamp": lampParts(model, body, glass); break;
    case "furniture": furnitureParts(model, body, glass, detail); break;
  }
  const merge = (parts: THREE.BufferGeometry[]) => {
    if (!parts.length) return undefined;
    const g = mergeGeometries(parts)!;
    for (const p of parts) p.dispose();
    g.computeVertexNormals();
    g.computeBoundingSphere();
    return g;
  };
  return { body: merge(body)!, glass: merge(glass) };
}

const IRON = 0x2b3035, GREEN_IRON = 0x24382e, GLASS = 0xf3e6c0;

function lampParts(model: string, body: THREE.BufferGeometry[], glass: THREE.BufferGeometry[]): void {
  const colour = model === "schinkel" || model === "park_acorn" || model === "lyre" ? GREEN_IRON : IRON;
  if (model === "speer" || model === "whip_mast" || model === "mast" || model === "schupmann") {
    // A mast with an arm over the street and the lantern at its end.
    const h = model === "schupmann" ? 7 : 8.4;
    body.push(post(0.09, h, 0, 0, 0, colour), box(0.08, 0.08, 1.6, 0, h - 0.05, 0.8, colour));
    glass.push(box(0.32, 0.14, 0.6, 0, h - 0.18, 1.45, GLASS));
  } else if (model === "candelabre" || model === "champs_elysees" || model === "lyre" || model === "bouquet") {
    // A column with two (or, for the bouquet, three) lanterns on curved arms.
    const h = 4.6, arms = model === "bouquet" ? 3 : 2;
    body.push(post(0.14, 0.9, 0, 0, 0, colour), post(0.07, h - 0.9, 0, 0.9, 0, colour));
    for (let i = 0; i < arms; i++) {
      const a = (2 * Math.PI * i) / arms, x = 0.55 * Math.cos(a), z = 0.55 * Math.sin(a);
      body.push(box(Math.abs(x) + 0.05, 0.05, Math.abs(z) + 0.05, x / 2, h - 0.2, z / 2, colour));
      glass.push(coloured(new THREE.CylinderGeometry(0.16, 0.1, 0.45, 6).translate(x, h + 0.05, z), GLASS));
    }
  } else {
    // A post with a lantern on its top.
    const h = model === "park_acorn" ? 3.6 : 4.2;
    body.push(post(0.12, 0.6, 0, 0, 0, colour), post(0.06, h - 0.6, 0, 0.6, 0, colour));
    glass.push(model === "park_acorn" ? coloured(new THREE.SphereGeometry(0.22, 8, 6).scale(1, 1.3, 1).translate(0, h + 0.25, 0), GLASS) : coloured(new THREE.CylinderGeometry(0.24, 0.15, 0.55, 6).translate(0, h + 0.27, 0), GLASS));
    body.push(coloured(new THREE.ConeGeometry(0.28, 0.22, 6).translate(0, h + 0.65, 0), colour));
  }
}

// The family a furniture model belongs to, and its colour.
export function furnitureFamily(model: string): { family: string; colour: number } {
  const red = 0xb3201c, green = 0x2f4a3a, grey = 0x5a5e62;
  if (model === "k6" || model === "k2") return { family: "kiosk", colour: red };
  if (model === "phone_kiosk" || model === "sanisette" || model === "toilet") return { family: "kiosk", colour: grey };
  if (model.endsWith("post_box") || model === "pillar_box" || model === "wall_box") return { family: "post", colour: model.startsWith("berlin") ? 0xe8b52a : red };
  if (model.endsWith("bench")) return { family: "bench", colour: model === "davioud_bench" || model === "nyc_park_bench" ? green : 0x6b4a2e };
  if (model.endsWith("bin")) return { family: "bin", colour: model === "bsr_bin" ? 0xe2671d : model === "paris_bin" ? green : 0x2a2c2e };
  if (model.endsWith("bollard")) return { family: "bollard", colour: 0x2a2c2e };
  if (model.endsWith("shelter")) return { family: "shelter", colour: grey };
  if (model.endsWith("flag")) return { family: "flag", colour: model === "bvg_flag" ? 0xf0c400 : red };
  if (model.endsWith("cycle_dock")) return { family: "dock", colour: 0x3a73b8 };
  if (model === "litfassaeule" || model === "morris_column" || model === "advertising_column") return { family: "column", colour: green };
  if (model.endsWith("fountain")) return { family: "fountain", colour: green };
  return { family: "board", colour: grey };
}

// Round furniture takes fewer sides at plain building detail and more at rich.
export const furnitureSides = (detail: string, sides: number): number => (detail === "plain" ? Math.max(4, Math.round(sides / 2)) : detail === "rich" ? Math.round(sides * 1.5) : sides);

function furnitureParts(model: string, body: THREE.BufferGeometry[], glass: THREE.BufferGeometry[], detail: string): void {
  const { family, colour } = furnitureFamily(model);
  const post = (r: number, h: number, x: number, y0: number, z: number, c: number, seg = 8) => coloured(new THREE.CylinderGeometry(r, r, h, furnitureSides(detail, seg)).translate(x, y0 + h / 2, z), c);
  switch (family) {
    case "kiosk": body.push(box(1, 2.5, 1, 0, 1.25, 0, colour), box(1.06, 0.12, 1.06, 0, 2.56, 0, colour)); glass.push(box(0.8, 1.5, 1.02, 0, 1.35, 0, 0xd8e4ea)); break;
    case "post": body.push(post(0.25, 1.45, 0, 0, 0, colour, 10), coloured(new THREE.SphereGeometry(0.26, 10, 5, 0, 2 * Math.PI, 0, Math.PI / 2).translate(0, 1.45, 0), colour)); break;
    case "bench": body.push(box(1.8, 0.06, 0.45, 0, 0.45, 0, colour), box(1.8, 0.4, 0.05, 0, 0.7, -0.22, colour), box(0.06, 0.45, 0.45, -0.8, 0.22, 0, IRON), box(0.06, 0.45, 0.45, 0.8, 0.22, 0, IRON)); break;
    case "bin": body.push(post(0.25, 0.9, 0, 0, 0, colour, 10)); break;
    case "bollard": body.push(post(0.1, 1, 0, 0, 0, colour)); break;
    case "shelter":
      body.push(box(3.6, 0.1, 1.5, 0, 2.55, 0, colour), box(0.08, 2.5, 0.08, -1.75, 1.25, -0.7, colour), box(0.08, 2.5, 0.08, 1.75, 1.25, -0.7, colour));
      glass.push(box(3.5, 2.2, 0.03, 0, 1.3, -0.72, 0xd8e4ea));
      break;
    case "flag": body.push(post(0.04, 2.7, 0, 0, 0, IRON), box(0.45, 0.45, 0.04, 0, 2.45, 0, colour)); break;
    case "dock": body.push(box(0.3, 0.9, 4, 0, 0.45, 0, colour)); break;
    case "column": body.push(post(0.6, 2.7, 0, 0, 0, colour, 16), coloured(new THREE.ConeGeometry(0.68, 0.4, furnitureSides(detail, 16)).translate(0, 2.9, 0), colour)); break;
    case "fountain": body.push(post(0.18, 1.6, 0, 0, 0, colour), coloured(new THREE.ConeGeometry(0.45, 0.5, 8).translate(0, 1.85, 0), colour)); break;
    default: body.push(box(1.2, 2, 0.2, 0, 1.2, 0, colour), post(0.05, 0.3, 0, 0, 0, IRON)); glass.push(box(1.1, 1.8, 0.22, 0, 1.2, 0, 0xf2f0e4)); break;
  }
}

// A railing's rails are this thick, its bars thinner: the thickest of its members (a hoarding is a solid board).
export const RAILING_MEMBER_M = 0.05;

// A railing's bars and rails along its polyline at its style's height.
export function railingGeometry(points: [number, number][], style: string, heightAt: (x: number, z: number) => number | undefined): THREE.BufferGeometry | undefined {
  const h = RAILING_HEIGHTS[style] ?? RAILING_HEIGHTS.bars;
  const solid = style === "hoarding";
  const parts: THREE.BufferGeometry[] = [];
  const colour = style === "hoarding" ? 0x6d6a5f : style === "gilded_spears" ? 0x1c1f1c : 0x23262a;
  for (let i = 0; i + 1 < points.length; i++) {
    const [x0, z0] = points[i], [x1, z1] = points[i + 1];
    const len = Math.hypot(x1 - x0, z1 - z0);
    if (len < 1e-6) continue;
    const y0 = heightAt(x0, z0), y1 = heightAt(x1, z1);
    if (y0 === undefined || y1 === undefined) continue;
    const yaw = Math.atan2(x1 - x0, z1 - z0), mx = (x0 + x1) / 2, mz = (z0 + z1) / 2, my = (y0 + y1) / 2;
    const place = (g: THREE.BufferGeometry) => parts.push(coloured(g.rotateY(yaw).translate(mx, my, mz), colour));
    if (solid) { place(new THREE.BoxGeometry(0.05, h, len).translate(0, h / 2, 0)); continue; }
    place(new THREE.BoxGeometry(RAILING_MEMBER_M, RAILING_MEMBER_M, len).translate(0, h - 0.03, 0));
    place(new THREE.BoxGeometry(RAILING_MEMBER_M, RAILING_MEMBER_M, len).translate(0, 0.12, 0));
    // Bars every 0.12 m (palisades and fences every 0.2 m).
    const gap = style === "bars" || style === "gilded_spears" ? 0.12 : 0.2;
    for (let a = gap / 2; a < len; a += gap) place(new THREE.BoxGeometry(0.02, h, 0.02).translate(0, h / 2, a - len / 2));
  }
  if (!parts.length) return undefined;
  const g = mergeGeometries(parts)!;
  for (const p of parts) p.dispose();
  g.computeBoundingSphere();
  return g;
}

// A polyline cut where it passes from one cell to the next (each segment
// goes with the cell of its middle), in the order of the line.
export function railingRuns(points: [number, number][]): [string, [number, number][]][] {
  const runs: [string, [number, number][]][] = [];
  for (let i = 0; i + 1 < points.length; i++) {
    const [x0, z0] = points[i], [x1, z1] = points[i + 1];
    const cell = propCell((x0 + x1) / 2, (z0 + z1) / 2);
    const last = runs[runs.length - 1];
    if (last && last[0] === cell) last[1].push(points[i + 1]);
    else runs.push([cell, [points[i], points[i + 1]]]);
  }
  return runs;
}

interface Railing { style?: string; points?: [number, number][] }
// A lamp plate names its lamp by its index in the world file's prop list (ours).
interface LampPlate { lamp?: number }

// Where a plate sits on its prop, in the prop's own frame: on a lamp's foot
// facing the street, on a bench's backrest (ours: the heights are left open).
export const PLATE_ON = {
  lamp: { offset: [0, 0.45, 0.16], size: [0.22, 0.3, 0.015] },
  bench: { offset: [0, 0.72, -0.19], size: [0.22, 0.07, 0.012] },
} as const;
// A lamp's foot, as `lampParts` draws it: its radius and the height of its top
// (a mast is its own foot, the post's lowest 0.9 m).
export function lampFoot(model: string): { radius: number; top: number } {
  if (model === "speer" || model === "whip_mast" || model === "mast" || model === "schupmann") return { radius: 0.09, top: 0.9 };
  if (model === "candelabre" || model === "champs_elysees" || model === "lyre" || model === "bouquet") return { radius: 0.14, top: 0.9 };
  return { radius: 0.12, top: 0.6 };
}
// A lamp plate on the lamp's foot: against its face towards the street, its
// middle halfway up the foot (at most 0.45 m up), its top within the foot.
export function lampPlateOn(model: string): { offset: [number, number, number]; size: readonly [number, number, number] } {
  const foot = lampFoot(model), size = PLATE_ON.lamp.size;
  return { offset: [0, Math.min(PLATE_ON.lamp.offset[1], foot.top - size[1] / 2 - 0.02), foot.radius + size[2] / 2], size };
}

// What cells' drawings join into one: an instanced cell by its model (and
// glass), a plain mesh by its material, vertex streams and holder. Kept on
// the mesh, as the reach asks it whenever the cell crosses it.
const instancedKey = (m: THREE.Mesh): string => (m.userData.joinKey ??= m.name.replace(/ [-\d]+,[-\d]+$/, ""));
const meshKey = (m: THREE.Mesh): string => (m.userData.joinKey ??= `${(m.material as THREE.Material).uuid} ${Object.keys(m.geometry.attributes).sort().join(",")} ${m.geometry.index ? "indexed" : "flat"} ${m.parent?.uuid}`);
interface Joining { key: string; mesh: THREE.Mesh; from: THREE.Mesh[]; into: THREE.Object3D }

// Whether a cell's drawing came into the reach from (x, z) or left it (null: every cell is in reach), marked on it.
// Squared distances: the same test as |centre − (x, z)| − radius ≤ reach.
// `slack` takes how far (x, z) may move before this cell could cross.
function crossed(mesh: THREE.Mesh, s: THREE.Sphere, x: number, z: number, reachM: number | null, slack: { m: number }): boolean {
  const dx = s.center.x - x, dz = s.center.z - z, r = reachM === null ? 0 : reachM + s.radius;
  const near = reachM === null || (r >= 0 && dx * dx + dz * dz <= r * r);
  if (reachM !== null && r >= 0) slack.m = Math.min(slack.m, Math.abs(Math.sqrt(dx * dx + dz * dz) - r));
  if (mesh.userData.inReach === near) return false;
  mesh.userData.inReach = near;
  return true;
}

// The props of a world, drawn: one instanced drawing per (kind, model) for
// the body and one for the glass, and one mesh for every railing.
export class PropField {
  readonly group = new THREE.Group();
  private meshes: { mesh: THREE.InstancedMesh; seen: number; total: number; kind: PropKind; model: string; glass: boolean }[] = [];
  private railings: THREE.Mesh[] = [];
  private ranged: THREE.Mesh[] = [];
  private detail = "standard";
  // Lamps' metal; street furniture's bodies; the ground props share the lamps' material.
  private bodyMaterial = withHaze(new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.7, metalness: 0.3 }));
  private furnitureMaterial = withHaze(new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.6, metalness: 0.2 }));
  // Lanterns, which glow after dark; the furniture's panes, 35 % opaque.
  readonly glassMaterial = withHaze(new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.2, metalness: 0, transparent: true, opacity: 0.85, emissive: 0xffd9a0, emissiveIntensity: 0 }));
  // Street furniture's panes (shelters, kiosks, boards): lit from within by night as the windows are.
  readonly paneMaterial = withHaze(new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.1, metalness: 0, transparent: true, opacity: 0.35, depthWrite: false, emissive: 0xe6eef5, emissiveIntensity: 0 }));
  private railingMaterial = withHaze(new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.6, metalness: 0.2 }));
  private drawUnseen?: boolean;
  // Lamp plates and bench plaques, shown at building detail "rich".
  readonly plates: THREE.InstancedMesh;
  private plateMaterial = withHaze(new THREE.MeshStandardMaterial({ color: PLATE_COLOUR, roughness: 0.4, metalness: 0.3 }));

  constructor(readonly props: PlacedProp[], railings: Railing[] = [], heightAt?: (x: number, z: number) => number | undefined, lampPlates: LampPlate[] = []) {
    this.group.name = "props";
    const byModel = new Map<string, number[]>();
    props.forEach((p, i) => {
      const key = `${p.kind}:${p.model}:${propCell(p.x, p.z)}`;
      const list = byModel.get(key);
      if (list) list.push(i); else byModel.set(key, [i]);
    });
    const shapes = new Map<string, ReturnType<typeof propGeometry>>();
    const m = new THREE.Matrix4(), q = new THREE.Quaternion(), up = new THREE.Vector3(0, 1, 0), pos = new THREE.Vector3(), size = new THREE.Vector3();
    for (const [key, members] of [...byModel].sort(([a], [b]) => a.localeCompare(b))) {
      const [kind, model] = key.split(":") as [PropKind, string];
      // The cells of one model share its drawing.
      let geometry = shapes.get(`${kind}:${model}`);
      if (!geometry) shapes.set(`${kind}:${model}`, (geometry = propGeometry(kind, model)));
      const seen = members.filter((i) => !props[i].unseen).length;
      const furniture = kind === "furniture";
      for (const [g, material] of [[geometry.body, furniture ? this.furnitureMaterial : this.bodyMaterial], [geometry.glass, furniture ? this.paneMaterial : this.glassMaterial]] as const) {
        if (!g) continue;
        const mesh = new THREE.InstancedMesh(g, material, members.length);
        members.forEach((i, k) => {
          const p = props[i];
          m.compose(pos.set(p.x, p.y, p.z), q.setFromAxisAngle(up, p.rotation), size.set(...p.scale));
          mesh.setMatrixAt(k, m);
        });
        const glass = material === this.glassMaterial || material === this.paneMaterial;
        mesh.castShadow = !glass;
        mesh.userData.casts = !glass;
        mesh.receiveShadow = true;
        // A cell of one model is culled as one.
        mesh.computeBoundingSphere();
        mesh.name = `${kind} ${model}${glass ? " glass" : ""} ${key.slice(kind.length + model.length + 2)}`;
        this.meshes.push({ mesh, seen, total: members.length, kind, model, glass });
        this.group.add(mesh);
      }
    }
    for (const r of railings) {
      if (!heightAt || !r || !Array.isArray(r.points) || r.points.length < 2 || !r.points.every(isPoint)) continue;
      // A quay's railing runs on for hundreds of metres: each cell's run is a mesh of its own, so the reach leaves out the far ones.
      for (const [cell, run] of railingRuns(r.points)) {
        const g = railingGeometry(run, String(r.style ?? "bars"), heightAt);
        if (!g) continue;
        const mesh = new THREE.Mesh(g, this.railingMaterial);
        mesh.castShadow = true;
        mesh.userData.casts = true;
        // Its bars and rails, however long the run, are no thicker than this across.
        if (String(r.style ?? "bars") !== "hoarding") mesh.userData.memberM = RAILING_MEMBER_M;
        // Drawn into the sun's shadow from the first frame, so its shadow program is built before the ride, not when the rider comes near.
        mesh.frustumCulled = false;
        mesh.name = `railing ${r.style ?? "bars"} ${cell}`;
        this.railings.push(mesh);
        this.group.add(mesh);
      }
    }
    // The plates: one per lamp a plate names, one per bench.
    const byIndex = new Map(props.map((p) => [p.index, p]));
    const placed: [PlacedProp, { offset: readonly number[]; size: readonly number[] }][] = [];
    for (const plate of lampPlates) { const p = byIndex.get(Number(plate?.lamp)); if (p?.kind === "lamp") placed.push([p, lampPlateOn(p.model)]); }
    for (const p of props) if (p.kind === "furniture" && furnitureFamily(p.model).family === "bench") placed.push([p, PLATE_ON.bench]);
    this.plates = new THREE.InstancedMesh(new THREE.BoxGeometry(1, 1, 1), this.plateMaterial, placed.length);
    const local = new THREE.Matrix4();
    placed.forEach(([p, on], k) => {
      m.compose(pos.set(p.x, p.y, p.z), q.setFromAxisAngle(up, p.rotation), size.set(...p.scale));
      local.compose(pos.set(on.offset[0], on.offset[1], on.offset[2]), q.identity(), size.set(on.size[0], on.size[1], on.size[2]));
      this.plates.setMatrixAt(k, m.multiply(local));
    });
    this.plates.frustumCulled = false;
    this.plates.name = "plates";
    this.plates.visible = false;
    this.group.add(this.plates);
    this.showUnseen(false);
  }

  // Plates and plaques are drawn at building detail "rich" only; the street
  // furniture is built again for the detail.
  setDetail(detail: string): void {
    this.plates.visible = detail === "rich" && this.plates.count > 0;
    if (detail === this.detail) return;
    this.detail = detail;
    const built = new Map<string, ReturnType<typeof propGeometry>>();
    for (const e of this.meshes) {
      if (e.kind !== "furniture") continue;
      let g = built.get(e.model);
      if (!g) built.set(e.model, (g = propGeometry(e.kind, e.model, detail)));
      const next = e.glass ? g.glass : g.body;
      if (!next) continue;
      e.mesh.geometry.dispose();
      e.mesh.geometry = next;
    }
    this.joinedStale = true;
  }

  // The triangles of the street furniture's drawings (for the tests and the harness).
  get furnitureTriangles(): number {
    let n = 0;
    for (const e of this.meshes) if (e.kind === "furniture" && !e.glass) n += (e.mesh.geometry.index?.count ?? e.mesh.geometry.getAttribute("position").count) / 3;
    return n;
  }

  // Meshes cut by the same cells elsewhere (the tree pits) that go under the same reach.
  underReach(meshes: THREE.Mesh[]): void {
    this.ranged.push(...meshes);
    this.walked.slackM = 0;
  }

  // The cells (and railings' runs) whose nearest part is farther than
  // `reachM` from (x, z) on the ground are not drawn (null draws every
  // cell). The plates keep their own rule. With `joined`, the cells in
  // reach are drawn together: one instanced drawing per model (and its
  // glass), one mesh per material of the railings' runs and the tree pits,
  // made again only when a cell comes into reach or leaves it.
  setReach(x: number, z: number, reachM: number | null, joined = false, shadowTexelM: number | null = null): void {
    const all = joined !== this.joinedOn || this.joinedStale || shadowTexelM !== this.shadowTexelM;
    // Only the drawings of models (and railing looks) whose cells came into
    // reach or left it are made again: remaking every joined drawing each
    // time one cell crossed the reach freed and uploaded buffers every few
    // frames of a ride through the city.
    // Every frame: nothing made to walk the lists, and a set only once a cell crossed the reach.
    // No cell can have crossed while the camera stays nearer the last walk's
    // place than the nearest cell was to crossing then (a step moves every
    // cell's distance by at most the step): the walk waits.
    const w = this.walked;
    if (!all && reachM === w.reachM && Math.hypot(x - w.x, z - w.z) < w.slackM) return;
    let changed: Set<string> | undefined;
    let moved: THREE.Mesh[] | undefined;
    const slack = this.slack;
    slack.m = Infinity;
    for (let i = 0; i < this.meshes.length; i++) { const mesh = this.meshes[i].mesh; if (crossed(mesh, mesh.boundingSphere!, x, z, reachM, slack)) { (changed ??= new Set()).add(instancedKey(mesh)); (moved ??= []).push(mesh); } }
    for (let i = 0; i < this.railings.length; i++) { const r = this.railings[i]; if (crossed(r, r.geometry.boundingSphere!, x, z, reachM, slack)) { (changed ??= new Set()).add(meshKey(r)); (moved ??= []).push(r); } }
    for (let i = 0; i < this.ranged.length; i++) { const r = this.ranged[i]; if (crossed(r, r.geometry.boundingSphere!, x, z, reachM, slack)) (changed ??= new Set()).add(meshKey(r)); }
    // A millimetre kept back for the rounding of the distances.
    w.x = x; w.z = z; w.reachM = reachM; w.slackM = slack.m - 1e-3;
    if (!all && !changed) return;
    this.joinedOn = joined;
    this.joinedStale = false;
    const remade = all ? undefined : changed!;
    this.dropJoined(remade);
    if (joined) for (const j of [...this.joinInstanced(remade), ...this.joinMeshes([...this.railings, ...this.ranged], remade)]) {
      j.into.add(j.mesh);
      this.joined.set(j.key, j);
    }
    const joinedAway = new Set<THREE.Mesh>();
    for (const j of this.joined.values()) for (const m of j.from) joinedAway.add(m);
    // A cell whose props are all unseen (while unseen ones are not drawn) holds no instance: no draw is made for it.
    const place = (mesh: THREE.Mesh) => mesh.layers.set(mesh.userData.inReach && !joinedAway.has(mesh) && (mesh as THREE.InstancedMesh).count !== 0 ? 0 : FAR_LAYER);
    for (const e of this.meshes) place(e.mesh);
    for (const r of this.railings) place(r);
    for (const r of this.ranged) place(r);
    this.joinShadows(shadowTexelM, all ? undefined : moved ?? []);
  }

  // With a texel size (metres per texel of the sun's shadow map), the
  // casting props in reach are drawn into that map as one positions-only
  // mesh per block of cells, seen by the sun's shadow camera alone, and
  // their own drawings cast no more; a prop whose widest side is under a
  // texel is left out (its shadow would be under one). Null: each drawing
  // casts its own. Given the drawings that crossed the reach, only the
  // blocks they cast into are made again (a cell crossing in the city
  // otherwise remade and uploaded every block in the shadow box); without,
  // every block is.
  private shadowCopies = new Map<string, THREE.Mesh>();
  private shadowTexelM: number | null = null;
  private shadowMaterial = new THREE.MeshBasicMaterial({ colorWrite: false, depthWrite: false });
  // Each casting drawing's parts by block at `shadowTexelM`, worked out once: its instances and place do not move.
  private shadowParts = new Map<THREE.Mesh, { key: string; part: PlacedSource }[]>();

  private joinShadows(texelM: number | null, moved?: readonly THREE.Mesh[]): void {
    const full = !moved || texelM !== this.shadowTexelM;
    this.shadowTexelM = texelM;
    const casts = (m: THREE.Mesh) => texelM === null && !!m.userData.casts;
    for (const e of this.meshes) e.mesh.castShadow = casts(e.mesh);
    for (const r of this.railings) r.castShadow = casts(r);
    for (const j of this.joined.values()) j.mesh.castShadow = casts(j.from[0]);
    if (full) this.shadowParts.clear();
    let dirty: Set<string> | undefined;
    if (!full && texelM !== null) {
      dirty = new Set();
      for (const m of moved!) for (const p of this.shadowPartsOf(m, texelM)) dirty.add(p.key);
      if (dirty.size === 0) return;
    }
    for (const [key, c] of this.shadowCopies) {
      if (dirty && !dirty.has(key)) continue;
      c.removeFromParent();
      c.geometry.dispose();
      this.shadowCopies.delete(key);
    }
    if (texelM === null) return;
    const blocks = new Map<string, PlacedSource[]>();
    const take = (mesh: THREE.Mesh) => {
      if (!mesh.userData.inReach) return;
      for (const { key, part } of this.shadowPartsOf(mesh, texelM)) {
        if (dirty && !dirty.has(key)) continue;
        const list = blocks.get(key);
        if (list) list.push(part); else blocks.set(key, [part]);
      }
    };
    for (const e of this.meshes) take(e.mesh);
    for (const r of this.railings) take(r);
    for (const [key, parts] of [...blocks].sort(([a], [b]) => a.localeCompare(b))) {
      const g = placedPositions(parts);
      g.computeBoundingSphere();
      const mesh = new THREE.Mesh(g, this.shadowMaterial);
      mesh.castShadow = true;
      mesh.layers.set(SHADOW_ONLY_LAYER);
      mesh.matrixAutoUpdate = false;
      mesh.name = `prop shadows ${key}`;
      this.shadowCopies.set(key, mesh);
      this.group.add(mesh);
    }
  }

  // A drawing's casting parts, each with the block it falls in (none for a drawing that casts nothing).
  private shadowPartsOf(mesh: THREE.Mesh, texelM: number): { key: string; part: PlacedSource }[] {
    let parts = this.shadowParts.get(mesh);
    if (parts) return parts;
    parts = [];
    this.shadowParts.set(mesh, parts);
    if (!mesh.userData.casts) return parts;
    const blockM = PROP_SHADOW_BLOCK_CELLS * PROP_CELL_M;
    const keyAt = (x: number, z: number) => `${Math.floor(x / blockM)},${Math.floor(z / blockM)}`;
    const g = mesh.geometry;
    const p = g.getAttribute("position") as THREE.BufferAttribute;
    const source = { positions: p.array, indices: g.index?.array };
    if (mesh instanceof THREE.InstancedMesh) {
      const m = new THREE.Matrix4(), size = new THREE.Vector3(), scale = new THREE.Vector3(), at = new THREE.Vector3(), q = new THREE.Quaternion();
      if (!g.boundingBox) g.computeBoundingBox();
      g.boundingBox!.getSize(size);
      for (let k = 0; k < mesh.count; k++) {
        mesh.getMatrixAt(k, m);
        m.decompose(at, q, scale);
        if (Math.max(size.x * scale.x, size.z * scale.z) < texelM) continue;
        parts.push({ key: keyAt(at.x, at.z), part: { ...source, matrix: m.clone() } });
      }
    } else {
      // A railing whose bars and rails are all thinner than a texel would leave a broken dotted trace in the map, not its
      // shadow; left out, it spares the sun's pass the most triangles of any prop (a quay's bars, tens of thousands). The
      // sun's map of the richer presets has texels of about a quarter of a metre, so no railing but a hoarding casts there.
      if ((mesh.userData.memberM ?? Infinity) < texelM) return parts;
      mesh.updateMatrixWorld();
      const c = g.boundingSphere!.center;
      parts.push({ key: keyAt(c.x, c.z), part: { ...source, matrix: mesh.matrixWorld.clone() } });
    }
    return parts;
  }

  // The sun's joined prop casters now, by block (for the tests and the harness).
  get shadowBlocks(): readonly THREE.Mesh[] { return [...this.shadowCopies].sort(([a], [b]) => a.localeCompare(b)).map(([, m]) => m); }

  // Drawings of the cells in reach joined, while the budget asks for it, by what they join.
  private joined = new Map<string, { mesh: THREE.Mesh; from: THREE.Mesh[] }>();
  private joinedOn = false;
  private joinedStale = false;
  // Where the reach last walked the cells, at which reach, and how far the camera may go from there before a cell can cross it.
  private walked: { x: number; z: number; reachM: number | null; slackM: number } = { x: 0, z: 0, reachM: null, slackM: 0 };
  // The walk's nearest crossing so far, kept rather than made each walk.
  private readonly slack = { m: Infinity };

  // The joined drawings of the given models and looks (all without).
  private dropJoined(keys?: Set<string>): void {
    for (const [key, { mesh: m }] of this.joined) {
      if (keys && !keys.has(key)) continue;
      m.removeFromParent();
      if (m instanceof THREE.InstancedMesh) m.dispose(); else m.geometry.dispose();
      this.joined.delete(key);
    }
  }

  // The in-reach cells of each model (body or glass) as one instanced drawing, their shown instances in cell order.
  private joinInstanced(keys?: Set<string>): Joining[] {
    const byModel = new Map<string, THREE.InstancedMesh[]>();
    for (const e of this.meshes) {
      if (!e.mesh.userData.inReach || e.mesh.count === 0) continue;
      const key = instancedKey(e.mesh);
      if (keys && !keys.has(key)) continue;
      byModel.set(key, [...(byModel.get(key) ?? []), e.mesh]);
    }
    const out: Joining[] = [];
    for (const [key, cells] of byModel) {
      if (cells.length < 2) continue;
      const first = cells[0];
      const mesh = new THREE.InstancedMesh(first.geometry, first.material, cells.reduce((a, c) => a + c.count, 0));
      let k = 0;
      for (const c of cells) { mesh.instanceMatrix.array.set(c.instanceMatrix.array.subarray(0, 16 * c.count), 16 * k); k += c.count; }
      mesh.instanceMatrix.needsUpdate = true;
      mesh.castShadow = first.castShadow;
      mesh.receiveShadow = first.receiveShadow;
      // The model's geometry stays the cells' own: dropping the joined drawing frees only its instances.
      mesh.computeBoundingSphere();
      mesh.name = `${first.name.replace(/ [-\d]+,[-\d]+$/, "")} joined`;
      out.push({ key, mesh, from: cells, into: first.parent ?? this.group });
    }
    return out;
  }

  // Plain meshes in reach of one material and the same vertex streams merged into one.
  private joinMeshes(meshes: THREE.Mesh[], keys?: Set<string>): Joining[] {
    const byLook = new Map<string, THREE.Mesh[]>();
    for (const m of meshes) {
      if (!m.userData.inReach) continue;
      const key = meshKey(m);
      if (keys && !keys.has(key)) continue;
      byLook.set(key, [...(byLook.get(key) ?? []), m]);
    }
    const out: Joining[] = [];
    for (const [key, cells] of byLook) {
      if (cells.length < 2) continue;
      const g = mergeGeometries(cells.map((c) => c.geometry));
      if (!g) continue;
      g.computeBoundingSphere();
      const first = cells[0];
      const mesh = new THREE.Mesh(g, first.material);
      mesh.castShadow = first.castShadow;
      mesh.receiveShadow = first.receiveShadow;
      mesh.renderOrder = first.renderOrder;
      mesh.name = `${first.name.replace(/ [-\d]+,[-\d]+$/, "")} joined`;
      out.push({ key, mesh, from: cells, into: first.parent ?? this.group });
    }
    return out;
  }

  // The cells' drawings in reach (for the tests and the harness).
  get inReach(): number {
    let n = 0;
    for (const o of [...this.meshes.map((e) => e.mesh), ...this.railings, ...this.ranged]) if (o.userData.inReach) n++;
    return n;
  }

  // The drawings the camera's layer holds: cells drawn on their own and the joined ones.
  get drawings(): number {
    let n = this.joined.size;
    for (const o of [...this.meshes.map((e) => e.mesh), ...this.railings, ...this.ranged]) if (o.layers.isEnabled(0)) n++;
    return n;
  }

  // Unseen props are drawn only while unseen items are (they come last in each drawing).
  showUnseen(on: boolean): void {
    if (this.drawUnseen === on) return;
    this.drawUnseen = on;
    for (const e of this.meshes) e.mesh.count = on ? e.total : e.seen;
    this.joinedStale = true;
  }

  // The lanterns' glow from the windows' (0 by day, up to 1 at night): a
  // lantern is a bare light, so it burns brighter than a lit room behind glass.
  setGlow(windowEmissive: number): void {
    this.glassMaterial.emissiveIntensity = windowEmissive * LAMP_GLOW;
    // The furniture's glow and screens follow the windows' own.
    this.paneMaterial.emissiveIntensity = windowEmissive;
  }

  // The look's tint over every prop's colour (each kind's colour is in its vertices, so the
  // materials' own colour is the tint alone; the plates keep their blue under it).
  tint(tint: readonly number[]): void {
    for (const m of [this.bodyMaterial, this.furnitureMaterial, this.glassMaterial, this.paneMaterial, this.railingMaterial]) m.color.setRGB(tint[0], tint[1], tint[2]);
    this.plateMaterial.color.setRGB(PLATE_COLOUR.r * tint[0], PLATE_COLOUR.g * tint[1], PLATE_COLOUR.b * tint[2]);
  }

  get drawn(): number {
    let n = 0;
    for (const e of this.meshes) if (!e.glass) n += e.mesh.count;
    return n;
  }

  dispose(): void {
    this.dropJoined();
    this.joinShadows(null);
    this.shadowMaterial.dispose();
    this.group.traverse((o) => { if (o instanceof THREE.Mesh) o.geometry.dispose(); if (o instanceof THREE.InstancedMesh) o.dispose(); });
    this.group.removeFromParent();
    this.meshes = [];
    this.railings = [];
    this.ranged = [];
    this.bodyMaterial.dispose(); this.glassMaterial.dispose(); this.railingMaterial.dispose(); this.plateMaterial.dispose(); this.furnitureMaterial.dispose(); this.paneMaterial.dispose();
  }
}
