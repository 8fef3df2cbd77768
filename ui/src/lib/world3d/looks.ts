// The four looks (lighting at one time of day), their blends, the look for
// a clock time, the half-hour schedule, the weather's cloud numbers and the
// fog fitted to the view distance.

import { COVER_CLASSES } from "../world/format";

export type RGB = [number, number, number];
export const LOOK_NAMES = ["dawn", "midday", "golden_hour", "night"] as const;
export type LookName = (typeof LOOK_NAMES)[number];
const S = 2.1;

export interface Look {
  key: string;
  hour: number;
  skyTop: RGB; skyBottom: RGB; fogColour: RGB;
  fogDensity: number; fogNear: number; fogFar: number;
  hazeDensity: number; hazeScaleHeight_m: number; hazeTint: RGB;
  hemisphereSky: RGB; hemisphereGround: RGB; hemisphereIntensity: number;
  sunColour: RGB; sunIntensity: number; sunDirection: RGB;
  paletteTint: RGB; exposure: number; windowEmissive: number; bikeLight: number; wayRelief: number;
  coverPalette: RGB[]; wayPalette: Record<WayColour, RGB>; waterPalette: WaterPalette;
}
export interface WaterPalette { shallow: RGB; deep: RGB; bank: RGB; bed: RGB }
export type WayColour = "carriage" | "resi" | "service" | "cycle" | "foot" | "kerb" | "markings";

export const BASE_COVER: Record<(typeof COVER_CLASSES)[number], RGB> = {
  water: [0.22, 0.36, 0.46], wetland: [0.34, 0.42, 0.3], forest: [0.24, 0.38, 0.2], scrub: [0.44, 0.44, 0.26],
  grass: [0.4, 0.58, 0.25], farmland: [0.52, 0.52, 0.28], bare: [0.46, 0.44, 0.38], rock: [0.52, 0.5, 0.46],
  snow: [0.93, 0.94, 0.95], built: [0.4, 0.5, 0.3], paved: [0.34, 0.34, 0.35], sand: [0.68, 0.62, 0.46],
  lawn: [0.24, 0.46, 0.1], schist: [0.423, 0.407, 0.376],
};
export const BASE_WAY: Record<WayColour, RGB> = {
  carriage: [0.23, 0.24, 0.27], resi: [0.23, 0.24, 0.27], service: [0.23, 0.24, 0.27],
  cycle: [0.55, 0.52, 0.47], foot: [0.55, 0.52, 0.47], kerb: [0.6, 0.63, 0.66], markings: [0.86, 0.84, 0.78],
};
export const WATER_PALETTES: Record<LookName, WaterPalette> = {
  dawn: { shallow: [0.07, 0.14, 0.15], deep: [0.02, 0.06, 0.09], bank: [0.1, 0.1, 0.1], bed: [0.12, 0.11, 0.09] },
  midday: { shallow: [0.09, 0.24, 0.22], deep: [0.02, 0.09, 0.11], bank: [0.16, 0.2, 0.14], bed: [0.2, 0.19, 0.14] },
  golden_hour: { shallow: [0.07, 0.12, 0.12], deep: [0.02, 0.05, 0.07], bank: [0.12, 0.09, 0.08], bed: [0.14, 0.11, 0.08] },
  night: { shallow: [0.015, 0.03, 0.05], deep: [0.005, 0.01, 0.02], bank: [0.02, 0.025, 0.04], bed: [0.03, 0.03, 0.035] },
};

type LookCore = Omit<Look, "key" | "coverPalette" | "wayPalette" | "waterPalette">;
const CORE: Record<LookName, LookCore> = {
  dawn: {
    hour: 5.7, skyTop: [0.17, 0.29, 0.48], skyBottom: [0.94, 0.66, 0.55], fogColour: [0.84, 0.65, 0.57],
    fogDensity: 0, fogNear: 280, fogFar: 2200, hazeDensity: 0.00035, hazeScaleHeight_m: 900, hazeTint: [1, 1, 1],
    hemisphereSky: [0.62, 0.71, 0.85], hemisphereGround: [0.29, 0.29, 0.29], hemisphereIntensity: 0.58 * S,
    sunColour: [1, 0.77, 0.6], sunIntensity: 0.78 * S, sunDirection: [-0.7, 0.36, 0.29],
    paletteTint: [0.84, 0.78, 0.78], exposure: 0.9, windowEmissive: 0.55, bikeLight: 0.55, wayRelief: 0.008,
  },
  midday: {
    hour: 13, skyTop: [0.25, 0.53, 0.82], skyBottom: [0.81, 0.89, 0.93], fogColour: [0.8, 0.85, 0.89],
    fogDensity: 0, fogNear: 520, fogFar: 3000, hazeDensity: 0.0003, hazeScaleHeight_m: 900, hazeTint: [0.66, 0.78, 0.95],
    hemisphereSky: [0.79, 0.86, 0.94], hemisphereGround: [0.48, 0.48, 0.48], hemisphereIntensity: 0.8 * S,
    sunColour: [1, 0.96, 0.86], sunIntensity: 1 * S, sunDirection: [0.35, 0.9, 0.25],
    paletteTint: [1, 1, 1], exposure: 1, windowEmissive: 0, bikeLight: 0, wayRelief: 0.6,
  },
  golden_hour: {
    hour: 19.4, skyTop: [0.42, 0.25, 0.47], skyBottom: [0.94, 0.63, 0.35], fogColour: [0.84, 0.56, 0.37],
    fogDensity: 0.0004, fogNear: 400, fogFar: 2600, hazeDensity: 0.00032, hazeScaleHeight_m: 900, hazeTint: [1, 1, 1],
    hemisphereSky: [0.91, 0.63, 0.42], hemisphereGround: [0.23, 0.23, 0.23], hemisphereIntensity: 0.72 * S,
    sunColour: [1, 0.69, 0.44], sunIntensity: 0.98 * S, sunDirection: [-0.8, 0.38, 0.32],
    paletteTint: [1, 0.8, 0.64], exposure: 0.98, windowEmissive: 0.7, bikeLight: 0.18, wayRelief: 0.008,
  },
  night: {
    hour: 22.6, skyTop: [0.03, 0.05, 0.11], skyBottom: [0.11, 0.16, 0.29], fogColour: [0.05, 0.08, 0.14],
    fogDensity: 0.00072, fogNear: 300, fogFar: 1800, hazeDensity: 0.00041, hazeScaleHeight_m: 900, hazeTint: [1, 1, 1],
    hemisphereSky: [0.16, 0.23, 0.37], hemisphereGround: [0.06, 0.06, 0.06], hemisphereIntensity: 0.52 * S,
    sunColour: [0.62, 0.71, 0.88], sunIntensity: 0.34 * S, sunDirection: [0.3, 0.78, -0.4],
    paletteTint: [0.51, 0.59, 0.75], exposure: 0.6, windowEmissive: 1, bikeLight: 1, wayRelief: 0.008,
  },
};

const mul = (a: RGB, b: RGB, k: number): RGB => [a[0] * b[0] * k, a[1] * b[1] * k, a[2] * b[2] * k];

function makeLook(name: LookName): Look {
  const c = CORE[name];
  return {
    key: name, ...c,
    coverPalette: COVER_CLASSES.map((cls) => mul(BASE_COVER[cls], c.paletteTint, c.exposure)),
    wayPalette: Object.fromEntries(Object.entries(BASE_WAY).map(([k, v]) => [k, mul(v, c.paletteTint, c.exposure)])) as Record<WayColour, RGB>,
    waterPalette: WATER_PALETTES[name],
  };
}
export const LOOKS: Record<LookName, Look> = Object.fromEntries(LOOK_NAMES.map((n) => [n, makeLook(n)])) as Record<LookName, Look>;

export function lookByName(name: string | null | undefined): Look | undefined {
  return name && (LOOK_NAMES as readonly string[]).includes(name) ? LOOKS[name as LookName] : undefined;
}

function lerpValue(a: unknown, b: unknown, s: number): unknown {
  if (typeof a === "number" && typeof b === "number") return a + (b - a) * s;
  if (Array.isArray(a) && Array.isArray(b)) return a.map((v, i) => lerpValue(v, b[i], s));
  if (a && b && typeof a === "object") return Object.fromEntries(Object.entries(a).map(([k, v]) => [k, lerpValue(v, (b as Record<string, unknown>)[k], s)]));
  return a;
}

export function blendLooks(a: Look, b: Look, share: number): Look {
  const s = Math.min(1, Math.max(0, share));
  const out = lerpValue(a, b, s) as Look;
  out.key = s === 0 ? a.key : s === 1 ? b.key : `${a.key}~${b.key}`;
  return out;
}

// The two looks around an hour and the share between them.
export function lookSpan(hour: number): { a: Look; b: Look; share: number; h: number } {
  const h = ((hour % 24) + 24) % 24;
  const list = LOOK_NAMES.map((n) => LOOKS[n]);
  for (let i = 0; i + 1 < list.length; i++) {
    const a = list[i], b = list[i + 1];
    if (h >= a.hour && h <= b.hour) return { a, b, share: (h - a.hour) / (b.hour - a.hour), h };
  }
  const night = LOOKS.night, dawn = LOOKS.dawn;
  const gap = 24 - night.hour + dawn.hour;
  const since = h >= night.hour ? h - night.hour : h + 24 - night.hour;
  return { a: night, b: dawn, share: since / gap, h };
}

export function lookAtHour(hour: number): Look {
  const { a, b, share, h } = lookSpan(hour);
  const out = blendLooks(a, b, share);
  out.hour = h;
  return out;
}

export function nightness(hour: number): number {
  const { a, b, share } = lookSpan(hour);
  if (a.key === "golden_hour" && b.key === "night") return share;
  if (a.key === "night" && b.key === "dawn") return 1 - share;
  return 0;
}

export function halfHourOf(date: Date): number {
  return date.getHours() + (date.getMinutes() >= 30 ? 0.5 : 0);
}

export function lookFor(date: Date, pin: string | null | undefined): Look {
  return lookByName(pin) ?? lookAtHour(halfHourOf(date));
}

// A pinned window hour, or null: a finite number taken modulo 24, anything
// else no pin (as a pinned name that names no look counts as none).
export function windowHourPin(pin: unknown): number | null {
  return typeof pin === "number" && Number.isFinite(pin) ? ((pin % 24) + 24) % 24 : null;
}

// The hour the window glass lights its panes by: the pinned window hour when
// there is one, else the look's own.
export function windowHourOf(look: Look, pin: unknown): number {
  return windowHourPin(pin) ?? look.hour;
}

export interface ScheduleHost {
  apply(look: Look): void;
  now(): Date;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

// Applies the look for now, and again at every half-hour boundary unless pinned.
export class LookSchedule {
  private timer: unknown;
  constructor(private readonly host: ScheduleHost, private pin: string | null = null) {
    this.run();
  }
  private run(): void {
    const now = this.host.now();
    this.host.apply(lookFor(now, this.pin));
    if (lookByName(this.pin)) return;
    const next = new Date(now.getTime());
    next.setMinutes(now.getMinutes() >= 30 ? 60 : 30, 0, 0);
    this.timer = this.host.setTimer(() => { this.timer = undefined; this.run(); }, Math.max(0, next.getTime() - now.getTime()));
  }
  setPin(pin: string | null): void {
    this.stop();
    this.pin = pin;
    this.run();
  }
  stop(): void {
    if (this.timer !== undefined) this.host.clearTimer(this.timer);
    this.timer = undefined;
  }
}

export const CLOUD_COVER = { clear: 0, some_clouds: 0.42, cloudy: 0.82 } as const;
export type Weather = keyof typeof CLOUD_COVER;
export const VIEW_WINDOWS = {
  near: { aheadM: 1200, fogFarM: 950 },
  medium: { aheadM: 2000, fogFarM: 1650 },
  far: { aheadM: 3000, fogFarM: 3000 },
} as const;
export const BEHIND_M = 120;

export function smoothstep(e0: number, e1: number, x: number): number {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

export function weatherUniforms(look: Look, weather: Weather) {
  const cover = CLOUD_COVER[weather];
  const sun = look.sunIntensity / S;
  const lit = look.sunColour.map((c) => c * sun * 1.15 * 0.75 + sun * 0.25) as RGB;
  return {
    cover,
    overcast: smoothstep(0.3, 0.95, cover) * 0.85,
    starWeight: nightness(look.hour),
    sun,
    litCloud: lit,
    cloudAmbient: look.skyBottom.map((c, i) => c + (look.skyTop[i] - c) * 0.45) as RGB,
  };
}

// Fog scaled to end at the view distance's fog far, or fitted to an explicit window.
export function fitLook(look: Look, viewFogFar: number, explicitFogFar?: number): Look {
  const out: Look = { ...look };
  if (explicitFogFar !== undefined) {
    const k = explicitFogFar / look.fogFar;
    out.fogNear = look.fogNear * k;
    out.fogFar = explicitFogFar;
    out.fogDensity = look.fogDensity / k;
    out.hazeDensity = look.hazeDensity / k;
    out.hazeScaleHeight_m = look.hazeScaleHeight_m * k;
  } else if (look.fogFar > viewFogFar) {
    const k = viewFogFar / look.fogFar;
    out.fogNear = look.fogNear * k;
    out.fogFar = viewFogFar;
  }
  return out;
}

// An arena's own night: its look is blended toward the world's after-dark
// values by the nightness of the hour; the sky glows and the glow gains with it.
export interface AfterDark {
  fog_colour: RGB; fog_density: number; sky_top: RGB; sky_bottom: RGB; hemisphere_sky: RGB; hemisphere_ground: RGB;
  hemisphere_intensity: number; moon_colour: RGB; moon_intensity: number; palette_tint: RGB; exposure: number;
  window_emissive: number; sky_glow: number; glow_gain: number;
}

export function afterDarkLook(look: Look, world: { kind?: string; after_dark?: AfterDark | null }): { look: Look; skyGlow: number; glowGain: number } {
  const d = world.after_dark;
  if (world.kind !== "arena" || !d) return { look, skyGlow: 0, glowGain: 1 };
  const n = nightness(look.hour);
  const mix = (a: number, b: number) => a + (b - a) * n;
  const mixRgb = (a: RGB, b: RGB): RGB => [mix(a[0], b[0]), mix(a[1], b[1]), mix(a[2], b[2])];
  const out: Look = {
    ...look,
    fogColour: mixRgb(look.fogColour, d.fog_colour), fogDensity: mix(look.fogDensity, d.fog_density),
    skyTop: mixRgb(look.skyTop, d.sky_top), skyBottom: mixRgb(look.skyBottom, d.sky_bottom),
    hemisphereSky: mixRgb(look.hemisphereSky, d.hemisphere_sky), hemisphereGround: mixRgb(look.hemisphereGround, d.hemisphere_ground),
    hemisphereIntensity: mix(look.hemisphereIntensity, d.hemisphere_intensity),
    sunColour: mixRgb(look.sunColour, d.moon_colour), sunIntensity: mix(look.sunIntensity, d.moon_intensity),
    paletteTint: mixRgb(look.paletteTint, d.palette_tint), exposure: mix(look.exposure, d.exposure),
    windowEmissive: mix(look.windowEmissive, d.window_emissive),
  };
  // The derived palettes follow the new tint and exposure.
  const was = look.paletteTint.map((c) => c * look.exposure), now = out.paletteTint.map((c) => c * out.exposure);
  const retint = (c: RGB): RGB => [0, 1, 2].map((i) => (was[i] > 0 ? (c[i] * now[i]) / was[i] : c[i])) as RGB;
  out.coverPalette = look.coverPalette.map(retint);
  out.wayPalette = Object.fromEntries(Object.entries(look.wayPalette).map(([k, v]) => [k, retint(v)])) as Record<WayColour, RGB>;
  return { look: out, skyGlow: d.sky_glow * n, glowGain: mix(1, d.glow_gain) };
}

// The bloom of an arena world at a look's hour: the blend of the world's
// `glow` entries of the two looks around that hour, strength scaled by the
// after-dark glow gain. Nothing for worlds that define no glow.
export interface Glow { strength: number; threshold: number; radius: number }
export const DEFAULT_GLOW: Glow = { strength: 0.5, threshold: 0.68, radius: 0.65 };
export function glowAt(world: { kind?: string; glow?: Record<string, Partial<Glow>> | null }, hour: number, gain = 1): Glow | undefined {
  if (!world.glow || typeof world.glow !== "object") return undefined;
  if (world.kind !== "arena") return { ...DEFAULT_GLOW, strength: DEFAULT_GLOW.strength * gain };
  const { a, b, share } = lookSpan(hour);
  const entry = (look: Look): Glow => ({ ...DEFAULT_GLOW, ...(world.glow![look.key] ?? {}) });
  const ga = entry(a), gb = entry(b);
  const mix = (x: number, y: number) => x + (y - x) * share;
  return { strength: mix(ga.strength, gb.strength) * gain, threshold: mix(ga.threshold, gb.threshold), radius: mix(ga.radius, gb.radius) };
}
