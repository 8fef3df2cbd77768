// The city district: a 4 km loop round a small authored town whose quarters
// are built in three city styles (Berlin with its archetypes, showpieces and
// laid brick, Paris with its mansards, London with its terraces), with
// corner buildings at every cross street, shopfronts, every roof shape, a
// canal under a landmark bridge, and the landmarks our builders draw.
// Everything is a function of fixed numbers.

import { markUnseen, RIDER_VIEW } from "./sight";
import { FURNITURE_MODELS as FURNITURE_MODELS_ORDER, LAMP_MODELS as LAMP_MODELS_ORDER } from "../../src/lib/world3d/prop-models";
import { placedFields } from "./landmark-placement";
import { coverCode, type BuildingIn, type CoverTileIn, type PavementIn, type PavementVertexIn, type PropIn, type TerrainTileIn, type WorldIn } from "../../src/lib/world/write";

export const CITY_ORIGIN_LAT = 47.1;
export const CITY_ORIGIN_LON = 8.3;
const STEP_M = 5;
const round = (v: number, digits: number) => Number(v.toFixed(digits));

export function cityGround(x: number, z: number): number {
  return 38 + 3 * Math.sin(x / 700) + 2 * Math.cos(z / 520);
}

// A stable per-item number in [0, 1) from an id and a salt.
export function hash01(id: number, salt: number): number {
  let h = (id * 0x9e3779b1) ^ (salt * 0x85ebca77);
  h = Math.imul(h ^ (h >>> 16), 0x7feb352d);
  h = Math.imul(h ^ (h >>> 15), 0x846ca68b);
  h ^= h >>> 16;
  return (h >>> 0) / 4294967296;
}

export interface CitySample { d: number; x: number; z: number; straight: boolean }

// A rounded rectangle 1,280 × 840 m, corners of 90 m radius, resampled every 5 m.
export function cityCentreline(): CitySample[] {
  const A = 640, B = 420, r = 90;
  const pts: { x: number; z: number; straight: boolean }[] = [];
  const line = (x0: number, z0: number, x1: number, z1: number) => {
    const n = Math.ceil(Math.hypot(x1 - x0, z1 - z0) / 0.5);
    for (let i = 0; i < n; i++) pts.push({ x: x0 + ((x1 - x0) * i) / n, z: z0 + ((z1 - z0) * i) / n, straight: true });
  };
  const arc = (cx: number, cz: number, t0: number) => {
    const n = Math.ceil(((Math.PI / 2) * r) / 0.5);
    for (let i = 0; i < n; i++) { const t = t0 + ((Math.PI / 2) * i) / n; pts.push({ x: cx + r * Math.cos(t), z: cz + r * Math.sin(t), straight: false }); }
  };
  line(-A + r, -B, A - r, -B); arc(A - r, -B + r, -Math.PI / 2);
  line(A, -B + r, A, B - r); arc(A - r, B - r, 0);
  line(A - r, B, -A + r, B); arc(-A + r, B - r, Math.PI / 2);
  line(-A, B - r, -A, -B + r); arc(-A + r, -B + r, Math.PI);
  pts.push(pts[0]);
  const cum = [0];
  for (let i = 1; i < pts.length; i++) cum.push(cum[i - 1] + Math.hypot(pts[i].x - pts[i - 1].x, pts[i].z - pts[i - 1].z));
  const total = cum[cum.length - 1];
  const out: CitySample[] = [];
  let j = 1;
  const at = (d: number): CitySample => {
    while (j < pts.length - 1 && cum[j] < d) j++;
    const f = (d - cum[j - 1]) / (cum[j] - cum[j - 1] || 1);
    return { d, x: pts[j - 1].x + f * (pts[j].x - pts[j - 1].x), z: pts[j - 1].z + f * (pts[j].z - pts[j - 1].z), straight: pts[j - 1].straight && pts[j].straight };
  };
  for (let k = 0; k * STEP_M < total - 1e-9; k++) out.push(at(k * STEP_M));
  out.push({ d: total, x: pts[0].x, z: pts[0].z, straight: true });
  return out;
}

// A route's centreline on a ground and its ridden path, with the same leeway either side.
export function routeLines(samples: { d: number; x: number; z: number }[], ground: (x: number, z: number) => number, leeway: number) {
  const centreline = samples.map((s) => ({ distance_m: s.d, x: s.x, y: ground(s.x, s.z), z: s.z }));
  const ridden = centreline.map((p) => ({ distance_m: p.distance_m, x: p.x, y: p.y, z: p.z, leeway_left_m: leeway, leeway_right_m: leeway }));
  return { centreline, ridden };
}

// A square ring of terrain tiles over a ground.
export function terrainRing(ground: (x: number, z: number) => number, kind: "near" | "mid" | "far", cells: number, spacing: number, from: number, to: number): TerrainTileIn[] {
  const tiles: TerrainTileIn[] = [];
  for (let tz = from; tz <= to; tz++) for (let tx = from; tx <= to; tx++) {
    const span = cells * spacing, heights = new Float32Array((cells + 1) ** 2);
    for (let r = 0; r <= cells; r++) for (let c = 0; c <= cells; c++) heights[r * (cells + 1) + c] = ground(tx * span + c * spacing, tz * span + r * spacing);
    tiles.push({ cells, kind, tile_x: tx, tile_z: tz, spacing_m: spacing, heights });
  }
  return tiles;
}

type Quarter = "berlin" | "paris" | "london";
const USES: Record<Quarter, [string, number][]> = {
  berlin: [["residential", 0.3], ["apartments", 0.2], ["mixed", 0.2], ["commercial", 0.08], ["office", 0.08], ["retail", 0.06], ["hospitality", 0.05], ["civic", 0.03]],
  paris: [["apartments", 0.45], ["mixed", 0.25], ["residential", 0.15], ["retail", 0.08], ["office", 0.07]],
  london: [["residential", 0.3], ["house", 0.15], ["mixed", 0.2], ["commercial", 0.12], ["hospitality", 0.1], ["office", 0.08], ["industrial", 0.05]],
};
const ROOFS: Record<Quarter, [string, number][]> = {
  berlin: [["flat", 0.75], ["hipped", 0.12], ["gabled", 0.13]],
  paris: [["flat", 0.9], ["hipped", 0.1]],
  london: [["flat", 0.4], ["gabled", 0.25], ["hipped", 0.15], ["skillion", 0.07], ["gambrel", 0.07], ["half-hipped", 0.06]],
};
const choose = (table: [string, number][], u: number) => { let acc = 0; for (const [k, w] of table) { acc += w; if (u < acc) return k; } return table[table.length - 1][0]; };

// The credits of an authored world, which holds no map data.
export const authoredAttribution = (what: string) => ({
  osm: `No map data: this ${what} was authored for Zembrane`,
  osm_url: "https://www.openstreetmap.org/copyright",
  odbl_url: "https://opendatacommons.org/licenses/odbl/",
  dem: "Heights made by the demo world generator",
  dem_liability: "Authored heights; they show no real place",
  credits: [],
});
// The district's marks hold for the rider's camera seeing up to 110° wide, over every height from 0 to 80 m.
export const CITY_RIDER_VIEW = { ...RIDER_VIEW, view_deg: 110, height_range_m: [0, 80] };
export const NO_PROVENANCE = { road_attributes: false, surfaces: false, buildings: false, props: false, ways: false, road_geometry: false, terrain: false };

export interface CityLandmark { key: string; x: number; z: number; bearing_deg: number; footprint: [number, number][][]; ground_min_y?: number; [k: string]: unknown }

export function cityWorldInput(): WorldIn {
  const samples = cityCentreline();
  const length = samples[samples.length - 1].d;
  const { centreline, ridden } = routeLines(samples, cityGround, 3.5);
  const terrain = [...terrainRing(cityGround, "near", 32, 10, -3, 2), ...terrainRing(cityGround, "mid", 16, 40, -2, 1), ...terrainRing(cityGround, "far", 8, 160, -1, 0)];
  const quarterOf = (d: number): Quarter => (d < length / 3 ? "berlin" : d < (2 * length) / 3 ? "paris" : "london");
  const dirAt = (i: number) => { const a = samples[Math.max(0, i - 1)], b = samples[Math.min(samples.length - 1, i + 1)]; const l = Math.hypot(b.x - a.x, b.z - a.z) || 1; return { ux: (b.x - a.x) / l, uz: (b.z - a.z) / l }; };
  // The loop runs clockwise seen from above (x east, z south): its inside is on the right.
  const inward = (i: number) => { const { ux, uz } = dirAt(i); return { nx: -uz, nz: ux }; };

  // Landmarks, each at a route distance, inside the loop; the canal crossing at 31 %.
  const place = (fraction: number, off: number) => {
    const i = Math.round((fraction * length) / STEP_M), s = samples[i], n = inward(i), u = dirAt(i);
    return { i, x: s.x + n.nx * off, z: s.z + n.nz * off, bearing: round((Math.atan2(u.ux, -u.uz) * 180) / Math.PI, 3) };
  };
  const square = (h: number): [number, number][] => [[-h, -h], [h, -h], [h, h], [-h, h]];
  const tower = place(0.14, 70), fountain = place(0.52, 34), wheel = place(0.7, 85), clock = place(0.86, 40), crossing = place(0.31, 0);
  const gallery = place(0.22, 14), screens = place(0.42, 0);
  const canalLevel = round(cityGround(crossing.x, crossing.z) - 3.5, 2);
  const landmarks: CityLandmark[] = [
    { key: "fernsehturm", x: round(tower.x, 3), z: round(tower.z, 3), bearing_deg: 0, footprint: [square(10)], ...placedFields("fernsehturm") },
    { key: "fontaine-des-mers", x: round(fountain.x, 3), z: round(fountain.z, 3), bearing_deg: 0, footprint: [square(9.5)] },
    { key: "london-eye", x: round(wheel.x, 3), z: round(wheel.z, 3), bearing_deg: round(wheel.bearing + 90, 3), footprint: [[[-18, -14], [18, -14], [18, 14], [-18, 14]]] },
    { key: "elizabeth-tower", x: round(clock.x, 3), z: round(clock.z, 3), bearing_deg: clock.bearing, footprint: [square(7)] },
    // The mural wall stands along the road just inside it; the square of screens has the road through its middle.
    { key: "east-side-gallery", x: round(gallery.x, 3), z: round(gallery.z, 3), bearing_deg: gallery.bearing, footprint: [[[-2, -32], [2, -32], [2, 32], [-2, 32]]], mural_side: -1 },
    { key: "times-square", x: round(screens.x, 3), z: round(screens.z, 3), bearing_deg: screens.bearing, footprint: [[[-42, -58], [42, -58], [42, 58], [-42, 58]]] },
    { key: "oberbaumbruecke", x: round(crossing.x, 3), z: round(crossing.z, 3), bearing_deg: round(crossing.bearing, 3), footprint: [[[-7, -35], [7, -35], [7, 35], [-7, 35]]], ground_min_y: canalLevel - 0.5, length_m: 70, width_m: 14, deck_m: 0 },
  ];
  const cu = dirAt(crossing.i), cn = inward(crossing.i);
  const corner = (along: number, across: number) => [round(samples[crossing.i].x + cu.ux * along + cn.nx * across, 3), round(samples[crossing.i].z + cu.uz * along + cn.nz * across, 3)];
  const clear = landmarks.map((l) => ({ x: l.x, z: l.z, r: l.key === "london-eye" ? 48 : l.key === "oberbaumbruecke" ? 44 : l.key === "fernsehturm" ? 26 : l.key === "times-square" ? 72 : l.key === "east-side-gallery" ? 34 : 22 }));

  // Terraced buildings along both sides, broken by cross streets every 110 m or so.
  const buildings: BuildingIn[] = [];
  const props: PropIn[] = [];
  const streetGaps: { i: number }[] = [];
  let id = 0;
  for (const side of [1, -1]) {
    let i = 2;
    while (i < samples.length - 6) {
      const block = 16 + Math.floor(6 * hash01(i, side + 3));       // samples of a block (80–105 m)
      let k = i;
      let first = true;
      let previous: BuildingIn | undefined;
      while (k < i + block && k < samples.length - 6) {
        const frontM = 10 + 12 * hash01(k, side + 11);
        const n = Math.max(2, Math.round(frontM / STEP_M));
        const end = Math.min(k + n, i + block, samples.length - 6);
        const run = samples.slice(k, end + 1);
        if (!run.every((s) => s.straight) || end - k < 2) { k = end; first = false; previous = undefined; continue; }
        const a = samples[k], b = samples[end];
        const { nx, nz } = inward(k);
        const setback = 11, depth = 14 + 5 * hash01(k, side + 17);
        const sx = side * nx, sz = side * nz;
        const fp: [number, number][] = [[a.x + sx * setback, a.z + sz * setback], [b.x + sx * setback, b.z + sz * setback], [b.x + sx * (setback + depth), b.z + sz * (setback + depth)], [a.x + sx * (setback + depth), a.z + sz * (setback + depth)]].map(([x, z]) => [round(x, 3), round(z, 3)]);
        const mid = [(fp[0][0] + fp[2][0]) / 2, (fp[0][1] + fp[2][1]) / 2];
        const last = end >= i + block - 1;
        if (clear.some((c) => Math.hypot(mid[0] - c.x, mid[1] - c.z) < c.r + 14)) previous = undefined;
        else {
          const quarter = quarterOf(a.d), u = hash01(k * 7 + side, 5);
          const corner = first || last;
          let use = choose(USES[quarter], u);
          let roof = choose(ROOFS[quarter], hash01(k * 13 + side, 6));
          const seq = id++;
          // A church and a domed hall in every quarter; pavilion roofs now and then.
          if (seq % 41 === 20) { use = "worship"; roof = quarter === "london" ? "gabled" : "hipped"; }
          if (seq % 53 === 30) { use = "civic"; roof = "dome"; }
          const b0: BuildingIn = {
            id: seq, osm_id: String(4_300_000_000 + seq * 7919), use_class: use, use_source: "authored", footprint: fp, parts: [],
            height_m: round(12 + 10 * hash01(seq, 9), 1), roof_shape: roof, form: "terraced", corner, abutments: [],
            ...(quarter === "berlin" ? {} : { vernacular: quarter }),
          };
          buildings.push(b0);
          // Neighbours of one block share a party wall.
          // Each abuts the other only as deep as the shallower of the two reaches back.
          if (previous) {
            const pf = previous.footprint;
            const deep = (p: [number, number], q: [number, number]) => Math.hypot(q[0] - p[0], q[1] - p[1]);
            const shared = Math.min(deep(pf[1], pf[2]), deep(fp[0], fp[3]));
            const upTo = (p: [number, number], q: [number, number]): [number, number] => { const t = Math.min(1, shared / (deep(p, q) || 1)); return [round(p[0] + (q[0] - p[0]) * t, 3), round(p[1] + (q[1] - p[1]) * t, 3)]; };
            (previous.abutments as unknown[]).push({ from: pf[1], to: upTo(pf[1], pf[2]), by: { building: { id: seq } } });
            (b0.abutments as unknown[]).push({ from: fp[0], to: upTo(fp[0], fp[3]), by: { building: { id: previous.id } } });
          }
          previous = b0;
          // Corner buildings of the London quarter carry a small turret.
          if (corner && quarter !== "paris" && seq % 3 === 0) {
            const c = fp[side > 0 ? 0 : 1], tw = 3.2;
            const turret: [number, number][] = [[c[0] - tw, c[1] - tw], [c[0] + tw, c[1] - tw], [c[0] + tw, c[1] + tw], [c[0] - tw, c[1] + tw]].map(([x, z]) => [round(x, 3), round(z, 3)]);
            const shapes = ["cone", "onion", "pyramidal", "dome"];
            buildings.push({ id: id++, osm_id: String(-(1000 + seq)), use_class: "structure", use_source: "authored", footprint: turret, parts: [{ footprint: turret, height_m: round(Number(b0.height_m) + 4, 1), min_height_m: 0, roof_shape: shapes[seq % 4], roof_height_m: 5, colour: "#d9cbb0", roof_colour: "#5f6f64" }] });
          }
        }
        first = false;
        k = end;
      }
      // A cross street: a gap of three samples, with a short street into the block.
      streetGaps.push({ i: k + 1 });
      i = k + 3;
    }
  }
  const PIT_STYLES: Record<Quarter, string[]> = { berlin: ["setts", "hoop"], paris: ["grate_round"], london: ["grate_square", "resin", "rail"] };
  const pits: { prop: number; style: string; size_m: number; angle: number }[] = [];
  // Trees along both kerbs every 25 m.
  for (let i = 0; i + 1 < samples.length; i += 5) {
    if (!samples[i].straight) continue;
    const { nx, nz } = inward(i);
    for (const side of [1, -1]) {
      const x = samples[i].x + side * nx * 7.5, z = samples[i].z + side * nz * 7.5;
      if (clear.some((c) => Math.hypot(x - c.x, z - c.z) < c.r)) continue;
      props.push({ kind: "broadleaf", x: round(x, 3), z: round(z, 3), rotation: round(2 * Math.PI * hash01(i, side + 40), 4), scale: Math.fround(0.9 + 0.3 * hash01(i, side + 41)), surveyed: false, variant: Math.floor(3 * hash01(i, side + 42)) });
      // Each street tree stands in a pit of its quarter's kind.
      const pitStyles = PIT_STYLES[quarterOf(samples[i].d)];
      pits.push({ prop: props.length - 1, style: pitStyles[Math.floor(pitStyles.length * hash01(i, side + 43))], size_m: 1.2, angle: round(Math.atan2(nz, nx), 4) });
    }
  }
  // Street lamps along both kerbs every 30 m, between the trees, in each quarter's own model.
  const LAMPS: Record<Quarter, (typeof LAMP_MODELS_ORDER)[number][]> = { berlin: ["schinkel", "speer"], paris: ["candelabre", "lyre"], london: ["mast", "whip_mast"] };
  const FURNITURE: Record<Quarter, (typeof FURNITURE_MODELS_ORDER)[number][]> = {
    berlin: ["berlin_bench", "bsr_bin", "litfassaeule", "berlin_bollard", "bvg_shelter", "berlin_post_box"],
    paris: ["davioud_bench", "paris_bin", "morris_column", "paris_bollard", "ratp_shelter", "wallace_fountain"],
    london: ["london_bench", "london_bin", "k6", "london_bollard", "london_bus_shelter", "pillar_box"],
  };
  const lampPlates: { lamp: number }[] = [];
  const freeOf = (x: number, z: number, r = 0) => !clear.some((c) => Math.hypot(x - c.x, z - c.z) < c.r + r);
  const pushProp = (kind: PropIn["kind"], x: number, z: number, rotation: number, scale: number, variant: number) =>
    props.push({ kind, x: round(x, 3), z: round(z, 3), rotation: round(rotation, 4), scale: Math.fround(scale), surveyed: false, variant });
  for (let i = 3; i + 1 < samples.length; i += 6) {
    if (!samples[i].straight) continue;
    const { nx, nz } = inward(i), q = quarterOf(samples[i].d), u = dirAt(i);
    for (const side of [1, -1]) {
      const x = samples[i].x + side * nx * 5.1, z = samples[i].z + side * nz * 5.1;
      if (!freeOf(x, z)) continue;
      // The lamp's arm reaches over the street.
      const model = LAMPS[q][Math.floor(2 * hash01(i, side + 60))];
      pushProp("lamp", x, z, Math.atan2(-side * nx, -side * nz), 1, LAMP_MODELS_ORDER.indexOf(model));
      // Berlin's lamps carry their numbered plates.
      if (q === "berlin" && i % 4 === 3) lampPlates.push({ lamp: props.length - 1 });
    }
    // Now and then furniture at the back of the footway, facing the street.
    if (i % 42 === 15) {
      for (const side of [1, -1]) {
        const pick = Math.floor(FURNITURE[q].length * hash01(i, side + 70));
        const x = samples[i].x + side * nx * 9.2 + u.ux * 2, z = samples[i].z + side * nz * 9.2 + u.uz * 2;
        if (freeOf(x, z)) pushProp("furniture", x, z, Math.atan2(-side * nx, -side * nz), 1, FURNITURE_MODELS_ORDER.indexOf(FURNITURE[q][pick]));
        const bx = samples[i].x + side * nx * 9.2 - u.ux * 1.5, bz = samples[i].z + side * nz * 9.2 - u.uz * 1.5;
        if (freeOf(bx, bz)) pushProp("furniture", bx, bz, Math.atan2(-side * nx, -side * nz), 1, FURNITURE_MODELS_ORDER.indexOf(FURNITURE[q][1]));
      }
    }
  }
  // Shrubs round the fountain's square and the clock tower, rocks on the canal banks.
  for (const [l, r, n] of [[fountain, 16, 14], [clock, 13, 10]] as const) {
    for (let k = 0; k < n; k++) {
      const a = (2 * Math.PI * k) / n;
      pushProp("shrub", l.x + r * Math.cos(a), l.z + r * Math.sin(a), a, 0.8 + 0.4 * hash01(k, 80 + n), 0);
    }
  }
  for (let k = 0; k < 8; k++) {
    const along = (k % 2 ? 1 : -1) * 13.5, across = (k < 4 ? -1 : 1) * (30 + 25 * (k % 4));
    const [x, z] = corner(along, across);
    pushProp("rock", x, z, 2 * Math.PI * hash01(k, 90), 0.7 + 0.6 * hash01(k, 91), 0);
  }
  // A garden wall and a fence round the great wheel's ground, one bay a prop.
  {
    const { x: cx, z: cz } = wheel;
    for (let k = -10; k <= 10; k++) {
      pushProp("wall", cx + 2 * k, cz - 26, 0, 2, 0);
      pushProp("fence", cx + 2 * k, cz + 26, Math.PI / 2, 1, 0);
    }
  }
  // Railings along the canal's quays on both sides of the bridge.
  const railings: { style: string; points: [number, number][] }[] = [];
  for (const along of [-12.6, 12.6]) for (const [a, b] of [[-150, -9], [9, 150]]) {
    railings.push({ style: "bars", points: [corner(along, a), corner(along, (a + b) / 2), corner(along, b)] as [number, number][] });
  }
  // A stream running into the canal from inside the loop, with a weir halfway.
  const streamPts = Array.from({ length: 13 }, (_, k) => corner(80 - 5.5 * k, 70) as [number, number]);
  const top = Math.max(...streamPts.map(([x, z]) => cityGround(x, z))) + 0.5;
  const streams = [{ points: streamPts, width_m: 3.5, bank_m: 1.2, level_m: streamPts.map((_, k) => round(top - 0.01 * k - (k > 6 ? 0.4 : 0), 3)) }];
  const weirs = [{ stream: 0, at: 6, drop_m: 0.4 }];
  // Rowing boats on the canal, two drifting round its length (under the bridge) and two moored at the quay; turtles on a rock.
  const boatLoop = [corner(-5, -140), corner(5, -140), corner(5, 140), corner(-5, 140)] as [number, number][];
  const park_life = {
    boats: [{ water: 0, line: boatLoop, phase_m: 0, speed_mps: 1.1 }, { water: 0, line: boatLoop, phase_m: 160, speed_mps: 0.8 }],
    moorings: [60, 66].map((a) => { const [x, z] = corner(-9.5, a); return { water: 0, x, z, heading_rad: round(Math.atan2(cn.nx, cn.nz), 4) }; }),
    basking: [(() => { const [x, z] = corner(8.5, -100); return { water: 0, x, z, turtles: 3 }; })()],
  };
  // A skyline tower of glass in the London quarter, seen from across the town.
  const sky = place(0.78, 150);
  const sq: [number, number][] = [[sky.x - 14, sky.z - 14], [sky.x + 14, sky.z - 14], [sky.x + 14, sky.z + 14], [sky.x - 14, sky.z + 14]].map(([x, z]) => [round(x, 3), round(z, 3)]);
  buildings.push({ id: id++, osm_id: "9100000000001", use_class: "office", use_source: "authored", footprint: sq, parts: [], height_m: 96, storeys: 26, surveyed_height: true, roof_shape: "flat", skyline_tower: true, vernacular: "london" });

  // A farm hamlet of the mountain style inside the loop: two farmhouses, an inn and a barn round a yard.
  {
    const yard = place(0.6, 70), u = dirAt(yard.i), n = inward(yard.i);
    const at = (along: number, across: number): [number, number] => [round(yard.x + u.ux * along + n.nx * across, 3), round(yard.z + u.uz * along + n.nz * across, 3)];
    const farms: [string, number, number, number, number, number][] = [["house", -16, -8, 12, 9, 7.5], ["house", 16, -8, 11, 9, 7], ["hospitality", -16, 12, 14, 10, 9], ["outbuilding", 16, 12, 13, 9, 8]];
    farms.forEach(([use, a, c, w, d, h], k) => {
      const fp = [at(a - w / 2, c - d / 2), at(a + w / 2, c - d / 2), at(a + w / 2, c + d / 2), at(a - w / 2, c + d / 2)];
      buildings.push({ id: id++, osm_id: String(5_200_000_000 + k * 104729), use_class: use, use_source: "authored", footprint: fp, parts: [], height_m: h, roof_shape: "gabled", vernacular: "vinschgau" });
    });
  }

  // The road: the loop in pieces of 600 m, the bridge deck, short cross streets.
  const ways: Record<string, unknown>[] = [];
  for (let from = 0, wid = 0; from < samples.length - 1; from += 120, wid++) {
    const polyline = samples.slice(from, Math.min(samples.length, from + 121)).map((s) => [round(s.x, 3), round(cityGround(s.x, s.z), 3), round(s.z, 3)]);
    // The London quarter's high street keeps a bus lane on its outer side.
    const bus = samples[from].d > (2 * length) / 3 ? { bus_lanes: "left" } : {};
    ways.push({ id: wid, piece: 0, kind: "ridden", class: "secondary", width_m: 9, surface: "asphalt", markings: true, structure: "road", polyline, height_m: polyline.map((p) => p[1]), attr_spans: [], ...bus, name: `${["Ring", "Kanalstraße", "Boulevard", "Quai", "High Street", "Parade", "Row", "Lane"][wid % 8]}` });
  }
  // A passage under a London terrace: a service way from the high street
  // through the middle of the first house of a block front 16 m or wider.
  {
    const house = buildings.find((b) => b.vernacular === "london" && b.corner === false && b.use_class !== "worship" && b.roof_shape !== "dome"
      && Math.hypot(b.footprint[1][0] - b.footprint[0][0], b.footprint[1][1] - b.footprint[0][1]) >= 16);
    if (house) {
      const [f0, f1, f2, f3] = house.footprint;
      const front = [(f0[0] + f1[0]) / 2, (f0[1] + f1[1]) / 2], back = [(f3[0] + f2[0]) / 2, (f3[1] + f2[1]) / 2];
      const l = Math.hypot(back[0] - front[0], back[1] - front[1]), ux = (back[0] - front[0]) / l, uz = (back[1] - front[1]) / l;
      const polyline = [-5, l + 8].map((t) => { const x = round(front[0] + ux * t, 3), z = round(front[1] + uz * t, 3); return [x, round(cityGround(x, z), 3), z]; });
      ways.push({ id: 400, piece: 0, kind: "lane", class: "service", width_m: 3.5, surface: "sett", markings: false, structure: "building_passage", polyline, height_m: polyline.map((p) => p[1]), attr_spans: [] });
    }
  }
  const deck = samples.slice(crossing.i - 6, crossing.i + 7).map((s) => [round(s.x, 3), round(cityGround(s.x, s.z), 3), round(s.z, 3)]);
  ways.push({ id: 100, piece: 0, kind: "bridge", class: "secondary", width_m: 9, surface: "asphalt", markings: true, structure: "bridge", polyline: deck, height_m: deck.map((p) => p[1]), attr_spans: [] });
  streetGaps.forEach((g, k) => {
    if (g.i >= samples.length - 1 || !samples[g.i].straight) return;
    const s = samples[g.i], { nx, nz } = inward(g.i);
    const polyline = [0, 1, 2, 3].map((t) => { const x = s.x + nx * (6 + 14 * t), z = s.z + nz * (6 + 14 * t); return [round(x, 3), round(cityGround(x, z), 3), round(z, 3)]; });
    ways.push({ id: 200 + k, piece: 0, kind: "lane", class: "residential", width_m: 6, surface: "asphalt", markings: false, structure: "road", polyline, height_m: polyline.map((p) => p[1]), attr_spans: [] });
  });
  // The fountain's square, and a zebra crossing over the loop at the mouth of every other cross street.
  const squares: { outline?: number[][]; zebras?: { from: number[]; to: number[]; width_m: number }[] }[] = [];
  {
    const i = fountain.i, { nx, nz } = inward(i), u = dirAt(i), c = samples[i];
    const at = (along: number, across: number) => [round(c.x + u.ux * along + nx * across, 3), round(c.z + u.uz * along + nz * across, 3)];
    squares.push({ outline: [at(-16, 18), at(16, 18), at(16, 50), at(-16, 50)] });
  }
  const zebras = streetGaps.filter((g, k) => k % 2 === 0 && g.i > 3 && g.i < samples.length - 4 && samples[g.i].straight).map((g) => {
    const j = g.i - 2, c = samples[j], { nx, nz } = inward(j);
    return { from: [round(c.x - nx * 4.5, 3), round(c.z - nz * 4.5, 3)], to: [round(c.x + nx * 4.5, 3), round(c.z + nz * 4.5, 3)], width_m: 3 };
  });
  squares.push({ zebras });
  // The canal bridge rests on the quays at both ends, and the forecourt beyond its far end is paved over it.
  const forecourt = (() => {
    const e = deck[deck.length - 1], q = deck[deck.length - 2], l = Math.hypot(e[0] - q[0], e[2] - q[2]) || 1;
    const ox = (e[0] - q[0]) / l, oz = (e[2] - q[2]) / l;
    const at = (out: number, across: number) => [round(e[0] + ox * out - oz * across, 3), round(e[2] + oz * out + ox * across, 3)];
    return [at(0, -7), at(8, -7), at(8, 7), at(0, 7)];
  })();
  const bridges = [{
    runs: [{ way: { id: 100, piece: 0 }, from_m: 0, to_m: 60 }], beneath: { water: { body: 0 } }, kind: "stone_arch", piers: [],
    material: "stone", ends: [{ bank: "quay", face: "square" }, { bank: "quay", face: "square" }], paved: [forecourt],
  }];
  // A railway viaduct outside the loop along the canal's quarter: brick arches,
  // a plain girder span over the canal and a cast-iron one over a back street.
  const viaductAt = (along: number) => corner(along, -48);
  const viaducts = [{
    lines: ["Stadtbahn"], vernacular: "berlin", deck_m: 8, width_m: 10,
    polyline: [-300, -150, 0, 150, 300].map(viaductAt),
    girder_spans: [
      { from_m: 287, to_m: 313, supports: [] },
      { from_m: 414, to_m: 426, columns: "cast_iron", supports: [{ kind: "kerb", arc_m: 416.5 }, { kind: "kerb", arc_m: 423.5 }] },
    ],
  }, {
    // An elevated line along the canal's bank that ends at the landmark bridge and crosses on its upper deck.
    lines: ["U1"], vernacular: "berlin", deck_m: 8, width_m: 7,
    polyline: [[36, 130], [36, 70], [36, 10.5]].map(([along, across]) => corner(along, across)),
  }];
  {
    const polyline = [-32, -46, -60, -75].map((across) => { const [x, z] = corner(120, across); return [x, round(cityGround(x, z), 3), z]; });
    // Its far end, behind the viaduct, is never seen from the road: a span marked unseen.
    ways.push({ id: 300, piece: 0, kind: "lane", class: "residential", width_m: 6, surface: "asphalt", markings: false, structure: "road", polyline, height_m: polyline.map((p) => p[1]), attr_spans: [{ from_m: 28, to_m: 43, attrs: { unseen: true } }] });
  }
  const water = [{ id: 0, name: "Town canal", level_m: canalLevel, polygon: [corner(-12, -160), corner(12, -160), corner(12, 160), corner(-12, 160)] }];
  const waterEdges = [{ body: 0, ring: 0, kind: "quay", from: 24, to: 344 }];

  const cover: CoverTileIn[] = [];
  for (let tz = -1; tz <= 0; tz++) for (let tx = -1; tx <= 0; tx++) {
    const classes = new Uint8Array(1600);
    for (let c = 0; c < 1600; c++) classes[c] = coverCode(c % 11 === 0 ? "lawn" : "paved");
    cover.push({ tile_x: tx, tile_z: tz, cell_m: 20, classes });
  }
  // Back gardens behind every third house of the outer terraces: two shrubs
  // and a bench facing the house, hidden from the road by the terrace.
  for (const b of buildings) {
    if (b.form !== "terraced" || b.corner !== false || Number(b.id) % 3 !== 1) continue;
    const [f0, f1, f2, f3] = b.footprint;
    const front = [(f0[0] + f1[0]) / 2, (f0[1] + f1[1]) / 2], rear = [(f2[0] + f3[0]) / 2, (f2[1] + f3[1]) / 2];
    if (Math.hypot(rear[0], rear[1]) < Math.hypot(front[0], front[1])) continue;
    const l = Math.hypot(rear[0] - front[0], rear[1] - front[1]), ox = (rear[0] - front[0]) / l, oz = (rear[1] - front[1]) / l;
    const q = (b.vernacular ?? "berlin") as Quarter;
    for (const along of [-3, 3]) pushProp("shrub", rear[0] + ox * 3 - oz * along, rear[1] + oz * 3 + ox * along, 2 * Math.PI * hash01(Number(b.id), 95 + along), 0.9, 0);
    pushProp("furniture", rear[0] + ox * 5, rear[1] + oz * 5, Math.atan2(-ox, -oz), 1, FURNITURE_MODELS_ORDER.indexOf(FURNITURE[q][0]));
  }
  // A garden shed behind the next house of those terraces, 2 m off its rear
  // wall: every other one drawn as a part of its own, the rest as a plain block.
  for (const b of [...buildings]) {
    if (b.form !== "terraced" || b.corner !== false || Number(b.id) % 3 !== 2) continue;
    const [f0, f1, f2, f3] = b.footprint;
    const front = [(f0[0] + f1[0]) / 2, (f0[1] + f1[1]) / 2], rear = [(f2[0] + f3[0]) / 2, (f2[1] + f3[1]) / 2];
    if (Math.hypot(rear[0], rear[1]) < Math.hypot(front[0], front[1])) continue;
    const l = Math.hypot(rear[0] - front[0], rear[1] - front[1]), ox = (rear[0] - front[0]) / l, oz = (rear[1] - front[1]) / l;
    const at = (out: number, along: number): [number, number] => [round(rear[0] + ox * out - oz * along, 3), round(rear[1] + oz * out + ox * along, 3)];
    const shed = [at(2, -2), at(2, 2), at(5, 2), at(5, -2)];
    const seq = id++;
    const common = { id: seq, osm_id: String(5_600_000_000 + seq * 7907), use_class: "outbuilding", use_source: "authored", footprint: shed, vernacular: b.vernacular };
    if (Number(b.id) % 2) buildings.push({ ...common, parts: [{ footprint: shed, height_m: 3, min_height_m: 0, roof_shape: "skillion", roof_height_m: 0.8, colour: "#8a7a62", roof_colour: "#9c4f2e" }] });
    else buildings.push({ ...common, parts: [], height_m: 3, surveyed_height: true, roof_shape: "flat" });
  }
  // A paved back path behind the outer terraces of the south side, in one
  // pavement chunk: slabs between edgings and grass aprons, 38–41.5 m out
  // from the road, past the houses' gardens and sheds. The road sees it only
  // through the gaps of the cross streets; the rest is hidden by the houses.
  const pavements: PavementIn[] = [];
  {
    const profile = [{ off: 37.4, up: 0, part: 3 }, { off: 37.8, up: 0.06, part: 2 }, { off: 38, up: 0.06, part: 0 }, { off: 41.5, up: 0.06, part: 0 }, { off: 41.7, up: 0.06, part: 2 }, { off: 42.1, up: 0, part: 3 }];
    const [chunkX, chunkZ] = [0, -2];
    const inChunk = (x: number, z: number) => Math.floor(x / 250) === chunkX && Math.floor(z / 250) === chunkZ;
    const vertices: PavementVertexIn[] = [], indices: number[] = [];
    let prevRow = -1, arc = 0;
    samples.forEach((s, i) => {
      const { nx, nz } = inward(i);
      const row = profile.map((q) => ({ x: round(s.x - nx * q.off, 3), z: round(s.z - nz * q.off, 3), q }));
      if (!s.straight || !row.every((r) => inChunk(r.x, r.z) && freeOf(r.x, r.z, 2))) { prevRow = -1; return; }
      const first = vertices.length;
      if (prevRow >= 0) arc += STEP_M;
      for (const r of row) vertices.push({ x: r.x, y: cityGround(r.x, r.z) + r.q.up, z: r.z, part: r.q.part, paving: 0, u: round(arc % 200, 3), v: round(r.q.off - profile[0].off, 3) });
      if (prevRow >= 0) for (let k = 0; k + 1 < row.length; k++) indices.push(prevRow + k, first + k, prevRow + k + 1, prevRow + k + 1, first + k, first + k + 1);
      prevRow = first;
    });
    const base = Math.floor(Math.min(...vertices.map((v) => v.y))) - 1;
    pavements.push({ chunk_x: chunkX, chunk_z: chunkZ, height_base_m: base, height_step_m: 0.005, paving_table: ["berlin-slabs"], vertices, indices });
  }
  // The walls the rider's camera never faces, how large the others' windows
  // come on screen, and the props, parts and pavement pieces the buildings hide from it.
  markUnseen({ props, buildings, pavements }, samples, cityGround, "berlin");
  return {
    header: {
      kind: "place", origin_lat: CITY_ORIGIN_LAT, origin_lon: CITY_ORIGIN_LON, look_default: "golden_hour", vernacular_default: "berlin",
      route: { legs: [{ source: "invented", from_arc_m: 0, to_arc_m: length }] },
      // The camera the unseen marks were judged from: the rider's own, over every height the district's style raises.
      rider_view: CITY_RIDER_VIEW,
      ways, water, water_edges: waterEdges, bridges, viaducts, landmarks, railings, squares, streams, weirs, prop_pits: pits, lamp_plates: lampPlates, park_life, attribution: authoredAttribution("town"), provenance: NO_PROVENANCE,
    },
    terrain, centreline, props, cover, ridden_path: ridden, buildings, pavements,
  };
}
