// The four bikes: frame, fork, bar, wheels, crank and pedals in kit regions,
// built from each model's measurements in the bike's frame (x across, the
// rider's left +X; y up from the ground; z forward from the bottom bracket).
// The moving parts are joints of one skin, so a bike is one draw; the grip
// contacts, the saddle and the top tube are plain nodes beside them.
import { writeGlb, type Vec3 } from "./glb";
import { REGION, skinnedModel, type Bone } from "./body";
import { Builder, add, lerp3, norm, scale, type Extra, type VertexContext } from "./shapes";
import { FRAME_BANDS, bandUv, cellUv } from "./atlas";

export const MODELS = ["race", "aero", "classic", "gravel"] as const;
export type Model = (typeof MODELS)[number];

interface Measured {
  model: Model; leg_m: number; crank_m: number; bottom_bracket_height_m: number; saddle_height_m: number; saddle_fraction: number;
  wheel_radius_m: number; tyre_section_radius_m: number; toptube_radius_m: number; crown_clearance_m: number; front_contact_m: number; rear_contact_m: number;
}
const COMMON = { leg_m: 0.89088, crank_m: 0.1725, bottom_bracket_height_m: 0.266, saddle_height_m: 0.69499, saddle_fraction: 0.78012 };
export const MEASURES: Record<Model, Measured> = {
  race: { model: "race", ...COMMON, wheel_radius_m: 0.336, tyre_section_radius_m: 0.014, toptube_radius_m: 0.015, crown_clearance_m: 0.03916, front_contact_m: 0.59102, rear_contact_m: 0.40398 },
  aero: { model: "aero", ...COMMON, wheel_radius_m: 0.3365, tyre_section_radius_m: 0.0145, toptube_radius_m: 0.02, crown_clearance_m: 0.04174, front_contact_m: 0.58618, rear_contact_m: 0.39882 },
  classic: { model: "classic", ...COMMON, wheel_radius_m: 0.3365, tyre_section_radius_m: 0.0135, toptube_radius_m: 0.0135, crown_clearance_m: 0.03842, front_contact_m: 0.59118, rear_contact_m: 0.39882 },
  gravel: { model: "gravel", ...COMMON, wheel_radius_m: 0.351, tyre_section_radius_m: 0.0205, toptube_radius_m: 0.017, crown_clearance_m: 0.02454, front_contact_m: 0.62859, rear_contact_m: 0.41641 },
};

// What the measurements leave open, per model: our own choices.
const STYLE: Record<Model, { barHalf: number; drop: number; reach: number; flare: number; rimDepth: number; spokes: number; tread: 2 | 3; level: boolean; tubeScale: number; barR: number; middleR: number; aeroTops: boolean }> = {
  race: { barHalf: 0.21, drop: 0.125, reach: 0.08, flare: 0, rimDepth: 0.035, spokes: 20, tread: 2, level: false, tubeScale: 1, barR: 0.0125, middleR: 0.0159, aeroTops: false },
  aero: { barHalf: 0.2, drop: 0.12, reach: 0.085, flare: 0, rimDepth: 0.06, spokes: 16, tread: 2, level: false, tubeScale: 1.35, barR: 0.0125, middleR: 0.0175, aeroTops: true },
  classic: { barHalf: 0.2, drop: 0.14, reach: 0.09, flare: 0, rimDepth: 0.018, spokes: 32, tread: 2, level: true, tubeScale: 0.85, barR: 0.0118, middleR: 0.0138, aeroTops: false },
  gravel: { barHalf: 0.22, drop: 0.11, reach: 0.075, flare: 0.04, rimDepth: 0.025, spokes: 24, tread: 3, level: false, tubeScale: 1.1, barR: 0.0125, middleR: 0.0159, aeroTops: false },
};

const SEAT_ANGLE = (73.5 * Math.PI) / 180;
const HEAD_ANGLE = (72.5 * Math.PI) / 180;

export interface Surface { points: Vec3[]; radius: number; grip_radius: number; half_axes?: [number, number][]; up?: Vec3 }

export interface BikeLayout {
  bb: Vec3; saddle: Vec3; seatCluster: Vec3; headTop: Vec3; headBottom: Vec3; frontAxle: Vec3; rearAxle: Vec3; barCentre: Vec3;
  bar: (side: 1 | -1) => Vec3[]; grips: Record<string, Vec3>; surfaces: Record<string, Surface>;
}

const round = (v: number) => Math.round(v * 1e5) / 1e5;
const r3 = (p: Vec3): Vec3 => [round(p[0]), round(p[1]), round(p[2])];

export function layout(model: Model): BikeLayout {
  const m = MEASURES[model], st = STYLE[model];
  const bb: Vec3 = [0, m.bottom_bracket_height_m, 0];
  const seatDir: Vec3 = [0, Math.sin(SEAT_ANGLE), -Math.cos(SEAT_ANGLE)];
  const headDir: Vec3 = [0, Math.sin(HEAD_ANGLE), -Math.cos(HEAD_ANGLE)];
  const saddle = add(bb, scale(seatDir, m.saddle_height_m));
  const frontAxle: Vec3 = [0, m.wheel_radius_m, m.front_contact_m], rearAxle: Vec3 = [0, m.wheel_radius_m, -m.rear_contact_m];
  const crownY = 2 * m.wheel_radius_m + m.crown_clearance_m + 0.02;
  const headBottom: Vec3 = [0, crownY, m.front_contact_m - (crownY - m.wheel_radius_m) / Math.tan(HEAD_ANGLE) + 0.047];
  const headTop = add(headBottom, scale(headDir, 0.15));
  const seatCluster = st.level ? add(bb, scale(seatDir, (headTop[1] - 0.012 - bb[1]) / seatDir[1])) : add(bb, scale(seatDir, 0.52));
  const barCentre = add(add(headTop, [0, 0.035, 0]), scale(norm([0, 0.1, 0.995]), 0.1));
  const [, by, bz] = barCentre;
  const r = st.drop / 2;
  const bar = (side: 1 | -1): Vec3[] => {
    const pts: Vec3[] = [];
    const w = st.barHalf;
    // The top from the clamp outwards, the bend forward, the hook down and the drop back.
    for (let k = 0; k <= 24; k++) { const x = 0.02 + ((w - 0.045 - 0.02) * k) / 24; pts.push([x, by, bz]); }
    for (let k = 1; k <= 12; k++) { const a = ((Math.PI / 2) * k) / 12; pts.push([w - 0.045 + 0.045 * Math.sin(a), by, bz + 0.045 * (1 - Math.cos(a))]); }
    for (let k = 1; k <= 12; k++) pts.push([w, by - (0.004 * k) / 12, bz + 0.045 + ((st.reach - 0.045) * k) / 12]);
    const cz = bz + st.reach, cy = by - 0.004 - r;
    for (let k = 1; k <= 24; k++) { const a = Math.PI / 2 - (Math.PI * k) / 24; pts.push([w + (st.flare * k) / 24, cy + r * Math.sin(a), cz + r * Math.cos(a)]); }
    for (let k = 1; k <= 12; k++) pts.push([w + st.flare, cy - r, cz - (0.1 * k) / 12]);
    return pts.map((p) => r3([p[0] * side, p[1], p[2]]));
  };
  const grips: Record<string, Vec3> = {};
  const surfaces: Record<string, Surface> = {};
  const cz = bz + st.reach, cy = by - 0.004 - r;
  for (const [side, s] of [[1, "l"], [-1, "r"]] as const) {
    const w = st.barHalf * side, wd = (st.barHalf + st.flare) * side;
    grips[`hood_${s}`] = r3([w, by + 0.03, cz - 0.005]);
    grips[`hoodnose_${s}`] = r3([w, by + 0.05, cz + 0.035]);
    grips[`drop_${s}`] = r3([wd, cy - r, cz - 0.045]);
    grips[`dropnose_${s}`] = r3([wd, cy - r, cz - 0.005]);
    grips[`top_${s}`] = r3([0.12 * side, by, bz]);
    grips[`topnose_${s}`] = r3([0.12 * side, by + 0.004, bz + 0.04]);
    const points = bar(side);
    surfaces[`bar_${s}`] = { points, radius: st.barR, grip_radius: st.barR, ...(st.aeroTops ? { half_axes: points.map((_, k) => (k <= 24 ? [0.022, 0.009] : [st.barR, st.barR]) as [number, number]), up: [0, 1, 0] as Vec3 } : {}) };
    surfaces[`hood_${s}`] = { points: [0, 1, 2, 3, 4].map((k) => r3([w, by + 0.008 + 0.011 * k, cz - 0.03 + 0.018 * k])), radius: 0.028, grip_radius: 0.022 };
    surfaces[`lever_${s}`] = { points: [0, 1, 2, 3, 4].map((k) => r3([w * 0.97, by + 0.04 - 0.03 * k, cz + 0.045 + 0.007 * k])), radius: 0.0088, grip_radius: 0.0065 };
    surfaces[`paddle_${s}`] = { points: [0, 1, 2, 3].map((k) => r3([w * 0.95, by + 0.03 - 0.025 * k, cz + 0.035 + 0.004 * k])), radius: 0.0062, grip_radius: 0.0022 };
  }
  surfaces.bar_middle = { points: [-0.02, -0.01, 0, 0.01, 0.02].map((x) => r3([x, by, bz])), radius: st.middleR, grip_radius: st.middleR };
  return { bb, saddle, seatCluster, headTop, headBottom, frontAxle, rearAxle, barCentre, bar, grips, surfaces };
}

export function measurementFile(model: Model): string {
  const l = layout(model);
  const sorted = Object.fromEntries(Object.keys(l.surfaces).sort().map((k) => [k, l.surfaces[k]]));
  return JSON.stringify({ ...MEASURES[model], surfaces: sorted }) + "\n";
}

export const BIKE_EXTRAS: Extra[] = [{ name: "_bike_height", size: 1 }, { name: "_bike_relief", size: 1 }];
const relief = (tag: string) => (tag === "tape" ? 1 : tag === "file" ? 2 : tag === "knobs" ? 3 : 0);
const bikeExtra = (c: VertexContext) => [c.position[1], relief(c.tag)];

export function bikeBones(model: Model): Bone[] {
  const l = layout(model), m = MEASURES[model];
  const bones: Bone[] = [
    { name: "frame", parent: null, at: [0, 0, 0] },
    { name: "crank", parent: "frame", at: l.bb },
    { name: "pedal_l", parent: "crank", at: [0.11, l.bb[1] - m.crank_m, 0] },
    { name: "pedal_r", parent: "crank", at: [-0.11, l.bb[1] + m.crank_m, 0] },
    { name: "wheel_front", parent: "frame", at: l.frontAxle },
    { name: "wheel_rear", parent: "frame", at: l.rearAxle },
  ];
  const plain = (name: string, at: Vec3): Bone => ({ name, parent: "frame", at, plain: true });
  bones.push(plain("saddle", l.saddle), plain("toptube_rear", lerp3(l.seatCluster, l.headTop, 0.08)), plain("toptube_front", lerp3(l.seatCluster, l.headTop, 0.92)));
  for (const [name, at] of Object.entries(l.grips)) bones.push(plain(name, at));
  return bones;
}

// The frame design chart (first texture coordinates): each frame tube along its band, the
// other bike regions in their cells.
function bikeUv0(c: VertexContext): [number, number] {
  switch (c.region) {
    case REGION.frame: return bandUv(Math.max(0, FRAME_BANDS.indexOf(c.tag as (typeof FRAME_BANDS)[number])), Math.min(1, Math.max(0, c.v)), Math.min(1, Math.max(0, c.u)));
    case REGION.component: return cellUv("component");
    case REGION.tyre: return cellUv("tyre");
    case REGION.metal: return cellUv("metal");
    default: return cellUv("tape");
  }
}

export type BikeLevel = "near" | "far" | "rich";

// How finely each level draws the bike's parts: sides round a tube's section
// (the main frame tubes, the thin stays, fork and small parts, the bar tape,
// hoods, levers), the tape's pieces, segments × sides of the tyres, rims and
// chainring, and which of the smallest parts are drawn at all. The far level is
// for a bike 20–60 px tall: its tube ends that sit inside another part or are
// under a pixel across stay open, and the hubs, spokes and cog (under 2 px
// there) are left out; its few-sided sections are widened to the round one's
// mean width (`widened`) so each part stays as thick on screen.
interface Detail {
  main: number; small: number; tape: number; hood: number; lever: number; tapeBreaks: (count: number) => number[];
  tyre: [number, number]; rim: [number, number]; ring: [number, number]; arm: number; spindle: number; hub: boolean; spokes: boolean; cog: boolean; far: boolean;
}
const everyOther = (count: number) => Array.from({ length: Math.ceil((count - 1) / 2) + 1 }, (_, k) => Math.min(count - 1, 2 * k));
// Each side's bar at far: the straight top in one piece, the bend in three, the reach in one, the drop's half turn in four, the end in one.
const FAR_BAR_BREAKS = [0, 24, 28, 32, 36, 48, 54, 60, 66, 72, 84];
const DETAIL: Record<BikeLevel, Detail> = {
  rich: { main: 12, small: 12, tape: 8, hood: 6, lever: 4, tapeBreaks: everyOther, tyre: [80, 8], rim: [64, 6], ring: [56, 4], arm: 5, spindle: 6, hub: true, spokes: true, cog: true, far: false },
  near: { main: 8, small: 8, tape: 6, hood: 6, lever: 4, tapeBreaks: everyOther, tyre: [40, 6], rim: [32, 4], ring: [28, 4], arm: 5, spindle: 6, hub: true, spokes: true, cog: true, far: false },
  far: { main: 4, small: 3, tape: 3, hood: 4, lever: 3, tapeBreaks: () => FAR_BAR_BREAKS, tyre: [12, 3], rim: [10, 3], ring: [8, 3], arm: 3, spindle: 3, hub: false, spokes: false, cog: false, far: true },
};

// A polygon of n sides round a circle of radius r shows a mean width of 2·n·r·sin(π/n)/π.
const widened = (sides: number) => Math.PI / (sides * Math.sin(Math.PI / sides));

export function bikeGeometry(model: Model, level: BikeLevel, bones: Bone[]): Builder {
  const l = layout(model), m = MEASURES[model], st = STYLE[model];
  const B = new Builder(BIKE_EXTRAS, bikeExtra, { uv0: bikeUv0 });
  const i = (n: string) => bones.findIndex((b) => b.name === n);
  const d = DETAIL[level];
  const R = REGION;
  const tt = m.toptube_radius_m, dt = tt * 1.3 * st.tubeScale, thin = 0.009 * st.tubeScale;
  const frame = i("frame");
  const wide = (sides: number) => (d.far ? widened(sides) : 1);
  // `open`: an end that only the far level leaves open.
  type TubeOpts = { hint?: Vec3; seam?: boolean; along0?: number; open?: boolean; bone?: number };
  const part = (a: Vec3, b: Vec3, ra: [number, number], rb: [number, number], sides: number, region: number, tag: string, o: TubeOpts = {}) => {
    const k = wide(sides);
    B.tube(a, b, [ra[0] * k, ra[1] * k], [rb[0] * k, rb[1] * k], sides, o.bone ?? frame, region, tag, { hint: o.hint, seam: o.seam, along0: o.along0, ...(d.far && o.open ? { caps: false } : {}) });
  };
  const tube = (a: Vec3, b: Vec3, ra: number, rb: number, region: number, tag = "", sides = d.main, o: TubeOpts = { open: true }) => part(a, b, [ra, ra], [rb, rb], sides, region, tag, o);
  // Frame: top, down and seat tubes, head tube, stays, fork.
  tube(l.seatCluster, l.headTop, tt, tt, R.frame, "top");
  tube(l.bb, l.headBottom, dt, dt * 0.9, R.frame, "down");
  tube(l.bb, l.seatCluster, dt * 0.85, tt, R.frame, "seat");
  tube(add(l.headBottom, [0, -0.01, 0.003]), add(l.headTop, [0, 0.01, -0.003]), tt * 1.5, tt * 1.4, R.frame, "head");
  for (const sx of [1, -1]) {
    tube(add(l.bb, [0.02 * sx, 0, -0.02]), add(l.rearAxle, [0.065 * sx, 0, 0]), thin, thin * 0.8, R.frame, "chainstay", d.small);
    tube(add(l.seatCluster, [0.01 * sx, -0.02, 0]), add(l.rearAxle, [0.065 * sx, 0, 0]), thin * 0.9, thin * 0.7, R.frame, "seatstay", d.small);
    tube(add(l.headBottom, [0.025 * sx, -0.01, 0]), add(l.frontAxle, [0.05 * sx, 0, 0]), thin * 1.5, thin, R.frame, "fork", d.small);
  }
  tube(add(l.headBottom, [-0.03, 0, 0]), add(l.headBottom, [0.03, 0, 0]), 0.018, 0.018, R.frame, "crown", d.small, {});
  // Seat post, saddle, stem (its top closed: it is seen from above).
  tube(l.seatCluster, add(l.saddle, [0, -0.025, 0.006]), 0.0135, 0.0135, R.component, "", d.small);
  B.box(add(l.saddle, [0, -0.012, -0.03]), [0.065, 0.012, 0.07], frame, R.component, "saddle");
  B.box(add(l.saddle, [0, -0.012, 0.07]), [0.022, 0.01, 0.07], frame, R.component, "saddle");
  tube(l.headTop, add(l.headTop, [0, 0.035, 0]), 0.017, 0.017, R.component, "", d.main, {});
  tube(add(l.headTop, [0, 0.035, 0]), l.barCentre, 0.016, 0.016, R.component, "", d.small);
  // Bar: the clamp section bare, the rest taped.
  tube([-0.02, l.barCentre[1], l.barCentre[2]], [0.02, l.barCentre[1], l.barCentre[2]], st.middleR, st.middleR, R.component, "", d.small);
  for (const side of [1, -1] as const) {
    const pts = l.bar(side);
    const breaks = d.tapeBreaks(pts.length);
    // The tape's turns run on from one piece of the bar to the next.
    let along = 0;
    for (let k = 0; k + 1 < breaks.length; k++) {
      const a = pts[breaks[k]], b = pts[breaks[k + 1]];
      tube(a, b, st.barR, st.barR, R.tape, "tape", d.tape, { along0: along, seam: true, open: true });
      along += Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
    }
    const s = side > 0 ? "l" : "r";
    const hood = l.surfaces[`hood_${s}`].points, lever = l.surfaces[`lever_${s}`].points;
    tube(hood[0], hood[hood.length - 1], 0.018, 0.014, R.component, "", d.hood, {});
    tube(lever[0], lever[lever.length - 1], 0.006, 0.005, R.metal, "", d.lever);
  }
  // Wheels: tyre, rim, spokes, hub, each on its wheel's joint.
  for (const [name, axle] of [["wheel_front", l.frontAxle], ["wheel_rear", l.rearAxle]] as const) {
    const w = i(name);
    const tyreR = m.tyre_section_radius_m, wheelR = m.wheel_radius_m;
    const kt = wide(d.tyre[1]), kr = wide(d.rim[1]);
    B.torus(axle, [1, 0, 0], wheelR - tyreR, [tyreR * kt, tyreR * kt], d.tyre[0], d.tyre[1], w, R.tyre, st.tread === 3 ? "knobs" : "file");
    B.torus(axle, [1, 0, 0], wheelR - 2 * tyreR - st.rimDepth / 2 + 0.003, [(st.rimDepth / 2) * kr, 0.0095 * kr], d.rim[0], d.rim[1], w, R.component, "rim");
    if (d.hub) B.tube(add(axle, [-0.05, 0, 0]), add(axle, [0.05, 0, 0]), [0.018, 0.018], [0.018, 0.018], 6, w, R.metal, "hub");
    if (d.spokes) {
      const spokes = level === "rich" ? st.spokes : Math.min(st.spokes, 16);
      for (let k = 0; k < spokes; k++) {
        const a = (2 * Math.PI * k) / spokes, sx = k % 2 ? 1 : -1;
        const rimAt = add(axle, [0, Math.cos(a) * (wheelR - 2 * tyreR - st.rimDepth), Math.sin(a) * (wheelR - 2 * tyreR - st.rimDepth)]);
        B.tube(add(axle, [0.035 * sx, 0, 0]), rimAt, [0.0012, 0.0012], [0.0012, 0.0012], 3, w, R.metal, "spoke", { caps: false });
      }
    }
  }
  // Drivetrain: chainring and arms on the crank, pedals on theirs.
  const crank = i("crank");
  const kg = wide(d.ring[1]);
  B.torus(add(l.bb, [-0.045, 0, 0]), [1, 0, 0], 0.095, [0.008 * kg, 0.003 * kg], d.ring[0], d.ring[1], crank, R.metal, "ring");
  const pl = bones[i("pedal_l")].at, pr = bones[i("pedal_r")].at;
  const arm = { hint: [1, 0, 0] as Vec3, bone: crank, open: true };
  part(add(l.bb, [0.075, 0, 0]), [0.075, pl[1], pl[2]], [0.012, 0.008], [0.01, 0.007], d.arm, R.component, "arm", arm);
  part(add(l.bb, [-0.075, 0, 0]), [-0.075, pr[1], pr[2]], [0.012, 0.008], [0.01, 0.007], d.arm, R.component, "arm", arm);
  part(add(l.bb, [-0.08, 0, 0]), add(l.bb, [0.08, 0, 0]), [0.014, 0.014], [0.014, 0.014], d.spindle, R.metal, "spindle", { bone: crank, open: true });
  B.box(pl, [0.035, 0.008, 0.045], i("pedal_l"), R.component, "pedal");
  B.box(pr, [0.035, 0.008, 0.045], i("pedal_r"), R.component, "pedal");
  // The chain along the drive side, and the cog on the rear wheel.
  tube(add(l.bb, [-0.045, 0.095, 0]), add(l.rearAxle, [-0.045, 0.035, 0]), 0.003, 0.003, R.metal, "chain", 3);
  tube(add(l.bb, [-0.045, -0.095, 0]), add(l.rearAxle, [-0.045, -0.035, 0]), 0.003, 0.003, R.metal, "chain", 3);
  if (d.cog) B.torus(add(l.rearAxle, [-0.045, 0, 0]), [1, 0, 0], 0.035, [0.005, 0.005], 12, 4, i("wheel_rear"), R.metal, "cog");
  return B;
}

export function bikeFile(model: Model, level: BikeLevel): Uint8Array {
  const bones = bikeBones(model);
  const B = bikeGeometry(model, level, bones);
  const name = level === "near" ? `bike_${model}` : `bike_${model}_${level}`;
  return writeGlb(skinnedModel(name, bones, B, BIKE_EXTRAS, [name, "frame"]));
}
