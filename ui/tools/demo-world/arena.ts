// The neon arena: an invented night city round an oval track of about a
// kilometre, its set pieces (towers, a raised line with its train, a blimp,
// a drone swarm, searchlights, vents and the scoreboard) laid out by fixed
// numbers. It shows no real place.

import type { WorldIn } from "../../src/lib/world/write";
import { authoredAttribution, hash01, NO_PROVENANCE, routeLines, terrainRing } from "./city";

export const ARENA_ORIGIN_LAT = 46.9;
export const ARENA_ORIGIN_LON = 8.6;
const STEP_M = 5;
// The track: an ellipse 90 m across and 220 m along.
const RX = 90, RZ = 220;
const round = (v: number, digits: number) => Number(v.toFixed(digits));

export const arenaGround = (x: number, z: number): number => 12 + 0.4 * Math.sin(x / 400) * Math.cos(z / 500);

export function arenaCentreline(): { d: number; x: number; z: number }[] {
  const n = 20000, dense: [number, number][] = [];
  for (let i = 0; i <= n; i++) { const t = (2 * Math.PI * i) / n; dense.push([RX * Math.cos(t), RZ * Math.sin(t)]); }
  dense[n] = dense[0];
  const cum = [0];
  for (let i = 1; i <= n; i++) cum.push(cum[i - 1] + Math.hypot(dense[i][0] - dense[i - 1][0], dense[i][1] - dense[i - 1][1]));
  const total = cum[n], out: { d: number; x: number; z: number }[] = [];
  let j = 1;
  for (let k = 0; k * STEP_M < total - 1e-9; k++) {
    const d = k * STEP_M;
    while (j < n && cum[j] < d) j++;
    const f = (d - cum[j - 1]) / (cum[j] - cum[j - 1]);
    out.push({ d, x: dense[j - 1][0] + f * (dense[j][0] - dense[j - 1][0]), z: dense[j - 1][1] + f * (dense[j][1] - dense[j - 1][1]) });
  }
  out.push({ d: total, x: dense[0][0], z: dense[0][1] });
  return out;
}

type Piece = { kind: string; position: [number, number]; rotation_rad: number; size: [number, number, number]; accent: number; variant: number };

export function arenaSetPieces(): Piece[] {
  const pieces: Piece[] = [];
  const put = (kind: string, x: number, z: number, rot: number, size: [number, number, number], accent: number, variant: number) =>
    pieces.push({ kind, position: [round(x, 2), round(z, 2)], rotation_rad: round(rot, 4), size, accent, variant });
  put("track_oval", 0, 0, 0, [2 * RX, 2 * RZ, 0], 0, 1);
  put("circuit_field", 0, 0, 0, [120, 360, 0], 4, 2);
  put("gantry", RX, 0, 0, [18, 2, 9], 1, 3);
  put("scoreboard", -RX - 40, 0, Math.PI / 2, [24, 2, 12], 1, 4);
  put("grandstand", RX + 45, 70, 0, [18, 110, 14], 2, 5);
  put("bollards", RX + 12, -40, 0, [40, 1, 1], 3, 6);
  // The towers round the track, by kind in turn, on a wider ellipse.
  const towers: [string, [number, number, number]][] = [
    ["arcology_stack", [34, 30, 96]], ["megablock", [44, 26, 64]], ["signal_tower", [6, 6, 58]], ["ziggurat", [40, 40, 26]],
    ["container_stack", [14, 6, 8]], ["cooling_tower", [30, 30, 44]], ["data_vault", [26, 18, 9]], ["capsule_hive", [24, 24, 48]],
    ["arcology_stack", [28, 28, 74]], ["sculpture", [8, 8, 22]], ["megablock", [36, 30, 82]], ["vent", [5, 5, 6]],
    ["arcology_stack", [30, 34, 120]], ["container_stack", [12, 6, 10]], ["data_vault", [20, 16, 7]], ["vent", [4, 4, 5]],
  ];
  towers.forEach(([kind, size], k) => {
    const a = (2 * Math.PI * (k + 0.3 * hash01(k, 301))) / towers.length;
    const s = 1.9 + 0.5 * hash01(k, 302);
    put(kind, RX * s * 1.4 * Math.cos(a), RZ * s * 0.82 * Math.sin(a), 2 * Math.PI * hash01(k, 303), size, k % 6, 1000 + k);
  });
  put("cable", 0, RZ + 50, 0, [120, 1, 30], 2, 20);
  put("skyline_ring", 0, 0, 0, [2200, 0, 150], 4, 21);
  // The raised line outside the track's west side, and its train.
  put("viaduct", -RX - 110, -RZ - 60, 0, [10, 10, 14], 0, 30);
  put("viaduct", -RX - 110, RZ + 60, 0, [10, 10, 14], 0, 31);
  put("train", -RX - 110, 0, 0, [3, 40, 4], 0, 32);
  put("blimp", 0, 0, 0, [260, 0, 110], 2, 33);
  put("drone_swarm", 0, 0, 0, [0, 0, 0], 0, 34);
  for (const [x, z] of [[-220, -340], [220, -340], [-220, 340], [220, 340]]) put("searchlight", x, z, Math.atan2(-x, -z), [2, 2, 2], 4, 40 + pieces.length);
  return pieces;
}

export function arenaWorldInput(): WorldIn {
  const samples = arenaCentreline();
  const length = samples[samples.length - 1].d;
  const { centreline, ridden } = routeLines(samples, arenaGround, 4);
  const terrain = [...terrainRing(arenaGround, "near", 16, 20, -2, 1), ...terrainRing(arenaGround, "mid", 8, 80, -2, 1), ...terrainRing(arenaGround, "far", 8, 320, -1, 0)];
  const polyline = samples.map((s) => [round(s.x, 3), round(arenaGround(s.x, s.z), 3), round(s.z, 3)]);
  const ways = [{ id: 0, piece: 0, kind: "ridden", class: "primary", width_m: 10, surface: "asphalt", markings: true, structure: "road", polyline, height_m: polyline.map((p) => p[1]), attr_spans: [] }];
  return {
    header: {
      kind: "arena", origin_lat: ARENA_ORIGIN_LAT, origin_lon: ARENA_ORIGIN_LON, look_default: "night", vernacular_default: "berlin",
      route: { legs: [{ source: "invented", from_arc_m: 0, to_arc_m: length }] },
      ways, set_pieces: arenaSetPieces(), arena_ground: { glossy: true },
      after_dark: {
        fog_colour: [0.05, 0.02, 0.1], fog_density: 0.0011, sky_top: [0.01, 0.0, 0.04], sky_bottom: [0.12, 0.03, 0.2],
        hemisphere_sky: [0.3, 0.2, 0.6], hemisphere_ground: [0.1, 0.02, 0.12], hemisphere_intensity: 0.5,
        moon_colour: [0.6, 0.6, 1], moon_intensity: 0.3, palette_tint: [0.5, 0.45, 0.7], exposure: 0.8,
        window_emissive: 1.5, sky_glow: 0.5, glow_gain: 1.6,
      },
      glow: { night: { strength: 0.9, threshold: 0.55, radius: 0.6 } },
      attribution: authoredAttribution("arena"), provenance: NO_PROVENANCE,
    },
    terrain, centreline, props: [], ridden_path: ridden, buildings: [],
  };
}
