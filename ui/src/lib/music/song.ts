// A tune's song (seven sections, the tune's options naming what differs from
// the default) and the music's mix for a stage of getting ready.
import type { SongOptions } from "./catalogue";
import type { Enters, Note } from "./tunes";

export type SectionKind = "intro" | "build" | "drop" | "breakdown" | "outro";
export interface Section {
  kind: SectionKind;
  bars: number;
  plays: string[];
  // Fills: drum stems that sound in this section only.
  stems: { name: string; gain: number; notes: Note[] }[];
  sweep?: { from_hz: number; to_hz: number };
  riser_bars?: number;
}

const STEPS = 16;
const ALL = ["pad", "arp", "bass", "hats", "claps", "kick", "lead"];

// A snare roll over the whole section, gathering speed and weight.
export function roll(bars: number): Note[] {
  const total = bars * STEPS;
  const notes: Note[] = [];
  for (let s = 0; s < total; ) {
    notes.push({ at: s, midi: 38, len: 1, vel: Math.round(100 * (0.35 + (0.65 * s) / total)) / 100 });
    const f = s / total;
    s += f < 0.5 ? 4 : f < 0.75 ? 2 : 1;
  }
  return notes;
}
const crash = (): Note[] => [{ at: 0, midi: 49, len: 1 }, { at: 0, midi: 35, len: 1 }];
function offbeats(bars: number): Note[] {
  const notes: Note[] = [];
  for (let bar = 0; bar < bars; bar++) for (const s of [2, 6, 10, 14]) notes.push({ at: bar * STEPS + s, midi: 46, len: 1 });
  return notes;
}

export function default_song(o: SongOptions = {}): Section[] {
  const build = o.build ?? 8;
  const riser = Math.min(4, build);
  const drop = 16;
  return [
    { kind: "intro", bars: 16, plays: o.intro ?? ["pad", "arp", "hats", "kick"], stems: [], sweep: { from_hz: 450, to_hz: 3200 } },
    { kind: "build", bars: build, plays: ["pad", "arp", "bass", "hats"], stems: [{ name: "roll", gain: 0.9, notes: roll(build) }], sweep: { from_hz: 900, to_hz: 18000 }, riser_bars: riser },
    { kind: "drop", bars: drop, plays: ALL, stems: [{ name: "crash", gain: 1, notes: crash() }] },
    { kind: "breakdown", bars: o.breakdownBars ?? 16, plays: o.breakdown ?? ["pad", "lead", "arp"], stems: [], sweep: { from_hz: 1600, to_hz: 6000 } },
    { kind: "build", bars: build, plays: ["pad", "arp", "bass", "claps"], stems: [{ name: "roll", gain: 0.9, notes: roll(build) }], sweep: { from_hz: 900, to_hz: 18000 }, riser_bars: riser },
    { kind: "drop", bars: drop, plays: ALL, stems: [{ name: "crash", gain: 1, notes: crash() }, { name: "offbeats", gain: 0.7, notes: offbeats(drop) }] },
    { kind: "outro", bars: 8, plays: ["pad", "bass", "hats", "kick"], stems: [], sweep: { from_hz: 18000, to_hz: 500 } },
  ];
}
// The section where song mode enters a tune.
export const FIRST_DROP = 2;

// ---- the mix

export const MUSIC = {
  level: [0.5, 0.62, 0.74, 0.9],
  cutoff_pad: [700, 1000, 1500, 2600],
  cutoff_arp: [1100, 1600, 2400, 4200],
  q: { pad: 0.7, arp: 3 },
  stem_fade_s: 1,
  level_fade_s: 1.5,
  filter_fade_s: 2,
  rotation_s: 180,
  phrase_bars: 8,
  sweep_to_hz: 380,
  stop_fade_s: 0.6,
  echo: { beats: 0.75, feedback: 0.33, lowpass_hz: 3500, wet: 0.28 },
  pump: { depth: 0.35, after_s: 0.02, tau_s: 0.07 },
} as const;

export interface Mix {
  stage: 0 | 1 | 2 | 3 | "ride";
  enters: Enters[];
  level: number;
  cutoff_hz: { pad: number; arp: number };
  song: boolean;
}

export function mix_of(stage: number, song: boolean, build_up: boolean): Mix {
  const full = song || !build_up;
  const s = full ? 3 : Math.max(0, Math.min(3, Math.floor(stage)));
  const enters: Enters[] = ([0, 1, 2, 3] as const).filter((e) => e <= s);
  if (full) enters.push("ride");
  return {
    stage: full ? "ride" : (s as 0 | 1 | 2 | 3),
    enters,
    level: MUSIC.level[s],
    cutoff_hz: { pad: MUSIC.cutoff_pad[s], arp: MUSIC.cutoff_arp[s] },
    song,
  };
}
