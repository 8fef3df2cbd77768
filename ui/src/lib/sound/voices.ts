// The effect voices: short layered sounds synthesised at run time. Times are
// seconds from the voice's start; frequencies in Hz.

export type Layer =
  | { kind: "tone"; at_s: number; dur_s: number; gain: number; wave: OscillatorType; hz: number; to_hz?: number; attack_s: number }
  | {
      kind: "noise";
      at_s: number;
      dur_s: number;
      gain: number;
      filter: "bandpass" | "lowpass" | "highpass";
      hz: number;
      to_hz?: number;
      q: number;
      attack_s: number;
      hz_jitter?: number;
    }
  | { kind: "bell"; at_s: number; dur_s: number; gain: number; hz: number };

export interface Voice {
  name: string;
  layers: Layer[];
  pitch_jitter?: number;
}

// A bell at t of f Hz lasting d with gain g.
const b = (at_s: number, hz: number, dur_s: number, gain: number): Layer => ({ kind: "bell", at_s, hz, dur_s, gain });
// A soft triangle pad under the stings.
const s = (at_s: number, hz: number, dur_s: number, gain: number): Layer => ({
  kind: "tone", at_s, wave: "triangle", hz, dur_s, gain, attack_s: 0.03,
});
const tone = (wave: OscillatorType, hz: number, to_hz: number | undefined, dur_s: number, gain: number, attack_s: number, at_s = 0): Layer => ({
  kind: "tone", at_s, wave, hz, ...(to_hz !== undefined ? { to_hz } : {}), dur_s, gain, attack_s,
});
const noise = (
  filter: "bandpass" | "lowpass" | "highpass",
  hz: number,
  to_hz: number | undefined,
  q: number,
  dur_s: number,
  gain: number,
  attack_s: number,
  extra: { at_s?: number; hz_jitter?: number } = {},
): Layer => ({
  kind: "noise", at_s: extra.at_s ?? 0, filter, hz, ...(to_hz !== undefined ? { to_hz } : {}), q, dur_s, gain, attack_s,
  ...(extra.hz_jitter !== undefined ? { hz_jitter: extra.hz_jitter } : {}),
});
const later = (layers: Layer[], by: number): Layer[] => layers.map((l) => ({ ...l, at_s: l.at_s + by }));

const bell_strike = (at: number, d1: number, d2: number, g1: number, g2: number): Layer[] => [
  noise("highpass", 5000, undefined, 1, 0.008, 0.05, 0.001, { at_s: at }),
  b(at, 2350, d1, g1),
  b(at, 3290, d2, g2),
];
const FIRST_STRIKE = bell_strike(0, 1.1, 0.8, 0.11, 0.04);
const BIKE_BELL = [...FIRST_STRIKE, ...bell_strike(0.17, 1.4, 1, 0.1, 0.035)];

const list: Voice[] = [
  {
    name: "Soft tap",
    pitch_jitter: 0.04,
    layers: [tone("sine", 880, 620, 0.05, 0.14, 0.002), noise("bandpass", 2500, undefined, 1, 0.01, 0.06, 0.001)],
  },
  {
    name: "Thock",
    layers: [
      tone("triangle", 190, 85, 0.12, 0.45, 0.002),
      noise("lowpass", 1800, undefined, 0.5, 0.03, 0.3, 0.001),
      tone("sine", 1046.5, undefined, 0.4, 0.025, 0.002, 0.03),
      tone("sine", 1318.5, undefined, 0.4, 0.025, 0.002, 0.042),
      tone("sine", 1567.98, undefined, 0.4, 0.025, 0.002, 0.054),
    ],
  },
  { name: "Chime", layers: [b(0, 1046.5, 0.3, 0.1), b(0.08, 1568, 0.5, 0.09), noise("bandpass", 5000, undefined, 1, 0.01, 0.05, 0.001)] },
  {
    name: "Warp",
    layers: [
      noise("bandpass", 300, 7000, 3, 0.55, 0.22, 0.4),
      tone("sawtooth", 110, 880, 0.5, 0.04, 0.4),
      tone("sine", 110, 55, 0.35, 0.35, 0.002, 0.5),
      noise("lowpass", 6000, 400, 0.5, 0.7, 0.1, 0.001, { at_s: 0.5 }),
      b(0.52, 880, 0.8, 0.05),
      b(0.52, 1318.5, 0.9, 0.04),
    ],
  },
  { name: "Ruler tick", layers: [tone("sine", 2400, undefined, 0.025, 0.03, 0.001)] },
  {
    name: "Freehub click",
    layers: [
      noise("bandpass", 4300, undefined, 6, 0.006, 0.045, 0.001, { hz_jitter: 0.04 }),
      noise("highpass", 6000, undefined, 1, 0.003, 0.022, 0.001),
    ],
  },
  { name: "Stroke tick", layers: [noise("bandpass", 5200, undefined, 4, 0.004, 0.006, 0.0005, { hz_jitter: 0.1 })] },
  {
    name: "Engagement clunk",
    layers: [noise("bandpass", 1800, undefined, 3, 0.02, 0.05, 0.001), tone("sine", 240, 160, 0.05, 0.035, 0.002)],
  },
  { name: "Bike bell", layers: BIKE_BELL },
  { name: "Bike bell, once", layers: FIRST_STRIKE },
  {
    name: "Rocket",
    layers: [noise("bandpass", 1200, 5500, 4, 0.75, 0.08, 0.25), tone("sine", 1400, 2900, 0.7, 0.02, 0.3, 0.05)],
  },
  {
    name: "Burst",
    layers: [
      tone("sine", 110, 42, 0.55, 0.5, 0.002),
      noise("lowpass", 4500, 250, 0.6, 1.2, 0.24, 0.002),
      noise("highpass", 2500, undefined, 0.7, 0.06, 0.16, 0.001),
    ],
  },
  { name: "Crackle", layers: [noise("highpass", 5500, undefined, 0.8, 0.02, 0.05, 0.001, { hz_jitter: 0.3 })] },
  { name: "Clink", layers: [b(0, 3600, 0.22, 0.03), noise("bandpass", 6000, undefined, 3, 0.004, 0.03, 0.0005)] },
  {
    name: "Card flip",
    layers: [
      noise("bandpass", 700, 4200, 1.6, 0.16, 0.12, 0.09),
      noise("highpass", 3000, undefined, 0.8, 0.02, 0.1, 0.001, { at_s: 0.15 }),
      tone("triangle", 320, 180, 0.08, 0.12, 0.002, 0.15),
    ],
  },
  { name: "Club sting", layers: [b(0, 1046.5, 0.45, 0.09), b(0.1, 1568, 0.65, 0.08)] },
  {
    name: "Pro sting",
    layers: [b(0, 1046.5, 0.5, 0.08), b(0.09, 1318.5, 0.6, 0.075), b(0.18, 2093, 0.9, 0.07), s(0.18, 523.25, 0.8, 0.03)],
  },
  {
    name: "Grand Tour sting",
    layers: [
      b(0, 1046.5, 0.6, 0.08), b(0.08, 1318.5, 0.7, 0.075), b(0.16, 1568, 0.8, 0.07), b(0.24, 2093, 1, 0.07), b(0.32, 2637, 1.2, 0.06),
      s(0.24, 523.25, 1.2, 0.03), s(0.24, 659.25, 1.2, 0.025),
    ],
  },
  {
    name: "Legend sting",
    layers: [
      b(0, 1046.5, 0.6, 0.08), b(0.07, 1318.5, 0.7, 0.075), b(0.14, 1568, 0.8, 0.07), b(0.21, 2093, 1, 0.07), b(0.28, 2637, 1.2, 0.06),
      b(0.35, 3136, 1.4, 0.05),
      s(0.21, 523.25, 1.8, 0.03), s(0.21, 659.25, 1.8, 0.025), s(0.21, 783.99, 1.8, 0.025),
      ...later(BIKE_BELL, 0.6),
    ],
  },
  {
    name: "Foil shimmer",
    layers: [b(0, 3520, 0.35, 0.018), b(0.04, 4186, 0.4, 0.014), noise("highpass", 7000, undefined, 0.7, 0.2, 0.012, 0.06)],
  },
  {
    name: "Suit up",
    layers: [noise("bandpass", 1400, 300, 1.2, 0.18, 0.11, 0.01), tone("sine", 220, 110, 0.2, 0.25, 0.003), b(0.08, 1568, 0.5, 0.05)],
  },
];

export type VoiceName =
  | "Soft tap" | "Thock" | "Chime" | "Warp" | "Ruler tick" | "Freehub click" | "Stroke tick" | "Engagement clunk" | "Bike bell"
  | "Bike bell, once" | "Rocket" | "Burst" | "Crackle" | "Clink" | "Card flip" | "Club sting" | "Pro sting" | "Grand Tour sting"
  | "Legend sting" | "Foil shimmer" | "Suit up";

export const VOICES: Readonly<Record<VoiceName, Voice>> = Object.fromEntries(list.map((v) => [v.name, v])) as Record<VoiceName, Voice>;

// The item reveal's sting by the item's rarity.
export const STINGS = { club: "Club sting", pro: "Pro sting", grand_tour: "Grand Tour sting", legend: "Legend sting" } as const;
