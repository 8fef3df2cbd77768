/// <reference types="node" />
// The demo world shipped with the program: a small authored place with a
// 4 km climbing loop crossing a stream on a girder bridge beside a quay,
// written through the world-file writer, with its GPX
// tracks and ride profiles made from the same centreline through the same
// projection, and the catalogue manifest with each file's SHA-256.
// Everything is a function of fixed numbers: the output is the same bytes on
// every run.

import { createHash } from "node:crypto";
import { ARENA_ORIGIN_LAT, ARENA_ORIGIN_LON, arenaWorldInput } from "./arena";
import { authoredAttribution, CITY_ORIGIN_LAT, CITY_ORIGIN_LON, cityWorldInput, hash01, NO_PROVENANCE, routeLines, terrainRing } from "./city";
import { coverCode, writeWorldFile, type BuildingIn, type CoverTileIn, type DistantTreesIn, type JunctionPolygonIn, type PavementIn, type PavementVertexIn, type PropIn, type TerrainTileIn, type WorldIn } from "../../src/lib/world/write";

export const ORIGIN_LAT = 46.2;
export const ORIGIN_LON = 6.9;
// Metres per degree on the sphere the ride engine measures with.
const M_PER_DEG = (6371000 * Math.PI) / 180;
const STEP_M = 5;

// Local frame: x east, z south (so north is -z), y up.
export function toLatLon(x: number, z: number, originLat = ORIGIN_LAT, originLon = ORIGIN_LON): [number, number] {
  const lat = originLat + -z / M_PER_DEG;
  const lon = originLon + x / (M_PER_DEG * Math.cos((originLat * Math.PI) / 180));
  return [lat, lon];
}

// The ground: two broad hills and a gentle valley.
export function ground(x: number, z: number): number {
  return 420 + 28 * Math.exp(-((x - 300) ** 2 + (z + 250) ** 2) / 2.2e5) + 14 * Math.exp(-((x + 350) ** 2 + (z - 200) ** 2) / 1.5e5) - 0.004 * z;
}

interface Sample { d: number; x: number; z: number }

// The loop: a wavy closed curve, resampled every 5 m along its length, the
// last sample back on the first.
function centrelineSamples(): Sample[] {
  const dense: [number, number][] = [];
  const n = 20000;
  for (let i = 0; i <= n; i++) {
    const t = (2 * Math.PI * i) / n;
    const r = 560 + 60 * Math.sin(3 * t) + 25 * Math.cos(5 * t);
    dense.push([r * Math.cos(t) * 1.15, r * Math.sin(t)]);
  }
  dense[n] = dense[0];
  const cumulative = [0];
  for (let i = 1; i <= n; i++) cumulative.push(cumulative[i - 1] + Math.hypot(dense[i][0] - dense[i - 1][0], dense[i][1] - dense[i - 1][1]));
  const total = cumulative[n];
  const out: Sample[] = [];
  let j = 1;
  const at = (d: number): Sample => {
    while (j < n && cumulative[j] < d) j++;
    const f = (d - cumulative[j - 1]) / (cumulative[j] - cumulative[j - 1]);
    return { d, x: dense[j - 1][0] + f * (dense[j][0] - dense[j - 1][0]), z: dense[j - 1][1] + f * (dense[j][1] - dense[j - 1][1]) };
  };
  for (let k = 0; k * STEP_M < total - 1e-9; k++) out.push(at(k * STEP_M));
  out.push({ d: total, x: dense[0][0], z: dense[0][1] });
  return out;
}

const round = (v: number, digits: number) => Number(v.toFixed(digits));

function gpxOf(name: string, points: { lat: number; lon: number; ele: number }[]): string {
  const lines = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<gpx version="1.1" creator="Zembrane demo world" xmlns="http://www.topografix.com/GPX/1/1">',
    `  <trk><name>${name}</name><trkseg>`,
    ...points.map((p) => `    <trkpt lat="${p.lat.toFixed(8)}" lon="${p.lon.toFixed(8)}"><ele>${p.ele.toFixed(2)}</ele></trkpt>`),
    "  </trkseg></trk>",
    "</gpx>",
    "",
  ];
  return lines.join("\n");
}

export interface DemoFiles { [name: string]: Uint8Array }

// The world file's content before it is written.
export function demoWorldInput(): WorldIn {
  const samples = centrelineSamples();
  const length = samples[samples.length - 1].d;
  const { centreline, ridden } = routeLines(samples, ground, 2.5);

  // Terrain rings around the loop: near 320 m tiles, mid 640 m, far 1280 m.
  const terrain = [...terrainRing(ground, "near", 32, 10, -3, 2), ...terrainRing(ground, "mid", 16, 40, -2, 1), ...terrainRing(ground, "far", 8, 160, -1, 0)];

  const cover: CoverTileIn[] = [];
  for (let tz = -1; tz <= 0; tz++) {
    for (let tx = -1; tx <= 0; tx++) {
      const classes = new Uint8Array(1600);
      for (let i = 0; i < 1600; i++) {
        const x = tx * 800 + (i % 40) * 20, z = tz * 800 + Math.floor(i / 40) * 20;
        const r = Math.hypot(x / 1.15, z);
        classes[i] = r < 380 ? coverCode(i % 7 === 0 ? "water" : "lawn") : r > 720 ? coverCode("forest") : coverCode(hash01(i, tx * 3 + tz) < 0.3 ? "farmland" : "grass");
      }
      cover.push({ tile_x: tx, tile_z: tz, cell_m: 20, classes });
    }
  }

  const props: PropIn[] = [];
  const buildings: BuildingIn[] = [];
  for (let i = 0; i + 1 < samples.length; i += 8) {
    const a = samples[i], b = samples[i + 1];
    const nx = -(b.z - a.z) / STEP_M, nz = (b.x - a.x) / STEP_M;
    const side = hash01(i, 1) < 0.5 ? 1 : -1;
    const off = 9 + 6 * hash01(i, 2);
    props.push({ kind: hash01(i, 3) < 0.5 ? "broadleaf" : "conifer", x: a.x + side * nx * off, z: a.z + side * nz * off, rotation: 2 * Math.PI * hash01(i, 4), scale: Math.fround(0.8 + 0.5 * hash01(i, 5)), surveyed: false, variant: Math.floor(3 * hash01(i, 6)) });
    if (i % 48 === 0) {
      const cx = a.x - side * nx * 22, cz = a.z - side * nz * 22, h = 4 + 2 * hash01(i, 7);
      const footprint: [number, number][] = [[cx - h, cz - h], [cx + h, cz - h], [cx + h, cz + h], [cx - h, cz + h]];
      buildings.push({ id: buildings.length, use_class: "house", use_source: "authored", footprint, parts: [{ footprint, height_m: 6 + 4 * hash01(i, 8), colour: "#c8b89a" }] });
    }
  }

  // A far tower on the skyline, beyond the forest, which no chunk draws.
  const tower: [number, number][] = [[1080, 980], [1104, 980], [1104, 1004], [1080, 1004]];
  buildings.push({ id: buildings.length, use_class: "office", use_source: "authored", skyline_tower: "far", footprint: tower, parts: [{ footprint: tower, height_m: 72, colour: "#b8bcc4" }] });

  const ways = [0, 1, 2].map((id) => {
    const from = id * 200;
    const polyline = samples.slice(from, from + 120).map((s) => [round(s.x, 3), round(ground(s.x, s.z), 3), round(s.z, 3)]);
    return { id, piece: 0, kind: id === 0 ? "ridden" : "lane", class: "residential", width_m: 6, surface: "asphalt", markings: true, structure: "road", polyline, height_m: polyline.map((p) => p[1]), attr_spans: [] };
  });

  // A stream crossing the loop at 2 km: a water body across the road with a
  // quay along its near bank, and a girder bridge carrying the road over it.
  const crossing = 400;
  const c0 = samples[crossing], c1 = samples[crossing + 1];
  const ux = (c1.x - c0.x) / STEP_M, uz = (c1.z - c0.z) / STEP_M;
  const sx = -uz, sz = ux;
  const level = round(ground(c0.x, c0.z) - 3.5, 2);
  const corner = (along: number, across: number) => [round(c0.x + ux * along + sx * across, 3), round(c0.z + uz * along + sz * across, 3)];
  const water = [{ id: 0, name: "Mill stream", level_m: level, polygon: [corner(-12, -70), corner(12, -70), corner(12, 70), corner(-12, 70)] }];
  const waterEdges = [{ body: 0, ring: 0, kind: "quay", from: 24, to: 164 }, { body: 0, ring: 0, kind: "natural", from: 164, to: 328 }];
  const deck = samples.slice(crossing - 4, crossing + 5).map((s) => [round(s.x, 3), round(ground(s.x, s.z), 3), round(s.z, 3)]);
  ways.push({ id: 3, piece: 0, kind: "bridge", class: "tertiary", width_m: 6, surface: "asphalt", markings: true, structure: "bridge", polyline: deck, height_m: deck.map((p) => p[1]), attr_spans: [] });
  // Its pier stands along the stream, square under the deck.
  const bridges = [{ runs: [{ way: { id: 3, piece: 0 }, from_m: 0, to_m: 40 }], beneath: { water: { body: 0 } }, kind: "steel_girder", piers: [{ arc_m: 20, bearing_deg: round((Math.atan2(sx, -sz) * 180) / Math.PI, 3) }] }];

  // At 2.1 km a service road leaves the lane (node 10,420) with its junction
  // filled, and a paved footway with kerbstones and an apron runs along the
  // far side of the lane.
  const meet = 420;
  const lane = ways[2] as (typeof ways)[number] & { nodes?: number[] };
  lane.nodes = lane.polyline.map((_, i) => 10000 + 400 + i);
  const m0 = samples[meet], m1 = samples[meet + 1];
  const mx = (m1.x - m0.x) / STEP_M, mz = (m1.z - m0.z) / STEP_M;
  const px = -mz, pz = mx;
  const at = (along: number, across: number): [number, number] => [round(m0.x + mx * along + px * across, 3), round(m0.z + mz * along + pz * across, 3)];
  const side = Array.from({ length: 9 }, (_, k) => at(0, 3 + 5 * k));
  const sideWay = { id: 4, piece: 0, kind: "lane", class: "service", width_m: 4, surface: "asphalt", markings: false, structure: "road",
    polyline: side.map(([x, z]) => [x, round(ground(x, z), 3), z]), height_m: side.map(([x, z]) => round(ground(x, z), 3)), attr_spans: [],
    nodes: side.map((_, k) => (k === 0 ? 10000 + meet : 20000 + k)) };
  (ways as unknown[]).push(sideWay);
  const hull = [at(-5, 0), at(-4, 5), at(4, 5), at(5, 0), at(4, -3.2), at(-4, -3.2)];
  const apex = at(0, 0.8);
  const junctionPolygons: JunctionPolygonIn[] = [{
    node: 10000 + meet, layer: 0,
    positions: [apex, ...hull].flatMap(([x, z]) => [x, Math.fround(ground(x, z) + 0.06), z]),
    indices: hull.flatMap((_, k) => [0, 1 + ((k + 1) % hull.length), 1 + k]),
  }];
  const pavements: PavementIn[] = [footway(samples.slice(meet - 12, meet + 14), -1)];

  // The forest beyond the hills, for the far tiles: a tree every 24 m or so
  // where the cover turns to forest, one in four kept when thinned.
  const distantTrees: DistantTreesIn[] = terrain.filter((t) => t.kind === "far").map((t) => {
    const span = t.cells * t.spacing_m, trees: DistantTreesIn["trees"] = [];
    for (let i = 0; i < span / 24; i++) for (let j = 0; j < span / 24; j++) {
      const id = (t.tile_x + 8) * 100000 + (t.tile_z + 8) * 1000 + i * 60 + j;
      const x = t.tile_x * span + (i + 0.2 + 0.6 * hash01(id, 11)) * 24, z = t.tile_z * span + (j + 0.2 + 0.6 * hash01(id, 12)) * 24;
      if (Math.hypot(x / 1.15, z) < 760) continue;
      const broadleaf = hash01(id, 13) < 0.4;
      trees.push({ x_m: x, z_m: z, scale: 1.1 + 0.7 * hash01(id, 14), yaw_rad: 2 * Math.PI * hash01(id, 15), broadleaf, variant: Math.floor((broadleaf ? 8 : 4) * hash01(id, 16)), rank: Math.floor(256 * hash01(id, 17)) });
    }
    return { kind: "far", tile_x: t.tile_x, tile_z: t.tile_z, span_m: span, trees };
  });

  return {
    header: {
      kind: "place", origin_lat: ORIGIN_LAT, origin_lon: ORIGIN_LON, look_default: "midday", vernacular_default: "alpine",
      route: { legs: [{ source: "invented", from_arc_m: 0, to_arc_m: length }] },
      ways, water, water_edges: waterEdges, bridges, attribution: authoredAttribution("place"), provenance: NO_PROVENANCE,
    },
    terrain, centreline, props, cover, ridden_path: ridden, buildings, junction_polygons: junctionPolygons, pavements, distant_trees: distantTrees,
  };
}

// A footway along the road on one side: a kerbstone 0.3 m wide standing
// 0.12 m proud, a 2 m paved top, and an apron back down to the ground.
// Only the rows inside the square of the first sample are laid.
function footway(along: { x: number; z: number }[], sideSign: number): PavementIn {
  const chunkX = Math.floor(along[0].x / 250), chunkZ = Math.floor(along[0].z / 250);
  const inSquare = (x: number, z: number) => x >= chunkX * 250 && x < chunkX * 250 + 250 && z >= chunkZ * 250 && z < chunkZ * 250 + 250;
  const profile: { off: number; up: number; part: number }[] = [
    { off: 3.0, up: 0, part: 4 }, { off: 3.0, up: 0.12, part: 4 }, { off: 3.3, up: 0.12, part: 4 },
    { off: 3.3, up: 0.12, part: 0 }, { off: 5.3, up: 0.12, part: 0 }, { off: 5.3, up: 0.12, part: 3 }, { off: 5.9, up: 0, part: 3 },
  ];
  // Faces between profile points: kerb face, kerb top, paved top, apron.
  const faces = [[0, 1], [1, 2], [3, 4], [5, 6]];
  const vertices: PavementVertexIn[] = [], indices: number[] = [];
  let arc = 0, prevRow = -1;
  for (let i = 0; i < along.length; i++) {
    const a = along[Math.max(0, i - 1)], b = along[Math.min(along.length - 1, i + 1)];
    const l = Math.hypot(b.x - a.x, b.z - a.z) || 1;
    const nx = (-(b.z - a.z) / l) * sideSign, nz = ((b.x - a.x) / l) * sideSign;
    if (i > 0) arc += Math.hypot(along[i].x - along[i - 1].x, along[i].z - along[i - 1].z);
    const row = profile.map((q) => ({ x: along[i].x + nx * q.off, z: along[i].z + nz * q.off, q }));
    if (!row.every((r) => inSquare(r.x, r.z))) { prevRow = -1; continue; }
    const first = vertices.length;
    for (const r of row) vertices.push({ x: r.x, y: ground(r.x, r.z) + r.q.up, z: r.z, part: r.q.part, paving: 0, u: arc % 200, v: r.q.off });
    if (prevRow >= 0) for (const [p, q] of faces) indices.push(prevRow + p, first + p, prevRow + q, prevRow + q, first + p, first + q);
    prevRow = first;
  }
  const base = Math.floor(Math.min(...vertices.map((v) => v.y))) - 1;
  return { chunk_x: chunkX, chunk_z: chunkZ, height_base_m: base, height_step_m: 0.005, paving_table: ["london-flags"], vertices, indices };
}

const gainOf = (line: { y: number }[]) => line.reduce((g, p, i) => (i ? g + Math.max(0, p.y - line[i - 1].y) : 0), 0);

export function demoWorld(): DemoFiles {
  const input = demoWorldInput();
  const qmw = writeWorldFile(input);
  const centreline = input.centreline;
  const length = centreline[centreline.length - 1].distance_m;

  const files: DemoFiles = { "demo.qmw": qmw };
  const text = (s: string) => new TextEncoder().encode(s);
  const sha = (b: Uint8Array) => createHash("sha256").update(b).digest("hex");
  const gain = gainOf(centreline);
  const city = cityWorldInput();
  const cityQmw = writeWorldFile(city);
  const cityLine = city.centreline;
  const cityLength = cityLine[cityLine.length - 1].distance_m;
  files["city.qmw"] = cityQmw;
  const arena = arenaWorldInput();
  const arenaQmw = writeWorldFile(arena);
  const arenaLine = arena.centreline;
  files["arena.qmw"] = arenaQmw;
  const routes = [
    { id: "demo-loop", name: "Lakeside Hills Loop", points: centreline, file: "demo.qmw", qmw, length, gain, width: 6, origin: [ORIGIN_LAT, ORIGIN_LON], description: "A loop through authored hills above a lake" },
    { id: "demo-loop-reverse", name: "Lakeside Hills Loop Reverse", points: [...centreline].reverse().map((p) => ({ ...p, distance_m: length - p.distance_m })), file: "demo.qmw", qmw, length, gain, width: 6, origin: [ORIGIN_LAT, ORIGIN_LON], description: "A loop through authored hills above a lake", reversed: true },
    { id: "city-district", name: "Three Quarters Town Loop", points: cityLine, file: "city.qmw", qmw: cityQmw, length: cityLength, gain: gainOf(cityLine), width: 9, origin: [CITY_ORIGIN_LAT, CITY_ORIGIN_LON], description: "A loop round an authored town of three city quarters and a mountain hamlet, its canal and its landmarks" },
    { id: "neon-arena", name: "Neon Arena Oval", points: arenaLine, file: "arena.qmw", qmw: arenaQmw, length: arenaLine[arenaLine.length - 1].distance_m, gain: gainOf(arenaLine), width: 10, origin: [ARENA_ORIGIN_LAT, ARENA_ORIGIN_LON], description: "Laps of an oval track through an invented neon city at night" },
  ];
  const worlds = routes.map((r) => {
    const geo = r.points.map((p) => {
      const [lat, lon] = toLatLon(p.x, p.z, r.origin[0], r.origin[1]);
      return { lat, lon, ele: p.y, d: p.distance_m };
    });
    const gpx = text(gpxOf(r.name, geo));
    const profile = text(JSON.stringify({
      points: geo.map((g) => ({ distance_m: round(g.d, 3), elevation_m: round(g.ele, 2), lat: round(g.lat, 8), lon: round(g.lon, 8), width_m: r.width })),
      loops: true,
    }) + "\n");
    files[`${r.id}.gpx`] = gpx;
    files[`${r.id}.ride.json`] = profile;
    return {
      route_id: r.id, name: r.name, ride: `${r.id}.ride.json`, gpx: `${r.id}.gpx`, distance_m: round(r.length, 1),
      elevation_gain_m: round(r.gain, 1), ride_sha256: sha(profile), description: r.description,
      released: true, scenery: "world", file: r.file, sha256: sha(r.qmw), bake_version: 1,
      // The reverse loop rides the forward loop's world the other way.
      ...("reversed" in r && r.reversed ? { reversed: true } : {}),
    };
  });
  const manifest = {
    download_url: "https://worlds.zembrane.invalid/catalogue",
    groups: [
      { pacer: "orzo", roads: ["demo-loop", "demo-loop-reverse"] },
      { pacer: "penne", roads: ["demo-loop-reverse", "demo-loop"] },
      { pacer: "rigatoni", roads: ["demo-loop", "city-district"] },
    ],
    schedule: { days_per_turn: 1, from: "2026-01-01" },
    worlds,
  };
  files["manifest.json"] = text(JSON.stringify(manifest, null, 2) + "\n");
  files["ATTRIBUTION.txt"] = text(
    "Lakeside Hills, Three Quarters Town and the Neon Arena, the demo worlds of Zembrane, were authored for the program\n" +
      "by its generator (ui/tools/demo-world). They hold no map data and show no real place.\n",
  );
  return files;
}
