// The still backdrop's decisions: which scenery the root shows, its light
// at this hour, the picture of a scenery in a light (an SVG drawn from a
// seeded scatter, so the same place and light always give the same picture),
// its framing in the element and the two layers it cross-fades between.
import { lookByName, lookFor, nightness, type Look } from "../lib/world3d/looks";
import { scenery_of, type Scenery } from "../screens/roads/ride-start";

export type { Scenery };
export type Light = "night" | "golden";
export type ArtStyle = "paris" | "berlin" | "muenchen" | "neon" | "alpine" | "lake" | "coast";
export const ART_STYLES: Record<Scenery, ArtStyle> = {
  paris: "paris",
  berlin: "berlin",
  munich: "muenchen",
  arena: "neon",
  mountains: "alpine",
  lake: "lake",
  coast: "coast",
};

// The screens that have a picture of their own, or none behind them.
const WITHOUT_BACKDROP = ["ride", "editor", "route-editor", "signin", "onboarding", "unreachable", "update"];
export const shows_backdrop = (screen: string) => !WITHOUT_BACKDROP.includes(screen);

// The scenery behind the screens: the road pointed at, else the road shown,
// else the first live road; Paris when there is none. The summary's own
// scenery wins while it is open.
export function still_scenery(o: {
  hovered: string | null;
  still: string | null;
  live: readonly string[] | null;
  summary_open: boolean;
  summary_scenery: Scenery | null;
}): Scenery {
  if (o.summary_open && o.summary_scenery) return o.summary_scenery;
  const road = o.hovered ?? o.still ?? o.live?.find((id) => !!id) ?? null;
  return road ? scenery_of(road) : "paris";
}

// The light of a look: night for the night preset, or for a blend whose
// hour weighs more than half towards night.
export function light_of(look: Pick<Look, "key" | "hour">): Light {
  if (look.key === "night") return "night";
  return look.key.includes("~") && nightness(look.hour) > 0.5 ? "night" : "golden";
}
// The look now: the pinned preset, or the look of the half hour.
export const look_now = (now: Date, pin: string | null): Look => lookFor(now, lookByName(pin) ? pin : null);

// Framing: the picture is 1600 × 900 units drawn to cover the element; it is
// shifted sideways, within what the crop allows, to keep the landmark in view.
export const PICTURE_W = 1600;
export const PICTURE_H = 900;
const LANDMARK_X: Partial<Record<Scenery, number>> = { paris: 1238, berlin: 1241, munich: 1240 };
export function framing_shift(scenery: Scenery, w: number, h: number): number {
  if (!(w > 0 && h > 0)) return 0;
  const visible = Math.min(PICTURE_W, (PICTURE_H * w) / h);
  const room = (PICTURE_W - visible) / 2;
  const want = (LANDMARK_X[scenery] ?? PICTURE_W / 2) - PICTURE_W / 2;
  return Math.round(Math.max(-room, Math.min(room, want)) * 10) / 10 || 0;
}

// The scatter's draws: a Lehmer generator, each draw in (0, 1).
export function lehmer(seed: number): () => number {
  let x = seed;
  return () => {
    x = (x * 16807) % 2147483647;
    return x / 2147483647;
  };
}
export const picture_seed = (style: ArtStyle) => style.length * 131 + 7;

// The two picture layers and which one is in front.
export interface Layer {
  scenery: Scenery;
  light: Light;
}
export interface Layers {
  layers: [Layer | null, Layer | null];
  front: 0 | 1;
}
// A new scenery or light goes into the back layer, which comes to the front;
// the picture already in front asks for nothing.
export function next_layers(now: Layers, want: Layer): Layers | null {
  const shown = now.layers[now.front];
  if (shown && shown.scenery === want.scenery && shown.light === want.light) return null;
  const back: 0 | 1 = now.front === 0 ? 1 : 0;
  const layers: [Layer | null, Layer | null] = [...now.layers];
  layers[back] = { ...want };
  return { layers, front: back };
}

// ---- the picture

interface Palette {
  far: string;
  middle: string;
  near: string;
}
const LANDSCAPE: Record<ArtStyle, { day: Palette; night: Palette }> = {
  alpine: { day: p("#9c86a8", "#7f9a4e", "#5f7f36"), night: p("#2a3550", "#1e3326", "#1b2d1c") },
  paris: { day: p("#b39aa6", "#b49c80", "#8f7b66"), night: p("#2b3049", "#262a36", "#20242c") },
  berlin: { day: p("#9aa1bd", "#8f9497", "#6e7476"), night: p("#252d45", "#22293a", "#1c2230") },
  muenchen: { day: p("#a39ab6", "#a88a72", "#6f7d4c"), night: p("#27304a", "#2a2733", "#1c2a22") },
  lake: { day: p("#a092b0", "#86a061", "#6a8a48"), night: p("#26334f", "#1d3328", "#1a2a20") },
  coast: { day: p("#b496a0", "#c9a36e", "#a98653"), night: p("#2a3350", "#2b2d2a", "#24261f") },
  neon: { day: p("#2a0f52", "#13072a", "#0d0520"), night: p("#2a0f52", "#13072a", "#0d0520") },
};
function p(far: string, middle: string, near: string): Palette {
  return { far, middle, near };
}
const SKIES = {
  neon: ["#090418", "#1d0b3d", "#3a1468"],
  night: ["#0a1128", "#1a2747", "#2a3a5c"],
  day: ["#5b6fae", "#e8a27a", "#f6cf8e"],
};
const CITY: ArtStyle[] = ["paris", "berlin", "muenchen"];
const n = (v: number) => String(Math.round(v * 10) / 10);
const n2 = (v: number) => String(Math.round(v * 100) / 100);

// The picture's SVG content for a scenery in a light; `id` keeps the
// gradients of two layers apart. Everything in it is ours: numbers and the
// colours above.
export function picture_svg(scenery: Scenery, light: Light, id: string): string {
  const style = ART_STYLES[scenery];
  const neon = style === "neon";
  const night = light === "night";
  const night_mode = night || neon;
  const draw = lehmer(picture_seed(style));
  const c = night ? LANDSCAPE[style].night : LANDSCAPE[style].day;
  const out: string[] = [];

  // Sky, and the sun's glow by day.
  const sky = neon ? SKIES.neon : night ? SKIES.night : SKIES.day;
  out.push(
    `<defs><linearGradient id="${id}-sky" x1="0" y1="0" x2="0" y2="1">` +
      `<stop offset="0" stop-color="${sky[0]}"/><stop offset="0.6" stop-color="${sky[1]}"/><stop offset="1" stop-color="${sky[2]}"/></linearGradient>` +
      `<radialGradient id="${id}-sun" cx="0.72" cy="0.42" r="0.35">` +
      `<stop offset="0" stop-color="#fff2c8" stop-opacity="0.95"/><stop offset="0.25" stop-color="#ffd08a" stop-opacity="0.5"/><stop offset="1" stop-color="#ffb070" stop-opacity="0"/></radialGradient>` +
      `<radialGradient id="${id}-glow"><stop offset="0" stop-color="#ff4fd8" stop-opacity="0.85"/><stop offset="1" stop-color="#ff4fd8" stop-opacity="0"/></radialGradient></defs>`,
    `<rect width="1600" height="900" fill="url(#${id}-sky)"/>`,
  );
  if (!night_mode) out.push(`<rect width="1600" height="900" fill="url(#${id}-sun)"/>`);

  // Stars.
  if (night_mode) {
    for (let i = 0; i < 80; i++) {
      const x = draw() * 1600, y = draw() * 330, r = draw() * 1.4 + 0.3, o = draw() * 0.6 + 0.2;
      out.push(`<circle class="star" cx="${n(x)}" cy="${n(y)}" r="${n2(r)}" fill="#fff" opacity="${n2(o)}"/>`);
    }
  }

  // The far layer.
  if (style === "alpine") {
    out.push(
      `<path d="M0 520 L0 400 L140 330 L260 390 L420 250 L560 370 L700 300 L860 410 L1010 270 L1160 380 L1300 310 L1450 400 L1600 350 L1600 620 L0 620 Z" fill="${c.far}"/>`,
      `<path d="M420 250 L385 280 L405 276 L420 290 L438 274 L456 282 Z M1010 270 L975 300 L995 296 L1010 310 L1028 294 L1046 302 Z" fill="#fff" opacity="${night ? 0.25 : 0.7}"/>`,
    );
  } else if (style === "coast") {
    out.push(
      `<rect y="470" width="1600" height="60" fill="${night ? "#18304a" : "#3d86a8"}"/>`,
      `<path d="M0 430 L120 420 L210 450 L260 530 L0 530 Z" fill="${c.middle}"/>`,
      `<rect y="530" width="1600" height="90" fill="${c.middle}"/>`,
    );
  } else if (neon) {
    out.push(`<circle cx="800" cy="400" r="140" fill="url(#${id}-glow)"/>`, `<rect y="520" width="1600" height="380" fill="${c.near}"/>`);
    for (let i = 0; i < 18; i++) {
      const x = -700 + (3000 * i) / 17;
      out.push(`<line x1="800" y1="520" x2="${n(x)}" y2="900" stroke="#ff4fd8" stroke-width="2" opacity="0.6"/>`);
    }
    for (let k = 1, y = 520; y < 900; k++) {
      y += 6 * k;
      if (y < 900) out.push(`<line x1="0" y1="${n(y)}" x2="1600" y2="${n(y)}" stroke="#4fd8ff" stroke-width="1.5" opacity="0.5"/>`);
    }
  } else {
    if (style === "muenchen") {
      out.push(
        `<path d="M0 500 L110 430 L230 470 L360 400 L480 460 L640 410 L780 470 L930 420 L1080 470 L1250 415 L1420 465 L1600 430 L1600 520 L0 520 Z" fill="${c.far}" opacity="0.8"/>`,
        `<path d="M360 400 L335 418 L385 418 Z M640 410 L612 430 L668 430 Z M1250 415 L1222 434 L1278 434 Z" fill="#fff" opacity="${night ? 0.25 : 0.7}"/>`,
      );
    }
    out.push(`<path d="M0 500 Q400 440 800 490 T1600 470 L1600 620 L0 620 Z" fill="${c.far}"/>`);
  }

  // Cities: a skyline, the landmark, the river.
  if (CITY.includes(style)) {
    const tallest = style === "muenchen" ? 70 : 110;
    const windows: string[] = [];
    for (let x = 0; x < 1600; ) {
      const w = 40 + draw() * 70, h = 50 + draw() * tallest;
      out.push(`<rect x="${n(x)}" y="${n(540 - h)}" width="${n(w)}" height="${n(h)}" fill="${c.middle}"/>`);
      if (night) {
        for (let k = 0; k < 6; k++) {
          const wx = x + 3 + draw() * (w - 8), wy = 540 - h + 4 + draw() * (h - 11), o = draw() * 0.7;
          windows.push(`<rect class="window" x="${n(wx)}" y="${n(wy)}" width="5" height="7" fill="#ffd27f" opacity="${n2(o)}"/>`);
        }
      }
      x += w + 4;
    }
    out.push(...windows);
    out.push(landmark(style, c, night));
    const river = style === "paris" ? (night ? "#1b2840" : "#6f8fa8") : c.near;
    out.push(`<rect y="540" width="1600" height="40" fill="${river}" opacity="0.9"/>`);
  }
  if (style === "lake") out.push(`<rect y="520" width="1600" height="70" fill="${night ? "#15263d" : "#5f9ab4"}"/>`);

  // The near hill and its trees.
  if (!neon) {
    out.push(`<path d="M0 590 Q420 565 820 592 T1600 582 L1600 900 L0 900 Z" fill="${c.near}"/>`);
    if (style === "alpine" || style === "lake" || style === "coast") {
      const tree = night ? "#14261a" : "#5d7d33";
      for (let i = 0; i < 22; i++) {
        const x = draw() * 1600, y = 520 + draw() * 70, s = 30 + draw() * 45;
        out.push(`<ellipse class="tree" cx="${n(x)}" cy="${n(y + s / 2)}" rx="${n(s * 0.32)}" ry="${n(s / 2)}" fill="${tree}"/>`);
      }
    }
  }

  // The road, curving away to the horizon.
  const road = neon ? "#1a0b33" : night ? "#2c3038" : "#55525a";
  const line = neon ? "#ff4fd8" : night ? "#9aa3b2" : "#f2ead8";
  out.push(
    `<path d="M520 900 C760 780 1010 700 968 520 L984 520 C1060 700 1000 800 1260 900 Z" fill="${road}"/>`,
    `<path d="M890 900 C960 780 1040 690 976 522" fill="none" stroke="${line}" stroke-width="5" stroke-dasharray="26 34" opacity="0.8"/>`,
  );
  return out.join("");
}

function landmark(style: ArtStyle, c: Palette, night: boolean): string {
  const f = `fill="${c.near}"`;
  if (style === "paris") {
    // A lattice tower on four splayed legs, x 1205 to 1271.
    return (
      `<path d="M1205 540 L1232 330 L1235 170 L1238 120 L1241 170 L1244 330 L1271 540 L1254 540 Q1238 470 1222 540 Z" ${f}/>` +
      `<path d="M1218 430 L1258 430 M1227 330 L1249 330 M1232 250 L1244 250" stroke="${c.near}" stroke-width="5"/>`
    );
  }
  if (style === "berlin") {
    // A television tower: mast, sphere, and its light at night.
    return (
      `<rect x="1233" y="120" width="6" height="420" ${f}/><rect x="1228" y="280" width="16" height="260" ${f}/>` +
      `<circle cx="1241" cy="250" r="24" ${f}/>` +
      (night ? `<circle cx="1236" cy="118" r="3.5" fill="#ff3b3b"/>` : "")
    );
  }
  // The town hall with its tower, the cathedral's two towers and their
  // hoods, and the old church tower.
  return (
    `<rect x="1150" y="430" width="150" height="110" ${f}/><rect x="1226" y="300" width="28" height="130" ${f}/><path d="M1226 300 L1240 262 L1254 300 Z" ${f}/>` +
    `<rect x="1320" y="340" width="30" height="200" ${f}/><rect x="1364" y="340" width="30" height="200" ${f}/>` +
    `<path d="M1318 342 Q1335 300 1352 342 Z M1362 342 Q1379 300 1396 342 Z" ${f}/>` +
    `<rect x="1060" y="370" width="26" height="170" ${f}/><path d="M1058 372 L1073 330 L1088 372 Z" ${f}/>`
  );
}
