// The light on the figures from the recipe's lighting keys at a video time.
import type { LightingKeyframe } from "../api/route_editor";

export type LightingKey = LightingKeyframe;
export interface Light extends Omit<LightingKeyframe, "at_s"> {
  // Towards the sun, world axes.
  direction: [number, number, number];
  // Linear 0..1 of the sun's colour.
  colour: [number, number, number];
}

// A track without lighting keys: a white sun from high in the south.
const UNLIT: Omit<Light, "direction" | "colour"> = { azimuth_deg: 180, elevation_deg: 45, intensity: 2.6, shadow_strength: 0.5, temperature_k: 6500, ambient: 1.4 };

const lerp = (a: number, b: number, f: number) => a + (b - a) * f;
const wrap = (deg: number) => ((deg % 360) + 360) % 360;

// The azimuth between two keys along the shorter arc.
export function azimuthBetween(a: number, b: number, f: number): number {
  let d = wrap(b) - wrap(a);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return wrap(wrap(a) + d * f);
}

export function sunDirection(azimuth_deg: number, elevation_deg: number): [number, number, number] {
  const a = (azimuth_deg * Math.PI) / 180;
  const e = (elevation_deg * Math.PI) / 180;
  return [Math.sin(a) * Math.cos(e), Math.sin(e), -Math.cos(a) * Math.cos(e)];
}

// The usual black-body fit of a colour temperature to RGB (sRGB 0..1).
export function temperatureColour(kelvin: number): [number, number, number] {
  const t = Math.max(1000, Math.min(40000, kelvin)) / 100;
  const c = (x: number) => Math.max(0, Math.min(255, x)) / 255;
  const r = t <= 66 ? 255 : 329.698727446 * Math.pow(t - 60, -0.1332047592);
  const g = t <= 66 ? 99.4708025861 * Math.log(t) - 161.1195681661 : 288.1221695283 * Math.pow(t - 60, -0.0755148492);
  const b = t >= 66 ? 255 : t <= 19 ? 0 : 138.5177312231 * Math.log(t - 10) - 305.0447927307;
  return [c(r), c(g), c(b)];
}

export function lightAt(keys: readonly LightingKey[], t: number): Light {
  let v: Omit<Light, "direction" | "colour">;
  let white = false;
  if (keys.length === 0) {
    v = UNLIT;
    white = true;
  } else if (!(t > keys[0].at_s)) v = keys[0];
  else if (t >= keys[keys.length - 1].at_s) v = keys[keys.length - 1];
  else {
    let i = 0;
    while (keys[i + 1].at_s <= t) i++;
    const a = keys[i];
    const b = keys[i + 1];
    const span = b.at_s - a.at_s;
    const f = span > 0 ? (t - a.at_s) / span : 0;
    v = {
      azimuth_deg: azimuthBetween(a.azimuth_deg, b.azimuth_deg, f),
      elevation_deg: lerp(a.elevation_deg, b.elevation_deg, f),
      intensity: lerp(a.intensity, b.intensity, f),
      shadow_strength: lerp(a.shadow_strength, b.shadow_strength, f),
      temperature_k: lerp(a.temperature_k, b.temperature_k, f),
      ambient: lerp(a.ambient, b.ambient, f),
    };
  }
  const out = { ...v, azimuth_deg: wrap(v.azimuth_deg) };
  return { ...out, direction: sunDirection(out.azimuth_deg, out.elevation_deg), colour: white ? [1, 1, 1] : temperatureColour(out.temperature_k) };
}
