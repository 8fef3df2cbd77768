// The material slots of building chunks. Builders write into buckets keyed by
// the kind of thing drawn (the bridge kit's six first, then the city's own,
// and a wall bucket per wall surface); a chunk's meshes name the slots of the
// world's own list, which both sides of the build worker make alike from the
// style and the world, and which the scene makes its materials from.
import { MATERIALS } from "../structures";
import type { CityStyle } from "./styles";
import { ELEMENTS, isSignElement } from "./elements";
import { PAGES as MURAL_PAGES } from "./murals";

export const SLOTS = [...MATERIALS, "glass", "door", "trim", "ornament", "zinc", "signage", "landmark wall", "landmark glass", "jet", "mural-0", "mural-1", "mural-2", "mural-3", "mural-4", "paving", "clear-glass", "screen"] as const;
export type Slot = (typeof SLOTS)[number];
export const SLOT = Object.fromEntries(SLOTS.map((m, i) => [m, i])) as Record<Slot, number>;
// The landmark pieces and the slot each fills.
export const LANDMARK_SLOT: Record<string, Slot> = { wall: "landmark wall", glass: "landmark glass", jet: "jet", "mural-0": "mural-0", "mural-1": "mural-1", "mural-2": "mural-2", "mural-3": "mural-3", "mural-4": "mural-4", paving: "paving", "clear-glass": "clear-glass", screen: "screen" };

// Wall surfaces with buckets of their own: the "smooth" wall is the plain wall
// bucket, every other surface is keyed past the fixed slots.
export const WALL_SURFACES = ["smooth", "render", "ashlar", "brick", "panel", "rustication", "lime-rubble", "boards", "logs"] as const;
const SURFACE_KEY_BASE = 1000;
// The wall surface a name of a window style, a facade or a registered surface element lays.
export function wallSurfaceOf(name: string | undefined): string {
  if (!name) return "smooth";
  const texture = ELEMENTS.surfaces.get(name)?.texture ?? name;
  return (WALL_SURFACES as readonly string[]).includes(texture) ? texture : "smooth";
}
export function wallKey(surface: string | undefined): number {
  const s = wallSurfaceOf(surface);
  return s === "smooth" ? SLOT.wall : SURFACE_KEY_BASE + WALL_SURFACES.indexOf(s as (typeof WALL_SURFACES)[number]);
}
const surfaceOfKey = (key: number): string | undefined => key === SLOT.wall ? "smooth" : key >= SURFACE_KEY_BASE ? WALL_SURFACES[key - SURFACE_KEY_BASE] : undefined;

// One slot of a world's list: its name as the list gives it, the kind of
// material it is made as, and the wall surface of a wall slot.
export interface SlotEntry { name: string; kind: Slot; surface?: string }

// The legacy list: every fixed slot once (materials made without a world).
export const FIXED_SLOTS: SlotEntry[] = SLOTS.map((kind) => ({ name: kind, kind, ...(kind === "wall" ? { surface: "smooth" } : {}) }));

interface WorldLike { pavement_source?: string; bridges?: unknown[]; water_edges?: { kind?: string }[]; viaducts?: unknown[]; landmarks?: unknown[]; buildings?: { vernacular?: string }[] }

// The world's slots in their order: a wall slot per distinct surface of the
// style's window styles ("smooth" when it has none), one per further surface
// a use class's facade asks for, "door" (with door styles), "roof" (with a
// roof tile), "glass", a wall slot per further surface an archetype names,
// "railing" and "ornament" when an archetype's elements need them, the bridge
// kit's "stone", "concrete", "paint" and "iron" when the world has bridges,
// quay walls or viaducts, "zinc" (zinc seams), "signage" (an archetype with
// signs or a flagship front), and the landmark slots when it has landmarks.
export function worldSlots(style: CityStyle, world: WorldLike, others: CityStyle[] = []): SlotEntry[] {
  const styles = [style, ...others.filter((s) => s.key !== style.key)];
  const out: SlotEntry[] = [];
  const walls = new Set<string>();
  const wall = (name: string | undefined) => {
    const s = wallSurfaceOf(name);
    if (walls.has(s)) return;
    walls.add(s);
    out.push({ name: "wall", kind: "wall", surface: s });
  };
  for (const s of styles) s.windowStyles.forEach((w) => wall(w.surface));
  if (!walls.size) wall("smooth");
  for (const s of styles) Object.values(s.facades).forEach((f) => { if (f.surface) wall(f.surface); });
  if (styles.some((s) => s.doorStyles.length)) out.push({ name: "door", kind: "door" });
  if (styles.some((s) => s.roofTile)) out.push({ name: "roof", kind: "roof" });
  out.push({ name: "glass", kind: "glass" });
  const archetypes = styles.flatMap((s) => s.archetypes);
  for (const a of archetypes) a.surfaces.forEach((s) => { if (s.bays !== "wash") wall(s.surface); });
  const named = archetypes.flatMap((a) => [
    ...a.balconies.map((b) => b.type), ...a.runs.map((r) => r.element), ...a.parts.map((p) => p.element),
    ...Object.values(a.cells).flatMap((c) => [c?.element, ...(c?.pick?.elements ?? [])]),
  ]).filter((k): k is string => !!k);
  const bucketOf = (k: string) => ELEMENTS.elements.get(k)?.surface;
  if (archetypes.some((a) => a.balconies.some((b) => bucketOf(b.type) === "railing")) || named.some((k) => bucketOf(k) === "railing")) out.push({ name: "railing", kind: "railing" });
  if (named.some((k) => bucketOf(k) === "ornament")) out.push({ name: "ornament", kind: "ornament" });
  const quays = (world.water_edges ?? []).some((e) => e.kind === "quay");
  if ((world.bridges ?? []).length || quays || (world.viaducts ?? []).length) {
    out.push({ name: "stone", kind: "stone" }, { name: "concrete", kind: "concrete" }, { name: "paint", kind: "bridge kit" }, { name: "iron", kind: "railing" });
  }
  if (styles.some((s) => s.zincSeams)) out.push({ name: "zinc", kind: "zinc" });
  if (named.some(isSignElement)) out.push({ name: "signage", kind: "signage" });
  const landmarks = world.landmarks ?? [];
  if (landmarks.length) {
    out.push({ name: "wall", kind: "landmark wall" }, { name: "glass", kind: "landmark glass" }, { name: "jet", kind: "jet" });
    // One slot per page of the mural atlas.
    for (let p = 0; p < MURAL_PAGES; p++) out.push({ name: `mural-${p}`, kind: `mural-${p}` as Slot });
    out.push({ name: "paving", kind: "paving" }, { name: "clear-glass", kind: "clear-glass" }, { name: "screen", kind: "screen" });
  } else if (world.pavement_source === "walking_level" && (world.bridges ?? []).length) {
    // A walking-level world lays its bridges' concrete as the landmark paving.
    out.push({ name: "paving", kind: "paving" });
  }
  return out;
}

// Where a builder's bucket lands in a world's list. A wall surface the list
// lacks takes the first wall slot; a kind the list lacks takes its nearest
// kin (trim goes with ornament, bridge railings with the bridge kit's iron),
// else the first wall slot; undefined only for a list with no wall at all.
export function slotIndex(slots: SlotEntry[], key: number): number {
  const surface = surfaceOfKey(key);
  const firstWall = slots.findIndex((s) => s.kind === "wall");
  if (surface !== undefined) {
    const i = slots.findIndex((s) => s.kind === "wall" && s.surface === surface);
    return i >= 0 ? i : Math.max(0, firstWall);
  }
  const kind = SLOTS[key];
  if (kind === "railing") {
    const rail = slots.findIndex((s) => s.name === "railing"), iron = slots.findIndex((s) => s.name === "iron");
    return rail >= 0 ? rail : iron >= 0 ? iron : Math.max(0, firstWall);
  }
  const own = slots.findIndex((s) => s.kind === kind);
  if (own >= 0) return own;
  if (kind === "trim") { const o = slots.findIndex((s) => s.kind === "ornament"); if (o >= 0) return o; }
  return Math.max(0, firstWall);
}

// The parts of a chunk too fine to see from afar, by the bucket they were written to.
export const FINE_KINDS = new Set<string>(["railing", "trim", "ornament", "door", "signage"]);
// The fine kinds whose materials are made alike (white, as rough, not metallic, no texture of their own):
// where a chunk's slots are joined, their parts draw as one, in the first of them the world lists.
export const ALIKE_FINE_KINDS = new Set<string>(["door", "trim", "ornament", "signage"]);
export const isFineKey = (key: number): boolean => key < SLOTS.length && FINE_KINDS.has(SLOTS[key]);
