// City styles, as far as the pavings need them: the style keys in their
// fallback order, and how each style lays its pavings (colour, variation,
// joints, relief, roughness, kerbstone and average colour). A paving a style
// does not name is laid in a neutral grey stone.

// How a paving looks: each style gives these per paving; paving.ts draws them.
export interface PavingLook {
  colour: [number, number, number];
  variation: number;
  jointM: number;
  bevelM: number;
  jointShade: number;
  reliefM: number;
  roughness: number;
  kerbstone: [number, number, number];
  average: [number, number, number];
  grit?: number;
  chips?: number;
}

export const CITY_STYLE_KEYS = ["alpine", "berlin", "paris", "vinschgau", "munich", "london", "nyc"] as const;
export type CityStyleKey = (typeof CITY_STYLE_KEYS)[number];

export const NEUTRAL_LOOK: PavingLook = {
  colour: [0.62, 0.6, 0.57], variation: 0.14, jointM: 0.008, bevelM: 0.012, jointShade: 0.55, reliefM: 0.004,
  roughness: 0.9, kerbstone: [0.66, 0.66, 0.64], average: [0.6, 0.58, 0.55],
};

type Rgb = [number, number, number];
// A look whose average is its colour darkened a little by its joints.
function look(colour: Rgb, o: Partial<Omit<PavingLook, "colour" | "average">> = {}): PavingLook {
  const l = { ...NEUTRAL_LOOK, ...o, colour };
  const joints = l.jointM > 0 ? Math.min(1, (l.jointM + 2 * l.bevelM) / 0.3) * (1 - l.jointShade) * 0.5 : 0;
  return { ...l, average: colour.map((c) => +(c * (1 - joints)).toFixed(4)) as Rgb };
}

// The surface pavings every style lays the same unless it says otherwise.
const SURFACES: Record<string, PavingLook> = {
  "plain-concrete": look([0.64, 0.63, 0.6], { variation: 0.06, jointM: 0, bevelM: 0, reliefM: 0.002, roughness: 0.92, grit: 0.04 }),
  grass: look([0.36, 0.5, 0.24], { variation: 0.2, jointM: 0, bevelM: 0, reliefM: 0.01, roughness: 1, grit: 0.12, kerbstone: [0.6, 0.6, 0.58] }),
  planting: look([0.3, 0.25, 0.19], { variation: 0.2, jointM: 0, bevelM: 0, reliefM: 0.012, roughness: 1, grit: 0.1, chips: 0.05 }),
  gravel: look([0.6, 0.56, 0.5], { variation: 0.1, jointM: 0, bevelM: 0, reliefM: 0.008, roughness: 1, grit: 0.1, chips: 0.18 }),
  tree_pits: look([0.28, 0.24, 0.2], { variation: 0.15, jointM: 0, bevelM: 0, reliefM: 0.01, roughness: 1, grit: 0.1, chips: 0.08 }),
};

const GRANITE_KERB: Rgb = [0.56, 0.56, 0.57];

export const CITY_PAVING_LOOKS: Record<CityStyleKey, Record<string, PavingLook>> = {
  alpine: { ...SURFACES, "plain-concrete": look([0.6, 0.59, 0.57], { variation: 0.08, jointM: 0, bevelM: 0, grit: 0.06 }) },
  berlin: {
    ...SURFACES,
    "berlin-slabs": look([0.7, 0.69, 0.66], { variation: 0.1, jointM: 0.006, bevelM: 0.008, jointShade: 0.5, roughness: 0.85, kerbstone: GRANITE_KERB }),
    "berlin-mosaic": look([0.5, 0.49, 0.48], { variation: 0.32, jointM: 0.01, bevelM: 0.012, jointShade: 0.42, reliefM: 0.006, roughness: 0.88, kerbstone: GRANITE_KERB }),
  },
  paris: {
    ...SURFACES,
    "paris-dalles": look([0.67, 0.63, 0.57], { variation: 0.12, jointM: 0.005, bevelM: 0.01, jointShade: 0.55, roughness: 0.82, kerbstone: [0.62, 0.6, 0.56] }),
  },
  vinschgau: { ...SURFACES, "plain-concrete": look([0.6, 0.58, 0.55], { variation: 0.08, jointM: 0, bevelM: 0, grit: 0.06 }) },
  munich: {
    ...SURFACES,
    "munich-slabs": look([0.62, 0.61, 0.59], { variation: 0.08, jointM: 0.005, bevelM: 0.008, jointShade: 0.55, roughness: 0.88, kerbstone: GRANITE_KERB }),
    "munich-granite": look([0.6, 0.57, 0.55], { variation: 0.18, jointM: 0.006, bevelM: 0.01, jointShade: 0.5, reliefM: 0.005, roughness: 0.8, kerbstone: GRANITE_KERB }),
  },
  london: {
    ...SURFACES,
    "london-flags": look([0.64, 0.61, 0.55], { variation: 0.16, jointM: 0.006, bevelM: 0.01, jointShade: 0.5, roughness: 0.86, kerbstone: GRANITE_KERB }),
    "london-setts": look([0.46, 0.45, 0.46], { variation: 0.22, jointM: 0.012, bevelM: 0.014, jointShade: 0.45, reliefM: 0.007, roughness: 0.8, kerbstone: GRANITE_KERB }),
  },
  nyc: { ...SURFACES, "plain-concrete": look([0.7, 0.69, 0.66], { variation: 0.06, jointM: 0, bevelM: 0, grit: 0.05, chips: 0.03 }) },
};

// The style a key names: an unknown key falls back to the world's default
// style, then to the first style.
export function cityStyleKey(key: string | undefined, worldDefault?: string): CityStyleKey {
  const known = (k: string | undefined): k is CityStyleKey => (CITY_STYLE_KEYS as readonly string[]).includes(k ?? "");
  return known(key) ? key : known(worldDefault) ? worldDefault : CITY_STYLE_KEYS[0];
}

// How a style lays a paving.
export function pavingLookOf(style: string | undefined, pavingId: string): PavingLook {
  return CITY_PAVING_LOOKS[cityStyleKey(style)][pavingId] ?? NEUTRAL_LOOK;
}
