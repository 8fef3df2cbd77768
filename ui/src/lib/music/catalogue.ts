// The tune list: each tune's style, tempo, transition riser, what its song
// changes from the default song, the voices, gains and echo sends of its
// pitched stems, and its harmony (four chords and four bass roots, one a bar).
// The note patterns built on this harmony are in tunes.ts.

export interface StemVoice {
  voice: string;
  gain: number;
  delay?: number;
}
export interface SongOptions {
  intro?: string[];
  breakdown?: string[];
  build?: number;
  breakdownBars?: number;
}
export interface TuneEntry {
  name: string;
  style: string;
  bpm: number;
  riser_bars: number;
  song: SongOptions;
  pad: StemVoice;
  arp: StemVoice;
  bass: StemVoice;
  lead: StemVoice;
  chords: number[][];
  // null: the bass plays `bass_steps`, the same 16 pitches every bar.
  roots: number[] | null;
  bass_steps?: number[];
}

const v = (voice: string, gain: number, delay?: number): StemVoice => (delay === undefined ? { voice, gain } : { voice, gain, delay });
const PAD_ARP_LEAD = ["pad", "arp", "lead"];
const PAD_ARP_BASS = ["pad", "arp", "bass"];
const GROOVE = ["bass", "hats", "claps", "kick"];
const DRUMS_BASS = ["hats", "claps", "kick", "bass"];

export const CATALOGUE: TuneEntry[] = [
  { name: "Lift", style: "Uplifting house", bpm: 126, riser_bars: 1, song: {}, pad: v("pad", 0.9), arp: v("arp", 0.55, 1), bass: v("bass", 1), lead: v("lead", 1, 1),
    chords: [[57, 60, 64], [53, 57, 60], [48, 52, 55], [55, 59, 62]], roots: [45, 41, 48, 43] },
  { name: "Drive", style: "Dark rolling techno-house", bpm: 128, riser_bars: 1, song: { intro: ["pad", "bass", "hats", "kick"] }, pad: v("dark_pad", 0.9), arp: v("arp", 0.5, 0.7), bass: v("roll_bass", 1), lead: v("lead", 1, 0.8),
    chords: [[65, 68, 72], [65, 68, 73], [63, 68, 72], [63, 67, 70]], roots: [41, 37, 44, 39] },
  { name: "Shine", style: "Bright melodic house, plucked chords", bpm: 120, riser_bars: 1, song: {}, pad: v("pluck", 0.85, 0.35), arp: v("bright_arp", 0.45, 0.6), bass: v("bass", 0.9), lead: v("bright_lead", 1, 0.7),
    chords: [[62, 66, 69], [61, 64, 69], [62, 66, 71], [62, 67, 71]], roots: [50, 45, 47, 43] },
  { name: "Surge", style: "Gated-pad trance", bpm: 132, riser_bars: 2, song: { build: 16, breakdown: PAD_ARP_LEAD }, pad: v("gate_pad", 0.8), arp: v("arp", 0.5, 1), bass: v("bass", 1), lead: v("lead", 1.1, 1),
    chords: [[64, 67, 71], [64, 67, 72], [62, 67, 71], [62, 66, 69]], roots: [40, 36, 43, 38] },
  { name: "Cruise", style: "Synthwave, warm and steady", bpm: 110, riser_bars: 1, song: { intro: ["pad", "bass", "kick"] }, pad: v("gate_pad", 0.75), arp: v("bright_arp", 0.45, 0.8), bass: v("warm_bass", 1), lead: v("bright_lead", 1, 0.9),
    chords: [[62, 65, 69], [58, 62, 65], [60, 65, 69], [60, 64, 67]], roots: [38, 34, 41, 36] },
  { name: "Glide", style: "Melodic deep house", bpm: 118, riser_bars: 1, song: { breakdown: PAD_ARP_LEAD }, pad: v("warm_pad", 0.8), arp: v("pluck", 0.55, 0.6), bass: v("bass", 0.95), lead: v("pluck_lead", 1, 1),
    chords: [[60, 63, 67, 70], [56, 60, 63, 67], [58, 62, 65, 68], [55, 58, 62, 65]], roots: [36, 32, 34, 31] },
  { name: "Bounce", style: "Disco house, piano stabs", bpm: 124, riser_bars: 1, song: { intro: GROOVE }, pad: v("stab", 0.9), arp: v("bright_arp", 0.4, 0.6), bass: v("bass", 1), lead: v("bright_lead", 1, 0.8),
    chords: [[62, 65, 69, 72], [59, 62, 65, 67], [60, 64, 67, 71], [57, 60, 64, 67]], roots: [38, 43, 36, 45] },
  { name: "Warehouse", style: "Techno, acid bassline", bpm: 130, riser_bars: 1, song: { intro: DRUMS_BASS, breakdown: PAD_ARP_BASS }, pad: v("dark_pad", 0.7), arp: v("organ_stab", 0.6, 0.8), bass: v("acid_bass", 1), lead: v("lead", 0.9, 1),
    chords: [[45, 52, 57], [45, 52, 57], [45, 52, 57], [41, 48, 53]], roots: null, bass_steps: [33, 33, 45, 33, 36, 33, 45, 43, 33, 33, 40, 33, 45, 33, 43, 36] },
  { name: "Climb", style: "Progressive trance, supersaw drop", bpm: 132, riser_bars: 2, song: { build: 16 }, pad: v("pad", 0.85), arp: v("arp", 0.5, 1), bass: v("bass", 1), lead: v("supersaw", 1.2, 1),
    chords: [[59, 62, 66], [59, 62, 67], [57, 62, 66], [57, 61, 64]], roots: [35, 31, 38, 33] },
  { name: "Sprint", style: "Breakbeat, drum-and-bass edge", bpm: 140, riser_bars: 1, song: { intro: ["pad", "arp", "hats"] }, pad: v("warm_pad", 0.7), arp: v("bright_arp", 0.45, 0.9), bass: v("reese", 1), lead: v("bright_lead", 1, 0.8),
    chords: [[64, 67, 71], [60, 64, 67], [57, 60, 64], [59, 63, 66]], roots: [40, 36, 45, 47] },
  { name: "Dawn", style: "Chillwave, lo-fi house", bpm: 100, riser_bars: 1, song: { breakdownBars: 8, intro: ["pad", "arp", "hats"] }, pad: v("warm_pad", 0.75), arp: v("mallet", 0.5, 0.7), bass: v("warm_bass", 1), lead: v("pluck_lead", 1, 1),
    chords: [[53, 57, 60, 64], [52, 55, 59, 62], [50, 53, 57, 60], [48, 52, 55, 59]], roots: [41, 40, 38, 36] },
  { name: "Breeze", style: "Tropical house, mallet plucks", bpm: 114, riser_bars: 1, song: {}, pad: v("warm_pad", 0.7), arp: v("mallet", 0.6, 0.5), bass: v("bass", 1), lead: v("pluck_lead", 1, 1),
    chords: [[56, 60, 63], [56, 60, 65], [56, 61, 65], [55, 58, 63]], roots: [44, 41, 37, 39] },
  { name: "Neon", style: "Nu-disco, funky bass", bpm: 120, riser_bars: 1, song: { intro: GROOVE }, pad: v("stab", 0.85), arp: v("bright_arp", 0.4, 0.6), bass: v("bass", 1), lead: v("bright_lead", 1, 1),
    chords: [[57, 60, 64, 67], [57, 60, 62, 65], [55, 59, 62, 65], [55, 59, 60, 64]], roots: [33, 38, 43, 36] },
  { name: "Afterglow", style: "Emotional progressive house", bpm: 122, riser_bars: 1, song: { breakdown: PAD_ARP_LEAD }, pad: v("pad", 0.85), arp: v("arp", 0.5, 1), bass: v("bass", 1), lead: v("lead", 1, 1),
    chords: [[55, 59, 62], [54, 57, 62], [55, 59, 64], [55, 60, 64]], roots: [43, 38, 40, 36] },
  { name: "Pulse", style: "Electro house, saw bass", bpm: 126, riser_bars: 1, song: {}, pad: v("gate_pad", 0.6), arp: v("arp", 0.45, 0.8), bass: v("saw_bass", 1), lead: v("lead", 1, 1),
    chords: [[60, 63, 67], [60, 63, 68], [58, 63, 67], [58, 62, 65]], roots: [36, 32, 39, 34] },
  { name: "Circuit", style: "Tech house, rim grooves", bpm: 128, riser_bars: 1, song: { intro: DRUMS_BASS }, pad: v("dark_pad", 0.6), arp: v("organ_stab", 0.55, 0.8), bass: v("bass", 1), lead: v("bright_lead", 0.9, 1),
    chords: [[55, 58, 62], [55, 58, 62], [55, 58, 63], [53, 57, 60]], roots: [31, 31, 39, 41] },
  { name: "Tunnel", style: "Hypnotic minimal techno", bpm: 134, riser_bars: 1, song: { intro: DRUMS_BASS, breakdown: PAD_ARP_BASS }, pad: v("dark_pad", 0.65), arp: v("arp", 0.45, 1), bass: v("roll_bass", 1), lead: v("lead", 0.9, 1),
    chords: [[42, 49, 54], [42, 49, 54], [42, 49, 54], [40, 47, 52]], roots: [30, 30, 30, 28] },
  { name: "Velocity", style: "Big room, offbeat bass", bpm: 136, riser_bars: 1, song: {}, pad: v("pad", 0.8), arp: v("bright_arp", 0.45, 0.8), bass: v("saw_bass", 1), lead: v("supersaw", 1.2, 1),
    chords: [[53, 56, 60], [53, 56, 61], [51, 56, 60], [51, 55, 58]], roots: [41, 37, 44, 39] },
  { name: "Summit", style: "Uplifting trance", bpm: 138, riser_bars: 2, song: { build: 16 }, pad: v("gate_pad", 0.7), arp: v("arp", 0.5, 1), bass: v("bass", 1), lead: v("supersaw", 1.2, 1),
    chords: [[62, 66, 69], [61, 64, 69], [62, 66, 71], [62, 67, 71]], roots: [38, 33, 35, 43] },
  { name: "Rush", style: "Hard dance", bpm: 150, riser_bars: 2, song: { build: 16 }, pad: v("gate_pad", 0.65), arp: v("arp", 0.45, 0.8), bass: v("saw_bass", 1), lead: v("supersaw", 1.2, 1),
    chords: [[57, 60, 64], [57, 60, 65], [55, 60, 64], [55, 59, 62]], roots: [45, 41, 36, 43] },
  { name: "Mantra", style: "Goa trance, acid arp", bpm: 145, riser_bars: 2, song: { build: 16, breakdown: PAD_ARP_LEAD }, pad: v("dark_pad", 0.55), arp: v("acid_bass", 0.45, 1), bass: v("roll_bass", 1), lead: v("supersaw", 1.1, 1),
    chords: [[64, 67, 71], [64, 67, 71], [65, 69, 72], [64, 65, 71]], roots: [28, 28, 29, 28] },
  { name: "Lotus", style: "Psychedelic Goa, rolling bass", bpm: 142, riser_bars: 2, song: { build: 16 }, pad: v("warm_pad", 0.55), arp: v("arp", 0.5, 1), bass: v("roll_bass", 1), lead: v("bright_lead", 1, 1),
    chords: [[62, 65, 69], [62, 65, 69], [63, 67, 70], [62, 63, 69]], roots: [26, 26, 27, 26] },
  { name: "Sunset", style: "Balearic downtempo house", bpm: 108, riser_bars: 1, song: { intro: ["pad", "arp", "hats"] }, pad: v("warm_pad", 0.75), arp: v("mallet", 0.5, 1), bass: v("warm_bass", 1), lead: v("pluck_lead", 1, 1),
    chords: [[56, 59, 63, 64], [56, 59, 61, 64], [56, 57, 61, 64], [54, 59, 63, 66]], roots: [40, 37, 45, 47] },
  { name: "Riviera", style: "French filter house", bpm: 116, riser_bars: 1, song: { intro: GROOVE }, pad: v("stab", 0.85), arp: v("bright_arp", 0.4, 0.6), bass: v("bass", 1), lead: v("bright_lead", 1, 1),
    chords: [[58, 62, 65, 69], [58, 62, 65, 67], [58, 60, 63, 67], [57, 60, 63, 65]], roots: [34, 43, 36, 41] },
  { name: "Ember", style: "Dub techno, echoing chords", bpm: 118, riser_bars: 1, song: { intro: ["arp", "hats", "kick"], breakdown: PAD_ARP_LEAD }, pad: v("dark_pad", 0.55), arp: v("organ_stab", 0.6, 1), bass: v("warm_bass", 1), lead: v("lead", 0.8, 1),
    chords: [[50, 53, 57, 60], [50, 53, 57, 60], [50, 53, 57, 60], [48, 52, 55, 58]], roots: [26, 26, 26, 24] },
  { name: "Squelch", style: "Chicago acid house", bpm: 122, riser_bars: 1, song: { intro: ["bass", "hats", "kick"] }, pad: v("stab", 0.7), arp: v("arp", 0.4, 0.8), bass: v("acid_bass", 1), lead: v("lead", 0.9, 1),
    chords: [[55, 58, 62], [55, 58, 62], [53, 57, 60], [55, 58, 62]], roots: [31, 31, 29, 31] },
  { name: "Midnight", style: "Italo disco, octave bass", bpm: 124, riser_bars: 1, song: {}, pad: v("pad", 0.8), arp: v("bright_arp", 0.45, 0.8), bass: v("roll_bass", 1), lead: v("bright_lead", 1, 1),
    chords: [[61, 64, 68], [61, 64, 69], [59, 64, 68], [59, 63, 66]], roots: [37, 33, 40, 35] },
  { name: "Horizon", style: "Melodic techno", bpm: 124, riser_bars: 1, song: { breakdown: PAD_ARP_LEAD }, pad: v("dark_pad", 0.65), arp: v("arp", 0.5, 1), bass: v("roll_bass", 1), lead: v("supersaw", 1, 1),
    chords: [[57, 60, 64], [57, 60, 65], [55, 60, 64], [55, 59, 62]], roots: [33, 29, 36, 31] },
  { name: "Spark", style: "Funky house", bpm: 126, riser_bars: 1, song: { intro: GROOVE }, pad: v("stab", 0.8), arp: v("pluck", 0.45, 0.6), bass: v("bass", 1), lead: v("bright_lead", 1, 1),
    chords: [[58, 62, 63, 67], [58, 60, 63, 67], [56, 60, 63, 65], [56, 58, 62, 65]], roots: [39, 36, 41, 34] },
  { name: "Orbit", style: "Progressive psytrance", bpm: 130, riser_bars: 2, song: { build: 16, breakdown: PAD_ARP_LEAD }, pad: v("warm_pad", 0.5), arp: v("acid_bass", 0.4, 1), bass: v("roll_bass", 1), lead: v("supersaw", 1, 1),
    chords: [[66, 69, 73], [66, 69, 73], [67, 71, 74], [66, 67, 73]], roots: [30, 30, 31, 30] },
  { name: "Shuffle", style: "UK garage, 2-step", bpm: 132, riser_bars: 1, song: { intro: ["pad", "hats", "claps", "kick"] }, pad: v("warm_pad", 0.6), arp: v("organ_stab", 0.5, 0.6), bass: v("reese", 1), lead: v("pluck_lead", 1, 1),
    chords: [[56, 60, 63, 67], [56, 61, 65, 68], [56, 61, 65, 70], [55, 58, 63, 67]], roots: [29, 37, 34, 39] },
  { name: "Voltage", style: "Hard techno", bpm: 140, riser_bars: 2, song: { build: 16, intro: DRUMS_BASS, breakdown: PAD_ARP_BASS }, pad: v("dark_pad", 0.55), arp: v("organ_stab", 0.6, 0.6), bass: v("saw_bass", 1), lead: v("lead", 0.9, 1),
    chords: [[48, 55, 60], [48, 55, 60], [48, 55, 60], [46, 53, 58]], roots: [24, 24, 24, 22] },
];

export const ONBOARDING = { name: "Onboarding", style: "Ambient, the first launch's own", bpm: 88 };
export const tune_info = (name: string) => CATALOGUE.find((t) => t.name === name) ?? (name === ONBOARDING.name ? ONBOARDING : null);
