// What the diagnostics readout tells of the world at the rider: the road's
// attributes there, the buildings and props by kind within 400 m ahead and
// 250 m to either side, and the shares of the ground cover over that stretch.

import type { World } from "../world/read";
import { COVER_CLASSES } from "../world/format";
import { roadAttributesAt, type RoadAttributes } from "../world/queries";

export const SUMMARY_AHEAD_M = 400, SUMMARY_ASIDE_M = 250;

// `buildingKinds`: the buildings by their use class (those without one are counted in `buildings` only).
export interface WorldAtRider { road?: RoadAttributes; buildings: number; buildingKinds: [string, number][]; props: [string, number][]; cover: [string, number][] }

// The rider at (x, z) heading (hx, hz) (a unit vector), at route distance d.
export function worldAtRider(world: World, d: number, at: { x: number; z: number; hx: number; hz: number }): WorldAtRider {
  const inside = (x: number, z: number) => {
    const dx = x - at.x, dz = z - at.z;
    const along = dx * at.hx + dz * at.hz, across = dx * at.hz - dz * at.hx;
    return along >= 0 && along <= SUMMARY_AHEAD_M && Math.abs(across) <= SUMMARY_ASIDE_M;
  };
  let buildings = 0;
  const kinds = new Map<string, number>();
  for (const b of (world.buildings ?? []) as { footprint?: number[][]; use_class?: string }[]) {
    const fp = b.footprint ?? [];
    if (!fp.length || !inside(fp.reduce((a, p) => a + p[0], 0) / fp.length, fp.reduce((a, p) => a + p[1], 0) / fp.length)) continue;
    buildings++;
    if (b.use_class) kinds.set(b.use_class, (kinds.get(b.use_class) ?? 0) + 1);
  }
  const props = new Map<string, number>();
  for (const p of (world.props ?? []) as { kind: string; x: number; z: number }[]) if (inside(p.x, p.z)) props.set(p.kind, (props.get(p.kind) ?? 0) + 1);
  const cover = new Map<string, number>();
  let cells = 0;
  for (const t of (world.cover ?? []) as { tile_x: number; tile_z: number; cell_m: number; classes: ArrayLike<number> }[]) {
    const size = 40 * t.cell_m;
    for (let c = 0; c < 1600; c++) {
      const x = t.tile_x * size + ((c % 40) + 0.5) * t.cell_m, z = t.tile_z * size + (Math.floor(c / 40) + 0.5) * t.cell_m;
      const name = COVER_CLASSES[t.classes[c]];
      if (!name || !inside(x, z)) continue;
      cover.set(name, (cover.get(name) ?? 0) + 1);
      cells++;
    }
  }
  const byCount = (m: Map<string, number>) => [...m].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
  return { road: roadAttributesAt(world, d), buildings, buildingKinds: byCount(kinds), props: byCount(props), cover: byCount(cover).map(([k, n]) => [k, n / cells]) };
}

// The summary's second line.
export function worldAtRiderLine(w: WorldAtRider): string {
  const road = w.road ? `road ${w.road.width_m} m ${w.road.surface}${w.road.markings ? " marked" : ""} ${w.road.structure}` : "road –";
  const props = w.props.length ? w.props.map(([k, n]) => `${k} ${n}`).join(", ") : "none";
  const cover = w.cover.length ? w.cover.slice(0, 4).map(([k, s]) => `${k} ${Math.round(100 * s)} %`).join(", ") : "–";
  const kinds = w.buildingKinds.length ? ` (${w.buildingKinds.map(([k, n]) => `${k} ${n}`).join(", ")})` : "";
  return `${road}   ahead: buildings ${w.buildings}${kinds}   props ${props}   cover ${cover}`;
}
