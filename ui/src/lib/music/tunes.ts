// The tunes as note data: each tune's seven stems built from four kinds of
// note source over its chord table and bass roots (step patterns with a pitch
// rule, chord hits on a pattern, sustained chords, and a lead phrase repeated
// every 4 bars), and the ambient tune of the first launch.
//
// "Summit" is written out note for note. The other tunes' arp orders, step
// patterns, pitch rules and lead phrases are this program's own, composed for
// each tune's style, tempo and voices: a style's groove below, and each tune's
// lead as steps, chord degrees and lengths.
import { CATALOGUE, ONBOARDING, type TuneEntry } from "./catalogue";
import { default_song, type Section } from "./song";

export type Enters = 0 | 1 | 2 | 3 | "ride";
export interface Note {
  at: number;
  midi: number;
  len: number;
  vel?: number;
}
export interface Stem {
  name: string;
  enters: Enters;
  voice: string;
  gain: number;
  filter?: "pad" | "arp";
  pumped?: boolean;
  delay?: number;
  notes: Note[];
}
export interface Tune {
  name: string;
  style: string;
  bpm: number;
  bars: number;
  riser_bars?: number;
  stems: Stem[];
  song: Section[];
}

export const STEPS_PER_BAR = 16;
const LOOP_BARS = 8;
const SOFT = 0.55;

// ---- the note sources

// A step pattern: "x" a note at full velocity, "o" at the soft velocity,
// anything else a rest; with several patterns, bar b uses pattern b mod count.
export function on_pattern(
  patterns: readonly string[],
  bars: number,
  pitch: (bar: number, step: number, vel: number) => number | number[] | null,
  len: number | ((bar: number, step: number) => number),
  soft = SOFT,
): Note[] {
  const notes: Note[] = [];
  for (let bar = 0; bar < bars; bar++) {
    const p = patterns[bar % patterns.length];
    for (let step = 0; step < STEPS_PER_BAR; step++) {
      const c = p[step];
      if (c !== "x" && c !== "o") continue;
      const vel = c === "x" ? 1 : soft;
      const m = pitch(bar, step, vel);
      if (m === null) continue;
      const l = typeof len === "number" ? len : len(bar, step);
      for (const midi of Array.isArray(m) ? m : [m]) notes.push({ at: bar * STEPS_PER_BAR + step, midi, len: l, ...(vel !== 1 ? { vel } : {}) });
    }
  }
  return notes;
}
export const chord_of = (chords: readonly number[][], bar: number) => chords[bar % chords.length];
// Chord tone k, or, where the chord has no tone k, its first tone raised by 12.
export const arp_tone = (chord: readonly number[], k: number) => (k < chord.length ? chord[k] : chord[0] + 12);
// A chord degree, wrapping into the octaves above and below.
export const degree = (chord: readonly number[], d: number) => {
  const n = chord.length;
  return chord[((d % n) + n) % n] + 12 * Math.floor(d / n);
};
export const chord_hits = (chords: readonly number[][], pattern: string, bars: number, len: number, raise = 0) =>
  on_pattern([pattern], bars, (bar) => chord_of(chords, bar).map((m) => m + raise), len);
export function sustained(chords: readonly number[][], bars: number, raise = 0): Note[] {
  const notes: Note[] = [];
  for (let bar = 0; bar < bars; bar++) for (const m of chord_of(chords, bar)) notes.push({ at: bar * STEPS_PER_BAR, midi: m + raise, len: STEPS_PER_BAR });
  return notes;
}
export function phrase(triples: readonly (readonly [number, number, number])[], bars: number, every_bars = 4): Note[] {
  const span = every_bars * STEPS_PER_BAR;
  const notes: Note[] = [];
  for (let start = 0; start < bars * STEPS_PER_BAR; start += span) {
    for (const [at, midi, len] of triples) if (start + at < bars * STEPS_PER_BAR) notes.push({ at: start + at, midi, len });
  }
  return notes;
}

// ---- the grooves of the styles

interface Groove {
  // Pad: chord hits on a pattern (with their length), or the bar's chord held.
  pad: { hits: string; len: number } | { held: true; raise?: number };
  arp: { order: number[]; pattern: string; len: number; raise: number };
  bass: { pattern: string; len: number; up: number[] };
  hats: { pattern: string; open: number[] };
  claps: { piece: number; patterns: string[] };
  kick: string[];
}
const FOUR = ["x...x...x...x..."];
const BACKBEAT = ["....x.......x..."];
const ORDER_UP = [0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 2, 1, 3];
const GROOVES: Record<string, Groove> = {
  house: {
    pad: { held: true },
    arp: { order: [0, 2, 1, 2, 0, 2, 1, 3, 0, 2, 1, 2, 0, 3, 1, 2], pattern: "x.xx.xx.x.xx.xx.", len: 1, raise: 12 },
    bass: { pattern: "..x...x...x...x.", len: 2, up: [] },
    hats: { pattern: ".ox..ox..ox..ox.", open: [2, 6, 10, 14] },
    claps: { piece: 39, patterns: [...BACKBEAT, ...BACKBEAT, ...BACKBEAT, "....x.......x.o."] },
    kick: FOUR,
  },
  techno: {
    pad: { held: true },
    arp: { order: [0, 0, 1, 0, 2, 0, 1, 0, 0, 0, 1, 0, 2, 0, 3, 0], pattern: "x..x..x..x..x.x.", len: 1, raise: 12 },
    bass: { pattern: "..xx..xx..xx..xx", len: 1, up: [3, 11] },
    hats: { pattern: "oxoxoxoxoxoxoxox", open: [2, 6, 10, 14] },
    claps: { piece: 37, patterns: ["....x.......x...", "....x.....o.x..."] },
    kick: FOUR,
  },
  trance: {
    pad: { hits: "x.xxx.xxx.xxx.xx", len: 1 },
    arp: { order: ORDER_UP, pattern: "xxxxxxxxxxxxxxxx", len: 1, raise: 12 },
    bass: { pattern: "..x...x...x...x.", len: 2, up: [14] },
    hats: { pattern: ".ox..ox..ox..ox.", open: [2, 6, 10, 14] },
    claps: { piece: 39, patterns: ["....x.......x...", "....x.......x...", "....x.......x...", "....x...o.o.xxxx"] },
    kick: FOUR,
  },
  disco: {
    pad: { hits: "..x..x....x..x..", len: 2 },
    arp: { order: [0, 1, 2, 1, 0, 1, 2, 3, 0, 1, 2, 1, 3, 2, 1, 0], pattern: "x.x.x.x.x.x.x.x.", len: 1, raise: 12 },
    bass: { pattern: "x.x.x.x.x.x.x.x.", len: 1, up: [2, 6, 10, 14] },
    hats: { pattern: "oxoxoxoxoxoxoxox", open: [2, 6, 10, 14] },
    claps: { piece: 39, patterns: BACKBEAT },
    kick: FOUR,
  },
  garage: {
    pad: { hits: "x.....x...x.....", len: 3 },
    arp: { order: [0, 2, 1, 3, 0, 2, 1, 3, 0, 2, 1, 3, 2, 1, 0, 1], pattern: "x..x..x...x..x..", len: 2, raise: 12 },
    bass: { pattern: "x..x..x...x.x...", len: 2, up: [12] },
    hats: { pattern: ".x.x.xx..x.x.xx.", open: [6, 14] },
    claps: { piece: 39, patterns: BACKBEAT },
    kick: ["x.........x.....", "x......x..x....."],
  },
  breakbeat: {
    pad: { held: true },
    arp: { order: [0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2], pattern: "x.xx.x.xx.xx.x.x", len: 1, raise: 12 },
    bass: { pattern: "x.....x...x.....", len: 4, up: [] },
    hats: { pattern: "x.xox.xox.xox.xo", open: [] },
    claps: { piece: 38, patterns: ["....x.......x...", "....x..o....x..o"] },
    kick: ["x.........x.....", "x.x.......x....."],
  },
  downtempo: {
    pad: { held: true },
    arp: { order: [0, 1, 2, 3, 2, 1, 0, 2, 1, 3, 2, 1, 0, 1, 2, 3], pattern: "x..x..x.x..x..x.", len: 2, raise: 12 },
    bass: { pattern: "x.......x..x....", len: 3, up: [11] },
    hats: { pattern: "..x...x...x...x.", open: [] },
    claps: { piece: 37, patterns: BACKBEAT },
    kick: ["x.......x.......", "x.......x..x...."],
  },
  hard: {
    pad: { hits: "x.xxx.xxx.xxx.xx", len: 1 },
    arp: { order: [0, 1, 2, 1, 0, 1, 2, 3, 0, 1, 2, 1, 0, 2, 1, 3], pattern: "xxxxxxxxxxxxxxxx", len: 1, raise: 12 },
    bass: { pattern: ".xxx.xxx.xxx.xxx", len: 1, up: [] },
    hats: { pattern: "oxoxoxoxoxoxoxox", open: [2, 6, 10, 14] },
    claps: { piece: 39, patterns: ["....x.......x...", "....x.......x...", "....x.......x...", "....x...x.x.xxxx"] },
    kick: FOUR,
  },
};

// Each tune's groove and its lead: (step, chord degree, length) over 4 bars,
// the degree taken in the chord of the bar the note starts in, an octave up.
type Lead = (readonly [number, number, number])[];
const TUNE_LEADS: Record<string, { groove: string; lead: Lead; lead_raise?: number }> = {
  Lift: { groove: "house", lead: [[0, 2, 3], [3, 1, 3], [6, 2, 2], [8, 3, 4], [12, 2, 4], [16, 1, 6], [22, 0, 2], [24, 1, 8]] },
  Drive: { groove: "techno", lead: [[0, 0, 6], [6, 1, 2], [8, 0, 8], [16, 2, 6], [22, 1, 2], [24, 0, 8], [32, 0, 6], [38, 2, 2], [40, 1, 8], [48, 3, 8], [56, 2, 8]] },
  Shine: { groove: "house", lead: [[0, 3, 2], [2, 2, 2], [4, 1, 4], [8, 2, 4], [12, 3, 4], [16, 4, 6], [22, 3, 2], [24, 2, 8], [32, 1, 4], [36, 2, 4], [40, 3, 8], [48, 2, 4], [52, 1, 4], [56, 0, 8]] },
  Surge: { groove: "trance", lead: [[0, 2, 4], [4, 1, 2], [6, 2, 2], [8, 3, 4], [12, 2, 4], [16, 4, 8], [24, 3, 8], [32, 2, 4], [36, 3, 4], [40, 4, 4], [44, 5, 4], [48, 4, 16]] },
  Cruise: { groove: "disco", lead: [[0, 2, 8], [8, 1, 4], [12, 0, 4], [16, 1, 8], [24, 2, 8], [32, 3, 8], [40, 2, 4], [44, 1, 4], [48, 2, 16]] },
  Glide: { groove: "house", lead: [[0, 3, 3], [3, 2, 3], [6, 1, 2], [10, 2, 6], [16, 0, 3], [19, 1, 3], [22, 2, 10], [32, 3, 3], [35, 4, 3], [38, 3, 2], [42, 2, 6], [48, 1, 16]] },
  Bounce: { groove: "disco", lead: [[0, 3, 2], [3, 3, 1], [6, 2, 2], [8, 3, 2], [10, 4, 2], [12, 3, 4], [16, 2, 2], [19, 2, 1], [22, 1, 2], [24, 2, 8], [32, 3, 2], [35, 3, 1], [38, 4, 2], [40, 5, 8], [48, 4, 4], [52, 3, 4], [56, 2, 8]] },
  Warehouse: { groove: "techno", lead: [[0, 2, 2], [3, 2, 2], [6, 2, 2], [10, 1, 6], [16, 0, 2], [19, 0, 2], [22, 0, 2], [26, 1, 6], [32, 2, 2], [35, 2, 2], [38, 3, 2], [42, 2, 6], [48, 1, 8], [56, 0, 8]] },
  Climb: { groove: "trance", lead: [[0, 3, 4], [4, 2, 4], [8, 3, 4], [12, 4, 4], [16, 3, 8], [24, 2, 8], [32, 1, 4], [36, 2, 4], [40, 3, 4], [44, 4, 4], [48, 5, 8], [56, 4, 8]] },
  Sprint: { groove: "breakbeat", lead: [[0, 2, 2], [2, 3, 2], [4, 4, 4], [10, 3, 2], [12, 2, 4], [16, 1, 6], [22, 2, 2], [24, 3, 8], [32, 4, 2], [34, 3, 2], [36, 2, 4], [42, 1, 2], [44, 0, 4], [48, 1, 16]] },
  Dawn: { groove: "downtempo", lead: [[0, 4, 6], [6, 3, 2], [8, 2, 8], [16, 3, 6], [22, 2, 2], [24, 1, 8], [32, 2, 6], [38, 3, 2], [40, 4, 8], [48, 3, 16]] },
  Breeze: { groove: "house", lead: [[0, 2, 2], [3, 3, 2], [6, 2, 2], [8, 1, 2], [10, 2, 6], [16, 2, 2], [19, 3, 2], [22, 4, 2], [24, 3, 8], [32, 2, 2], [35, 1, 2], [38, 2, 2], [40, 0, 8], [48, 1, 6], [54, 2, 10]] },
  Neon: { groove: "disco", lead: [[0, 4, 3], [3, 3, 3], [6, 2, 2], [8, 3, 4], [12, 1, 4], [16, 2, 3], [19, 3, 3], [22, 4, 2], [24, 5, 8], [32, 4, 3], [35, 3, 3], [38, 2, 2], [40, 1, 8], [48, 2, 16]] },
  Afterglow: { groove: "house", lead: [[0, 3, 6], [6, 2, 2], [8, 3, 4], [12, 4, 4], [16, 3, 8], [24, 2, 8], [32, 1, 6], [38, 2, 2], [40, 3, 8], [48, 2, 8], [56, 1, 8]] },
  Pulse: { groove: "house", lead: [[0, 2, 1], [2, 2, 1], [4, 3, 2], [8, 2, 1], [10, 2, 1], [12, 4, 4], [16, 3, 1], [18, 3, 1], [20, 2, 2], [24, 1, 8], [32, 2, 1], [34, 2, 1], [36, 3, 2], [40, 4, 1], [42, 4, 1], [44, 5, 4], [48, 4, 16]] },
  Circuit: { groove: "techno", lead: [[2, 1, 2], [6, 2, 2], [10, 1, 2], [14, 0, 2], [18, 1, 2], [22, 2, 2], [26, 3, 4], [34, 2, 2], [38, 1, 2], [42, 2, 2], [46, 0, 2], [50, 1, 6], [58, 0, 6]] },
  Tunnel: { groove: "techno", lead: [[0, 1, 1], [3, 1, 1], [6, 2, 1], [8, 1, 4], [16, 1, 1], [19, 1, 1], [22, 2, 1], [24, 3, 4], [32, 1, 1], [35, 1, 1], [38, 2, 1], [40, 1, 4], [48, 0, 16]] },
  Velocity: { groove: "trance", lead: [[0, 3, 2], [2, 3, 2], [4, 4, 2], [6, 3, 2], [8, 2, 8], [16, 3, 2], [18, 3, 2], [20, 4, 2], [22, 5, 2], [24, 4, 8], [32, 3, 2], [34, 3, 2], [36, 4, 2], [38, 3, 2], [40, 2, 8], [48, 1, 16]] },
  Rush: { groove: "hard", lead: [[0, 3, 2], [2, 4, 2], [4, 5, 4], [8, 4, 2], [10, 3, 2], [12, 2, 4], [16, 3, 8], [24, 2, 8], [32, 3, 2], [34, 4, 2], [36, 5, 4], [40, 6, 4], [44, 5, 4], [48, 4, 16]] },
  Mantra: { groove: "hard", lead: [[0, 0, 2], [2, 1, 2], [4, 2, 2], [6, 1, 2], [8, 0, 2], [10, 2, 2], [12, 3, 4], [16, 2, 8], [24, 1, 8], [32, 0, 2], [34, 1, 2], [36, 2, 2], [38, 3, 2], [40, 4, 8], [48, 3, 8], [56, 2, 8]] },
  Lotus: { groove: "trance", lead: [[0, 2, 3], [3, 1, 3], [6, 0, 2], [8, 1, 8], [16, 2, 3], [19, 3, 3], [22, 4, 2], [24, 3, 8], [32, 2, 3], [35, 1, 3], [38, 2, 2], [40, 3, 8], [48, 2, 16]] },
  Sunset: { groove: "downtempo", lead: [[0, 4, 4], [4, 3, 4], [8, 2, 8], [16, 1, 4], [20, 2, 4], [24, 3, 8], [32, 4, 4], [36, 5, 4], [40, 4, 8], [48, 2, 16]] },
  Riviera: { groove: "disco", lead: [[0, 3, 2], [2, 2, 2], [4, 3, 4], [10, 2, 2], [12, 1, 4], [16, 2, 8], [24, 0, 8], [32, 3, 2], [34, 2, 2], [36, 3, 4], [42, 4, 2], [44, 5, 4], [48, 4, 16]] },
  Ember: { groove: "techno", lead: [[0, 2, 8], [12, 1, 4], [16, 0, 12], [32, 2, 8], [44, 3, 4], [48, 2, 16]] },
  Squelch: { groove: "house", lead: [[0, 0, 2], [3, 0, 2], [6, 1, 2], [10, 2, 6], [16, 1, 2], [19, 1, 2], [22, 0, 2], [26, 2, 6], [32, 0, 2], [35, 0, 2], [38, 1, 2], [42, 3, 6], [48, 2, 8], [56, 1, 8]] },
  Midnight: { groove: "disco", lead: [[0, 2, 4], [4, 3, 2], [6, 2, 2], [8, 1, 8], [16, 2, 4], [20, 3, 2], [22, 4, 2], [24, 3, 8], [32, 2, 4], [36, 3, 2], [38, 2, 2], [40, 1, 4], [44, 0, 4], [48, 1, 16]] },
  Horizon: { groove: "techno", lead: [[0, 2, 6], [6, 3, 2], [8, 4, 8], [16, 3, 6], [22, 2, 2], [24, 1, 8], [32, 2, 6], [38, 3, 2], [40, 4, 4], [44, 5, 4], [48, 4, 16]] },
  Spark: { groove: "disco", lead: [[0, 4, 1], [2, 4, 1], [3, 3, 2], [6, 2, 2], [8, 3, 4], [12, 4, 4], [16, 3, 1], [18, 3, 1], [19, 2, 2], [22, 1, 2], [24, 2, 8], [32, 4, 1], [34, 4, 1], [35, 5, 2], [38, 4, 2], [40, 3, 8], [48, 2, 16]] },
  Orbit: { groove: "hard", lead: [[0, 1, 2], [2, 2, 2], [4, 1, 2], [6, 0, 2], [8, 1, 8], [16, 2, 2], [18, 3, 2], [20, 2, 2], [22, 1, 2], [24, 2, 8], [32, 1, 2], [34, 2, 2], [36, 3, 2], [38, 4, 2], [40, 3, 8], [48, 2, 16]] },
  Shuffle: { groove: "garage", lead: [[0, 3, 3], [3, 2, 3], [7, 3, 3], [10, 4, 6], [16, 3, 3], [19, 2, 3], [23, 1, 3], [26, 2, 6], [32, 3, 3], [35, 4, 3], [39, 5, 3], [42, 4, 6], [48, 3, 16]] },
  Voltage: { groove: "hard", lead: [[0, 0, 4], [4, 0, 4], [8, 1, 4], [12, 0, 4], [16, 2, 8], [24, 1, 8], [32, 0, 4], [36, 0, 4], [40, 2, 4], [44, 3, 4], [48, 2, 16]] },
};
// The style each tune's groove follows, for the few whose names say more.
const GROOVE_OF: Record<string, string> = { Velocity: "trance", Midnight: "disco" };

// ---- "Summit", note for note
const SUMMIT_LEAD: [number, number, number][] = [
  [0, 81, 4], [4, 78, 4], [8, 81, 4], [12, 83, 4], [16, 81, 8], [24, 78, 8],
  [32, 79, 4], [36, 81, 4], [40, 83, 4], [44, 85, 4], [48, 86, 8], [56, 85, 8],
];

function pitched(entry: TuneEntry, key: "pad" | "arp" | "bass" | "lead", enters: Enters, notes: Note[], extra: Partial<Stem> = {}): Stem {
  const v = entry[key];
  return { name: key, enters, voice: v.voice, gain: v.gain, ...extra, ...(v.delay !== undefined ? { delay: v.delay } : {}), notes };
}

function build(entry: TuneEntry): Tune {
  const bars = LOOP_BARS;
  const chords = entry.chords;
  const summit = entry.name === "Summit";
  const recipe = TUNE_LEADS[entry.name];
  const g = GROOVES[summit ? "trance" : (GROOVE_OF[entry.name] ?? recipe.groove)];
  const root = (bar: number) => (entry.roots ? entry.roots[bar % entry.roots.length] : 0);

  const pad = "held" in g.pad ? sustained(chords, bars, g.pad.raise ?? 0) : chord_hits(chords, g.pad.hits, bars, g.pad.len);
  const arp = on_pattern([g.arp.pattern], bars, (bar, step) => arp_tone(chord_of(chords, bar), g.arp.order[step]) + g.arp.raise, g.arp.len);
  const bass = entry.bass_steps
    ? on_pattern(["xxxxxxxxxxxxxxxx"], bars, (_bar, step) => entry.bass_steps![step], 1)
    : on_pattern([g.bass.pattern], bars, (bar, step) => root(bar) + (g.bass.up.includes(step) ? 12 : 0), g.bass.len);
  const hats = on_pattern([g.hats.pattern], bars, (_bar, step) => (g.hats.open.includes(step) ? 46 : 42), 1);
  const claps = on_pattern(g.claps.patterns, bars, () => g.claps.piece, 1);
  const kick = on_pattern(g.kick, bars, () => 36, 1);
  const lead = summit
    ? phrase(SUMMIT_LEAD, bars)
    : entry.name === "Lift"
      ? lift_lead(recipe.lead, chords, bars)
      : phrase(recipe.lead.map(([at, d, len]) => [at, degree(chord_of(chords, Math.floor(at / STEPS_PER_BAR)), d) + (recipe.lead_raise ?? 12), len] as const), bars);

  return {
    name: entry.name,
    style: entry.style,
    bpm: entry.bpm,
    bars,
    riser_bars: entry.riser_bars,
    stems: [
      pitched(entry, "pad", 0, pad, { filter: "pad", pumped: true }),
      pitched(entry, "arp", 0, arp, { filter: "arp", pumped: true }),
      pitched(entry, "bass", 1, bass, { pumped: true }),
      { name: "hats", enters: 2, voice: "drums", gain: 1, notes: hats },
      { name: "claps", enters: 2, voice: "drums", gain: 1, notes: claps },
      { name: "kick", enters: 3, voice: "drums", gain: 1, notes: kick },
      pitched(entry, "lead", "ride", lead),
    ],
    song: default_song(entry.song),
  };
}

// "Lift" repeats a 2-bar phrase every 2 bars, playing just its first bar on
// every second repeat.
function lift_lead(lead: Lead, chords: readonly number[][], bars: number): Note[] {
  const notes: Note[] = [];
  const span = 2 * STEPS_PER_BAR;
  for (let start = 0, n = 0; start < bars * STEPS_PER_BAR; start += span, n++) {
    for (const [at, d, len] of lead) {
      if (n % 2 === 1 && at >= STEPS_PER_BAR) continue;
      const bar = Math.floor((start + at) / STEPS_PER_BAR);
      notes.push({ at: start + at, midi: degree(chord_of(chords, bar), d) + 12, len });
    }
  }
  return notes;
}

export const TUNES: Tune[] = CATALOGUE.map(build);

// The first launch's ambient tune: four stems over its own chords, 4 bars.
const AMBIENT_CHORDS = [[48, 55, 59, 64], [45, 52, 57, 60], [41, 48, 53, 57], [43, 50, 55, 59]];
const BELL_ORDER = [0, 2, 1, 3, 2, 3, 1, 2];
function ambient(): Tune {
  const bars = 4;
  const every_bar = (f: (chord: number[], bar: number) => Note[]) => Array.from({ length: bars }, (_, bar) => f(AMBIENT_CHORDS[bar], bar)).flat();
  const at = (bar: number, step: number) => bar * STEPS_PER_BAR + step;
  return {
    name: ONBOARDING.name,
    style: ONBOARDING.style,
    bpm: ONBOARDING.bpm,
    bars,
    stems: [
      { name: "pad", enters: 0, voice: "swell_pad", gain: 1, notes: every_bar((c, bar) => c.map((midi) => ({ at: at(bar, 0), midi, len: 16 }))) },
      { name: "bells", enters: 1, voice: "glass_bell", gain: 1, notes: every_bar((c, bar) => BELL_ORDER.map((k, i) => ({ at: at(bar, 2 * i), midi: c[k] + 24, len: 2 }))) },
      { name: "pulse", enters: 2, voice: "thump", gain: 1, notes: every_bar((c, bar) => [0, 4, 8, 12].map((s) => ({ at: at(bar, s), midi: c[0] - 12, len: 4 }))) },
      { name: "lift", enters: 3, voice: "air", gain: 1, notes: every_bar((c, bar) => c.slice(1).map((m) => ({ at: at(bar, 0), midi: m + 12, len: 16 }))) },
    ],
    song: [],
  };
}
export const ONBOARDING_TUNE = ambient();
export const tune_named = (name: string): Tune | undefined => (name === ONBOARDING_TUNE.name ? ONBOARDING_TUNE : TUNES.find((t) => t.name === name));
