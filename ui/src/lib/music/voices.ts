// The music's instruments: the synth voices of the tunes' pitched stems and
// the drum kit's pieces (General MIDI percussion numbers, 35 the impact).
import type { Layer, Voice } from "../sound/voices";

export interface Oscillator {
  wave: OscillatorType;
  semitones: number;
  detune_cents: number;
}
export interface SynthVoice {
  name: string;
  oscillators: Oscillator[];
  gain: number;
  attack_s: number;
  hold_of_note: number;
  release_s: number;
  release: "linear" | "exp";
  filter?: { type: BiquadFilterType; hz: number; to_hz: number; sweep_s: number; q: number };
  fm?: { ratio: number; index: number; decay_s: number };
  glide?: { semitones: number; over_s: number };
}

const o = (wave: OscillatorType, semitones: number, detune_cents: number): Oscillator => ({ wave, semitones, detune_cents });
const saw = (semitones: number, detune: number) => o("sawtooth", semitones, detune);
const sq = (semitones: number, detune: number) => o("square", semitones, detune);
const tri = (semitones: number, detune: number) => o("triangle", semitones, detune);
const sine = (semitones: number, detune: number) => o("sine", semitones, detune);
const lp = (hz: number, to_hz: number, sweep_s: number, q: number) => ({ type: "lowpass" as const, hz, to_hz, sweep_s, q });
// At 88 BPM a bar lasts 60 / 88 × 4 s: the ambient voices' times are parts of it.
const BAR_88 = (60 / 88) * 4;

export const SYNTHS: Record<string, SynthVoice> = {
  pad: { name: "Pad", oscillators: [saw(0, -11), saw(0, 0), saw(0, 9)], gain: 0.035, attack_s: 0.35, hold_of_note: 1, release_s: 0.3, release: "linear" },
  dark_pad: { name: "Dark pad", oscillators: [tri(0, -8), tri(-12, 6), saw(0, 4)], gain: 0.05, attack_s: 0.6, hold_of_note: 1, release_s: 0.5, release: "linear" },
  gate_pad: { name: "Gated pad", oscillators: [saw(0, -12), saw(0, 10)], gain: 0.045, attack_s: 0.006, hold_of_note: 0.7, release_s: 0.05, release: "linear" },
  pluck: { name: "Pluck", oscillators: [sq(0, -5), tri(12, 5)], gain: 0.06, attack_s: 0.003, hold_of_note: 0, release_s: 0.32, release: "exp" },
  arp: { name: "Arp", oscillators: [sq(0, 0)], gain: 0.07, attack_s: 0.002, hold_of_note: 0, release_s: 0.19, release: "exp" },
  bright_arp: { name: "Bright arp", oscillators: [tri(0, 0), sq(12, 3)], gain: 0.06, attack_s: 0.002, hold_of_note: 0, release_s: 0.15, release: "exp" },
  bass: { name: "Bass", oscillators: [saw(0, 6), sq(-12, 0)], gain: 0.28, attack_s: 0.005, hold_of_note: 0, release_s: 0.23, release: "exp", filter: lp(1800, 220, 0.17, 6) },
  roll_bass: { name: "Rolling bass", oscillators: [saw(0, -4), saw(0, 5)], gain: 0.2, attack_s: 0.003, hold_of_note: 0, release_s: 0.11, release: "exp", filter: lp(1400, 260, 0.09, 7) },
  lead: { name: "Lead", oscillators: [saw(0, -14), saw(0, 0), saw(0, 13)], gain: 0.03, attack_s: 0.01, hold_of_note: 0.8, release_s: 0.4, release: "exp" },
  bright_lead: { name: "Bright lead", oscillators: [sq(0, 0), saw(0, 9), saw(12, -7)], gain: 0.026, attack_s: 0.006, hold_of_note: 0.75, release_s: 0.3, release: "exp" },
  supersaw: {
    name: "Supersaw",
    oscillators: [...[-24, -15, -7, 0, 8, 16, 25].map((c) => saw(0, c)), saw(12, 4)],
    gain: 0.016, attack_s: 0.01, hold_of_note: 0.85, release_s: 0.35, release: "exp",
  },
  acid_bass: { name: "Acid bass", oscillators: [saw(0, 0)], gain: 0.2, attack_s: 0.003, hold_of_note: 0.6, release_s: 0.08, release: "exp", filter: lp(2600, 240, 0.14, 15) },
  stab: { name: "Stab", oscillators: [tri(0, 0), sq(0, 4), tri(12, -3)], gain: 0.05, attack_s: 0.002, hold_of_note: 0.15, release_s: 0.35, release: "exp", filter: lp(5000, 1400, 0.25, 1) },
  organ_stab: {
    name: "Organ stab", oscillators: [sq(0, 0), sine(12, 0), sine(19, 0)], gain: 0.04, attack_s: 0.003, hold_of_note: 0.3, release_s: 0.12, release: "exp",
    filter: { type: "bandpass", hz: 1800, to_hz: 900, sweep_s: 0.1, q: 2 },
  },
  pluck_lead: { name: "Pluck lead", oscillators: [sine(0, 0), sq(12, 6)], gain: 0.045, attack_s: 0.002, hold_of_note: 0.1, release_s: 0.45, release: "exp", filter: lp(4200, 900, 0.3, 2) },
  warm_bass: { name: "Warm bass", oscillators: [tri(0, 0), saw(0, 7)], gain: 0.24, attack_s: 0.004, hold_of_note: 0.5, release_s: 0.12, release: "exp", filter: lp(900, 350, 0.15, 3) },
  reese: { name: "Reese", oscillators: [saw(0, -18), saw(0, 18), sine(-12, 0)], gain: 0.13, attack_s: 0.01, hold_of_note: 0.9, release_s: 0.1, release: "exp", filter: lp(700, 420, 0.4, 4) },
  warm_pad: { name: "Warm pad", oscillators: [saw(0, -9), saw(0, 7), sine(12, 0)], gain: 0.04, attack_s: 0.5, hold_of_note: 1, release_s: 0.6, release: "linear" },
  mallet: { name: "Mallet", oscillators: [sine(0, 0), sine(24, 0), tri(12, 2)], gain: 0.07, attack_s: 0.002, hold_of_note: 0, release_s: 0.28, release: "exp" },
  saw_bass: { name: "Saw bass", oscillators: [saw(0, -10), saw(0, 10), sq(-12, 0)], gain: 0.16, attack_s: 0.003, hold_of_note: 0.5, release_s: 0.09, release: "exp", filter: lp(3200, 500, 0.12, 5) },
  swell_pad: {
    name: "Swell pad", oscillators: [tri(0, -4), tri(0, 4)], gain: 0.05, attack_s: 0.45 * BAR_88, hold_of_note: 0, release_s: 0.7 * BAR_88, release: "linear",
    filter: lp(900, 900, 0, 1),
  },
  glass_bell: { name: "Glass bell", oscillators: [sine(0, 0)], gain: 0.035, attack_s: 0.004, hold_of_note: 0, release_s: 1.396, release: "exp", fm: { ratio: 3.5, index: 0.6, decay_s: 1.2 } },
  thump: { name: "Thump", oscillators: [sine(0, 0)], gain: 0.22, attack_s: 0.01, hold_of_note: 0, release_s: 0.39, release: "exp", glide: { semitones: -12, over_s: 0.25 } },
  air: { name: "Air", oscillators: [sine(0, 0)], gain: 0.025, attack_s: 0.3 * BAR_88, hold_of_note: 0, release_s: 0.8 * BAR_88, release: "linear" },
};

// A kit layer: a tone gliding from hz to to_hz, or filtered noise.
const tone = (wave: OscillatorType, hz: number, to_hz: number | undefined, dur_s: number, gain: number, attack_s: number): Layer => ({
  kind: "tone", at_s: 0, wave, hz, ...(to_hz !== undefined ? { to_hz } : {}), dur_s, gain, attack_s,
});
const noise = (filter: "bandpass" | "lowpass" | "highpass", hz: number, to_hz: number | undefined, q: number, dur_s: number, gain: number, attack_s: number, at_s = 0): Layer => ({
  kind: "noise", at_s, filter, hz, ...(to_hz !== undefined ? { to_hz } : {}), q, dur_s, gain, attack_s,
});

export const KICK = 36;
export const KIT: Record<number, Voice> = {
  35: { name: "Impact", layers: [tone("sine", 90, 32, 1.2, 0.7, 0.002), noise("lowpass", 2500, 120, 0.6, 1.5, 0.18, 0.002)] },
  36: { name: "Kick", layers: [tone("sine", 150, 42, 0.4, 0.9, 0.002), noise("bandpass", 4000, undefined, 1, 0.008, 0.2, 0.001)] },
  37: { name: "Rim", layers: [tone("square", 1700, undefined, 0.03, 0.07, 0.001), noise("bandpass", 5000, undefined, 2, 0.015, 0.12, 0.001)] },
  38: { name: "Snare", layers: [tone("triangle", 240, 170, 0.08, 0.3, 0.001), noise("bandpass", 3200, undefined, 0.8, 0.16, 0.32, 0.001)] },
  39: {
    name: "Clap",
    layers: [
      noise("bandpass", 1400, undefined, 1.2, 0.02, 0.35, 0.001, 0),
      noise("bandpass", 1400, undefined, 1.2, 0.02, 0.35, 0.001, 0.009),
      noise("bandpass", 1400, undefined, 1.2, 0.18, 0.35, 0.001, 0.018),
    ],
  },
  42: { name: "Closed hat", layers: [noise("highpass", 8000, undefined, 0.7, 0.035, 0.1, 0.001)] },
  46: { name: "Open hat", layers: [noise("highpass", 6500, undefined, 0.7, 0.18, 0.14, 0.001)] },
  49: { name: "Crash", layers: [noise("highpass", 5000, undefined, 0.5, 1.8, 0.16, 0.002), noise("bandpass", 3000, undefined, 0.6, 0.6, 0.08, 0.002)] },
};

// The riser before a change of tune: one noise layer, swept up.
export function riser_voice(duration_s: number): Voice {
  return { name: "Riser", layers: [{ ...noise("bandpass", 300, 7000, 3, duration_s, 0.22, 0.85 * duration_s) }] };
}
