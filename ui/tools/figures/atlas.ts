/// <reference types="node" />
// The kit's design atlases, painted from fixed numbers: every jersey design
// of the look file as a print (colour with coverage in alpha) over the
// jersey chart of the body's second texture coordinates, and every frame
// design as a colour atlas and a finish atlas (red: where the height
// gradient shows, green: roughness, blue: metalness) over the bike's first
// texture coordinates. The designs' patterns are ours.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { encodeWebp } from "./webp";

const KIT_DATA = join(__dirname, "../../src/lib/kit/data");
const readJson = (name: string) => JSON.parse(readFileSync(join(KIT_DATA, name), "utf8"));

export const JERSEY_SIZES = [512, 1024, 2048] as const;
export const FRAME_SIZES = [512, 1024] as const;

// The jersey chart (metres of cloth per texture unit, as the material's stretch test takes it).
export const CHART_M = 1.023448;
export const TRUNK = { bottom: 0.86, u0: 0.05, u1: 0.95 };
// Front centre and back centre of the trunk along u (the chart's seam is at the left side).
const FRONT = TRUNK.u0 + 0.25 * (TRUNK.u1 - TRUNK.u0), BACK = TRUNK.u0 + 0.75 * (TRUNK.u1 - TRUNK.u0), RIGHT = TRUNK.u0 + 0.5 * (TRUNK.u1 - TRUNK.u0);
export const SLEEVE = { v0: 0.6, width: 0.32, l: 0.05, r: 0.55 };

type RGB = [number, number, number];
const hex = (s: string): RGB => [parseInt(s.slice(1, 3), 16), parseInt(s.slice(3, 5), 16), parseInt(s.slice(5, 7), 16)];
const luma = (c: RGB) => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
// The print colour: the trim, or a contrast where the trim is the jersey's own colour.
const printOf = (jersey: RGB, trim: RGB): RGB => (trim.every((v, k) => Math.abs(v - jersey[k]) < 8) ? (luma(jersey) > 140 ? [27, 27, 31] : [242, 242, 242]) : trim);

// Which pattern each jersey design paints: by its family, or by name for the named designs.
const NAMED: Record<string, string> = {
  "zembrane-red": "band", "zembrane-classic": "band", "alpine-blue": "chevron", "alpine-ridge": "chevron", "col-green": "hoops",
  "summit-dots": "dots", "mountain-king": "dots", "maglia-nera": "plain", "arc-en-ciel": "rainbow", everesting: "fade", nocturne: "fade",
  "sunset-fade": "fade", "alpha-tester": "panels", "retro-wool": "hoops", contour: "pinstripe", "night-neon": "pinstripe", shards: "sash",
};
export const familyOf = (design: string) => NAMED[design] ?? design.split("-")[0];

// Where a chart point lies on the body: trunk (with height, and angle share around from the left side) or a sleeve.
interface Place { part: "trunk" | "sleeve" | "none"; y: number; around: number; side: "l" | "r"; down: number }
function placeOf(u: number, v: number): Place {
  if (v < SLEEVE.v0 - 0.02) {
    return { part: u >= TRUNK.u0 && u <= TRUNK.u1 ? "trunk" : "none", y: TRUNK.bottom + v * CHART_M, around: (u - TRUNK.u0) / (TRUNK.u1 - TRUNK.u0), side: u < RIGHT ? "l" : "r", down: 0 };
  }
  const side = u < SLEEVE.r ? "l" : "r";
  const a = (u - (side === "l" ? SLEEVE.l : SLEEVE.r)) / SLEEVE.width;
  return { part: a >= 0 && a <= 1 ? "sleeve" : "none", y: 0, around: a, side, down: (v - SLEEVE.v0) * CHART_M };
}

const RAINBOW: RGB[] = [[215, 38, 61], [232, 116, 60], [246, 197, 68], [31, 122, 77], [31, 95, 191], [107, 63, 166]];

// Coverage (0..1) and colour of the print at a chart point.
function paint(family: string, p: Place, u: number, ink: RGB): [number, RGB] {
  if (p.part === "none") return [0, ink];
  const front = Math.abs(u - FRONT), back = Math.abs(u - BACK);
  const near = Math.min(front, back);
  const cuff = p.part === "sleeve" && p.down > 0.18 && p.down < 0.21;
  switch (family) {
    case "hoops": return [p.part === "trunk" ? (p.y > 0.96 && p.y < 1.36 && Math.floor((p.y - 0.96) / 0.05) % 2 === 0 ? 1 : 0) : (p.down > 0.1 && p.down < 0.13) || cuff ? 1 : 0, ink];
    case "band": return [p.part === "trunk" ? (p.y > 1.24 && p.y < 1.34 ? 1 : 0) : p.down > 0.12 && p.down < 0.21 ? 1 : 0, ink];
    case "chevron": {
      if (p.part === "sleeve") return [cuff ? 1 : 0, ink];
      const base = 1.1 + near * 1.3;
      return [p.y > base && p.y < base + 0.08 ? 1 : 0, ink];
    }
    case "halves": return [p.side === "l" ? 1 : 0, ink];
    case "panels": return [p.part === "sleeve" ? 1 : Math.min(Math.abs(u - TRUNK.u0), Math.abs(u - TRUNK.u1), Math.abs(u - RIGHT)) < 0.06 ? 1 : 0, ink];
    case "pinstripe": return [p.part === "trunk" && ((u * 1000) % 30) < 4 ? 1 : cuff ? 1 : 0, ink];
    case "sash": {
      if (p.part === "sleeve") return [0, ink];
      // Over the left shoulder and down to the right hip, front and back.
      const across = p.around < 0.5 ? p.around : 1 - p.around;
      const line = 0.04 + (1.43 - p.y) * 0.55;
      return [Math.abs(across - line) < 0.06 ? 1 : 0, ink];
    }
    case "fade": {
      if (p.part === "sleeve") return [0, ink];
      const t = Math.min(1, Math.max(0, (1.3 - p.y) / (1.3 - 0.92)));
      return [t * t * (3 - 2 * t), ink];
    }
    case "dots": {
      const x = p.part === "trunk" ? u * CHART_M : p.around * 0.3, y = p.part === "trunk" ? p.y : p.down;
      const row = Math.floor(y / 0.06), col = (x + (row % 2 ? 0.03 : 0)) / 0.06;
      const dx = (col - Math.round(col)) * 0.06, dy = y - (row + 0.5) * 0.06;
      return [Math.hypot(dx, dy) < 0.02 ? 1 : 0, ink];
    }
    case "rainbow": {
      if (p.part === "sleeve") return [0, ink];
      const k = Math.floor((p.y - 1.18) / 0.025);
      return k >= 0 && k < RAINBOW.length ? [1, RAINBOW[k]] : [0, ink];
    }
    default: // plain: a small chest mark on the front
      return [p.part === "trunk" && front < 0.05 && p.y > 1.28 && p.y < 1.31 ? 1 : 0, ink];
  }
}

export function jerseyAtlas(design: string, size: number, jersey: string, trim: string): Uint8Array {
  const ink = printOf(hex(jersey), hex(trim ?? jersey));
  const family = familyOf(design);
  const px = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const u = (x + 0.5) / size, v = (y + 0.5) / size;
    const [a, c] = paint(family, placeOf(u, v), u, ink);
    const i = 4 * (y * size + x);
    px[i] = c[0]; px[i + 1] = c[1]; px[i + 2] = c[2]; px[i + 3] = Math.round(a * 255);
  }
  return encodeWebp(size, size, px);
}

// The bike's first texture coordinates: each frame tube its own band (u along it, v around it),
// then cells for the other bike regions.
export const FRAME_BANDS = ["top", "down", "seat", "head", "chainstay", "seatstay", "fork", "crown"] as const;
export const BAND_COUNT = 10;
export const CELLS = { component: [0.125, 9.5], tyre: [0.375, 9.5], metal: [0.625, 9.5], tape: [0.875, 9.5] } as const;
export const bandUv = (band: number, along: number, around: number): [number, number] => [0.02 + 0.96 * along, (band + 0.1 + 0.8 * around) / BAND_COUNT];
export const cellUv = (cell: keyof typeof CELLS): [number, number] => [CELLS[cell][0], CELLS[cell][1] / BAND_COUNT];

interface FrameLook { colours: { frame: string; tape: string }; gradient?: unknown[] }
// What each frame design paints over its base colour: [band, from, to along] → colour; and its finish.
const FRAME_STYLE: Record<string, { accent: string; bands: [string, number, number][]; rough: number; metal: number; accentRough?: number }> = {
  "navy-black": { accent: "#111216", bands: [["down", 0, 0.35], ["fork", 0.6, 1], ["chainstay", 0, 1]], rough: 0.35, metal: 0 },
  "red-white": { accent: "#f2f2f2", bands: [["top", 0, 1], ["head", 0, 1], ["down", 0.3, 0.7]], rough: 0.3, metal: 0 },
  "white-black": { accent: "#111216", bands: [["down", 0, 1], ["fork", 0, 1]], rough: 0.3, metal: 0 },
  "racing-green": { accent: "#e8dcb8", bands: [["head", 0, 1], ["down", 0.35, 0.65], ["seat", 0.75, 0.85]], rough: 0.35, metal: 0 },
  "raw-silver": { accent: "#111216", bands: [["down", 0.3, 0.7]], rough: 0.32, metal: 0.85, accentRough: 0.5 },
  stealth: { accent: "#3a3b40", bands: [["down", 0.3, 0.7]], rough: 0.85, metal: 0, accentRough: 0.25 },
  gilded: { accent: "#11131a", bands: [["top", 0.1, 0.13], ["top", 0.87, 0.9], ["down", 0.1, 0.13], ["down", 0.87, 0.9]], rough: 0.3, metal: 0.7 },
  zembrane: { accent: "#141416", bands: [["down", 0.25, 0.75], ["top", 0.4, 0.6], ["seat", 0.6, 0.8]], rough: 0.3, metal: 0 },
  tonal: { accent: "#8c6a3a", bands: [["down", 0.35, 0.65], ["top", 0.45, 0.55]], rough: 0.6, metal: 0.2, accentRough: 0.3 },
  fade: { accent: "#f2f2f2", bands: [["down", 0.4, 0.6]], rough: 0.3, metal: 0 },
  "check-gradient": { accent: "#ff0000", bands: [], rough: 0.5, metal: 0 },
  "check-reading": { accent: "#808080", bands: [], rough: 0.5, metal: 0.5 },
};
const FIXED: Record<keyof typeof CELLS, { colour: string; rough: number; metal: number }> = {
  component: { colour: "#2b2b2e", rough: 0.5, metal: 0.1 }, tyre: { colour: "#141414", rough: 0.9, metal: 0 },
  metal: { colour: "#a7a9ac", rough: 0.3, metal: 0.9 }, tape: { colour: "", rough: 0.85, metal: 0 },
};

export function frameAtlases(design: string, look: FrameLook, size: number): { colour: Uint8Array; finish: Uint8Array } {
  const style = FRAME_STYLE[design] ?? { accent: look.colours.frame, bands: [], rough: 0.4, metal: 0 };
  const base = hex(look.colours.frame), accent = hex(style.accent), tape = hex(look.colours.tape);
  const gradient = look.gradient ? 255 : 0;
  const colour = new Uint8Array(size * size * 4), finish = new Uint8Array(size * size * 4);
  const byte = (x: number) => Math.round(Math.min(1, Math.max(0, x)) * 255);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const u = (x + 0.5) / size, v = (y + 0.5) / size;
    const row = Math.floor(v * BAND_COUNT);
    let c: RGB = base, r = gradient, rough = style.rough, metal = style.metal;
    if (row < FRAME_BANDS.length) {
      const along = (u - 0.02) / 0.96;
      const band = FRAME_BANDS[row];
      if (style.bands.some(([b, a0, a1]) => b === band && along >= a0 && along <= a1)) { c = accent; r = 0; rough = style.accentRough ?? rough; }
    } else if (row === BAND_COUNT - 1) {
      const cell = (["component", "tyre", "metal", "tape"] as const)[Math.min(3, Math.floor(u * 4))];
      const f = FIXED[cell];
      c = cell === "tape" ? tape : hex(f.colour); r = 0; rough = f.rough; metal = f.metal;
    }
    const i = 4 * (y * size + x);
    colour.set([c[0], c[1], c[2], 255], i);
    finish.set([r, byte(rough), byte(metal), 255], i);
  }
  return { colour: encodeWebp(size, size, colour), finish: encodeWebp(size, size, finish) };
}

// Every atlas file under its path below the kit folder.
export function atlasFiles(): Record<string, Uint8Array> {
  const out: Record<string, Uint8Array> = {};
  const looks = readJson("looks.json").looks as Record<string, { colours?: { jersey?: string }; design?: string; trim?: string }>;
  const seen = new Set<string>();
  for (const [id, look] of Object.entries(looks)) {
    if (!id.startsWith("jersey-") || !look.design || seen.has(look.design)) continue;
    seen.add(look.design);
    const jersey = look.colours?.jersey ?? "#c8102e";
    for (const size of JERSEY_SIZES) out[`designs/${look.design}-${size}.webp`] = jerseyAtlas(look.design, size, jersey, look.trim ?? jersey);
  }
  const frames = readJson("frame-designs.json") as Record<string, FrameLook>;
  for (const [design, look] of Object.entries(frames)) for (const size of FRAME_SIZES) {
    const { colour, finish } = frameAtlases(design, look, size);
    out[`frames/${design}-${size}.webp`] = colour;
    out[`frames/${design}-finish-${size}.webp`] = finish;
  }
  return out;
}
