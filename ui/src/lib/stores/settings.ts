// The rider's settings record: its keys, their checks and defaults, the
// graphics presets, and reading a stored record into a complete, valid one.
// Everything here is pure; the reactive store around it is settings.svelte.ts.

export const SETTINGS_KEY = "quillmost:settings";

export const VIEW_DISTANCES = ["near", "medium", "far"] as const;
export const BUILDING_DETAILS = ["plain", "standard", "rich"] as const;
export const TREE_DETAILS = ["low", "standard", "high"] as const;
export const GROUND_DETAILS = ["off", "low", "standard", "high"] as const;
export const WATER_QUALITIES = ["basic", "low", "medium", "high"] as const;
export const MINIMAPS = ["3d", "flat", "off"] as const;
export const RESOLUTIONS = ["50", "75", "100"] as const;
export const WEATHERS = ["clear", "some_clouds", "cloudy"] as const;
export const LOOKS = ["dawn", "midday", "golden_hour", "night"] as const;
export const INTERFACE_SIZES = ["small", "medium", "large"] as const;
export const ROAD_AHEAD_KM = [1, 2, 3, 5] as const;
export const KIT_SLOTS = ["jersey", "shorts", "sock", "shoe", "helmet", "glasses", "skin", "frame", "bike"] as const;
export const ONBOARDING_SCENES = [
  "welcome", "signin", "name", "weight", "ftp", "hello", "trainer",
  "goal-why", "goal-event", "goal-fit", "goal-faster", "goal-week", "goal-ftp", "goal-build",
] as const;
export const WEEKDAYS = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"] as const;
// The tune list, in the order the tune picker shows it.
export const TUNES = [
  "Lift", "Drive", "Shine", "Surge", "Cruise", "Glide", "Bounce", "Warehouse", "Climb", "Sprint", "Dawn",
  "Breeze", "Neon", "Afterglow", "Pulse", "Circuit", "Tunnel", "Velocity", "Summit", "Rush", "Mantra", "Lotus",
  "Sunset", "Riviera", "Ember", "Squelch", "Midnight", "Horizon", "Spark", "Orbit", "Shuffle", "Voltage",
] as const;

export type ViewDistance = (typeof VIEW_DISTANCES)[number];
export type BuildingDetail = (typeof BUILDING_DETAILS)[number];
export type TreeDetail = (typeof TREE_DETAILS)[number];
export type GroundDetail = (typeof GROUND_DETAILS)[number];
export type WaterQuality = (typeof WATER_QUALITIES)[number];
export type Minimap = (typeof MINIMAPS)[number];
export type Resolution = (typeof RESOLUTIONS)[number];
export type Weather = (typeof WEATHERS)[number];
export type Look = (typeof LOOKS)[number];
export type InterfaceSize = (typeof INTERFACE_SIZES)[number];
export type OnboardingScene = (typeof ONBOARDING_SCENES)[number];

export interface GraphicsDetail {
  viewDistance: ViewDistance;
  buildingDetail: BuildingDetail;
  treeDetail: TreeDetail;
  groundDetail: GroundDetail;
  waterQuality: WaterQuality;
  minimap: Minimap;
}
export const DETAIL_KEYS = [
  "viewDistance", "buildingDetail", "treeDetail", "groundDetail", "waterQuality", "minimap",
] as const satisfies readonly (keyof GraphicsDetail)[];

export interface GraphicsPick {
  detail: GraphicsDetail;
  resolution: Resolution;
}

export interface FtpFrom {
  rideId: number;
  protocol: "ramp";
  startedAtUnixS: number;
}
export interface GoalDraft {
  why?: "event" | "fit" | "faster" | "none";
  kind?: "gran_fondo" | "road_race" | "time_trial" | "gravel" | "hill_climb" | "triathlon" | "charity_ride";
  eventDay?: number;
  start?: "new" | "now_and_then" | "most_weeks";
  faster?: "more_power" | "climbing" | "sprint" | "road";
  segmentId?: string;
  targetS?: number;
  days?: (typeof WEEKDAYS)[number][];
  usualMinutes?: number;
}
export interface BikeSounds {
  chain: boolean;
  stroke: boolean;
  freewheel: boolean;
}

export interface Settings extends GraphicsDetail {
  riderName: string;
  riderMassKg: number;
  riderMassSetAtUnixS: number | null;
  bikeMassKg: number;
  cda: number;
  ftpW: number;
  ftpSetByRider: boolean;
  ftpSetAtUnixS: number | null;
  ftpFrom: FtpFrom | null;
  difficulty: number;
  virtualGears: boolean;
  roadAheadKm: number;
  videoQuality: "auto" | number;
  pictureFit: "fill" | "whole";
  showDraft: boolean;
  showDiagnostics: boolean;
  kitChoice: Record<string, string>;
  workoutRoadId: string | null;
  lastRiderLevelShown: number | null;
  riderId: string;
  resolution: Resolution;
  antialiasing: boolean;
  glowEffects: boolean;
  weather: Weather;
  lookPin: Look | null;
  graphicsChosen: boolean;
  masterVolume: number;
  musicVolume: number;
  effectsVolume: number;
  musicBuildUp: boolean;
  tunesOff: string[];
  bikeSounds: BikeSounds;
  vibration: boolean;
  fullscreen: boolean;
  interfaceSize: InterfaceSize;
  setupDone: boolean;
  tourSeen: boolean;
  gearHintShown: boolean;
  shifterHelpSeen: boolean;
  onboardedAccounts: string[];
  onboardingReached: Record<string, OnboardingScene>;
  goalDrafts: Record<string, GoalDraft>;
  // What the first ride is to be once set-up is done: the ramp test, or
  // nothing. Kept in the record so that the choice survives a restart.
  afterSetup: "ramp_test" | null;
}

export type PresetName = "lightest" | "light" | "balanced" | "best";
export const PRESETS: Record<PresetName, GraphicsDetail> = {
  lightest: { viewDistance: "near", buildingDetail: "plain", treeDetail: "low", groundDetail: "off", waterQuality: "basic", minimap: "flat" },
  light: { viewDistance: "far", buildingDetail: "standard", treeDetail: "low", groundDetail: "off", waterQuality: "medium", minimap: "flat" },
  balanced: { viewDistance: "far", buildingDetail: "standard", treeDetail: "standard", groundDetail: "standard", waterQuality: "medium", minimap: "3d" },
  best: { viewDistance: "far", buildingDetail: "rich", treeDetail: "high", groundDetail: "high", waterQuality: "high", minimap: "3d" },
};
export const PRESET_NAMES = Object.keys(PRESETS) as PresetName[];

export function preset_of(detail: GraphicsDetail): PresetName | "custom" {
  for (const name of PRESET_NAMES) {
    if (DETAIL_KEYS.every((k) => PRESETS[name][k] === detail[k])) return name;
  }
  return "custom";
}

// The pick of a machine nothing is known about: balanced at full resolution,
// with the near view on a phone or tablet.
export function unknown_pick(mobile: boolean): GraphicsPick {
  const detail = { ...PRESETS.balanced };
  if (mobile) detail.viewDistance = "near";
  return { detail, resolution: "100" };
}

// ---------------------------------------------------------------------------
// Checks

type Json = unknown;
const is_object = (v: Json): v is Record<string, Json> => v !== null && typeof v === "object" && !Array.isArray(v);
const is_finite = (v: Json): v is number => typeof v === "number" && Number.isFinite(v);
const is_int = (v: Json): v is number => Number.isInteger(v);
const is_text = (v: Json): v is string => typeof v === "string" && v.length > 0;
const is_bool = (v: Json): v is boolean => typeof v === "boolean";
export function one_of<T extends string | number>(list: readonly T[], v: Json): v is T {
  return (list as readonly Json[]).includes(v);
}
const or = <T>(ok: boolean, v: Json, fallback: T): T => (ok ? (v as T) : fallback);

export const valid_ftp = (v: Json): v is number => is_int(v) && (v as number) >= 50 && (v as number) <= 1000;
export const valid_mass = (v: Json): v is number => is_finite(v) && v > 0;
export const valid_unix_s = (v: Json): v is number => is_int(v) && (v as number) > 0;
export const valid_video_quality = (v: Json): v is "auto" | number =>
  v === "auto" || (is_int(v) && (v as number) >= 144 && (v as number) <= 4320);
export const valid_volume = (v: Json): v is number => is_finite(v) && v >= 0 && v <= 1;
export const valid_name = (v: Json): v is string => typeof v === "string" && v.trim().length > 0;

export function repair_difficulty(v: Json): number {
  return is_finite(v) ? Math.min(1, Math.max(0, v)) : 0.5;
}

function repair_ftp_from(v: Json): FtpFrom | null {
  if (!is_object(v)) return null;
  if (!is_finite(v.rideId) || v.protocol !== "ramp" || !is_finite(v.startedAtUnixS)) return null;
  return { rideId: v.rideId, protocol: "ramp", startedAtUnixS: v.startedAtUnixS };
}

export function repair_kit_choice(v: Json): Record<string, string> {
  const out: Record<string, string> = {};
  if (!is_object(v)) return out;
  for (const slot of KIT_SLOTS) if (typeof v[slot] === "string") out[slot] = v[slot] as string;
  return out;
}

function unique_texts(v: Json, allowed?: readonly string[]): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const x of v) if (is_text(x) && !out.includes(x) && (!allowed || allowed.includes(x))) out.push(x);
  return out;
}

function repair_reached(v: Json): Record<string, OnboardingScene> {
  const out: Record<string, OnboardingScene> = {};
  if (!is_object(v)) return out;
  for (const [alias, scene] of Object.entries(v)) {
    if (alias.length > 0 && one_of(ONBOARDING_SCENES, scene as string)) out[alias] = scene as OnboardingScene;
  }
  return out;
}

const GOAL_WHY = ["event", "fit", "faster", "none"] as const;
const GOAL_KIND = ["gran_fondo", "road_race", "time_trial", "gravel", "hill_climb", "triathlon", "charity_ride"] as const;
const GOAL_START = ["new", "now_and_then", "most_weeks"] as const;
const GOAL_FASTER = ["more_power", "climbing", "sprint", "road"] as const;
const count = (v: Json) => is_int(v) && (v as number) >= 0;

export function repair_goal_draft(v: Json): GoalDraft | null {
  if (!is_object(v)) return null;
  const d: GoalDraft = {};
  if (one_of(GOAL_WHY, v.why as string)) d.why = v.why as GoalDraft["why"];
  if (one_of(GOAL_KIND, v.kind as string)) d.kind = v.kind as GoalDraft["kind"];
  if (count(v.eventDay)) d.eventDay = v.eventDay as number;
  if (one_of(GOAL_START, v.start as string)) d.start = v.start as GoalDraft["start"];
  if (one_of(GOAL_FASTER, v.faster as string)) d.faster = v.faster as GoalDraft["faster"];
  if (is_text(v.segmentId)) d.segmentId = v.segmentId;
  if (count(v.targetS)) d.targetS = v.targetS as number;
  if (Array.isArray(v.days)) d.days = WEEKDAYS.filter((day) => (v.days as Json[]).includes(day));
  if (count(v.usualMinutes)) d.usualMinutes = v.usualMinutes as number;
  return Object.keys(d).length > 0 ? d : null;
}

function repair_goal_drafts(v: Json): Record<string, GoalDraft> {
  const out: Record<string, GoalDraft> = {};
  if (!is_object(v)) return out;
  for (const [key, draft] of Object.entries(v)) {
    const d = key.length > 0 ? repair_goal_draft(draft) : null;
    if (d) out[key] = d;
  }
  return out;
}

function repair_bike_sounds(v: Json): BikeSounds {
  const o = is_object(v) ? v : {};
  return {
    chain: is_bool(o.chain) ? o.chain : true,
    stroke: is_bool(o.stroke) ? o.stroke : true,
    freewheel: is_bool(o.freewheel) ? o.freewheel : true,
  };
}

function new_rider_id(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return "rider-" + Math.random().toString(16).slice(2) + Date.now().toString(16);
}

// ---------------------------------------------------------------------------
// Reading

// What storage holds under the key: nothing (no key, or text that is not
// JSON) or the parsed value.
export type Stored = { present: false } | { present: true; value: Json };

export function parse_stored(text: string | null): Stored {
  if (text === null) return { present: false };
  try {
    return { present: true, value: JSON.parse(text) };
  } catch {
    return { present: false };
  }
}

// Whether start-up can skip the first-launch pick: only a JSON object or
// list counts as a stored record.
export function has_stored_record(text: string | null): boolean {
  const s = parse_stored(text);
  return s.present && s.value !== null && typeof s.value === "object";
}

// Completes a stored value into a valid record. `pick` is the first-launch
// pick, used only when nothing was stored; `mobile` decides the fallback pick.
export function read_settings(stored: Stored, pick: GraphicsPick | null, mobile: boolean): Settings {
  const present = stored.present;
  // A stored list is a record with every key missing; a stored scalar is
  // read like no record, except that set-up counts as done.
  const s: Record<string, Json> = present && is_object(stored.value) ? stored.value : {};
  const fallback = !present && pick ? pick : unknown_pick(mobile);

  const ftp_ok = valid_ftp(s.ftpW);
  const ftp_by_rider = ftp_ok && is_bool(s.ftpSetByRider) ? s.ftpSetByRider : false;
  const detail: GraphicsDetail = {
    viewDistance: or(one_of(VIEW_DISTANCES, s.viewDistance as string), s.viewDistance, fallback.detail.viewDistance),
    buildingDetail: or(one_of(BUILDING_DETAILS, s.buildingDetail as string), s.buildingDetail, fallback.detail.buildingDetail),
    treeDetail: or(one_of(TREE_DETAILS, s.treeDetail as string), s.treeDetail, fallback.detail.treeDetail),
    groundDetail: or(one_of(GROUND_DETAILS, s.groundDetail as string), s.groundDetail, fallback.detail.groundDetail),
    waterQuality: or(one_of(WATER_QUALITIES, s.waterQuality as string), s.waterQuality, fallback.detail.waterQuality),
    minimap: or(one_of(MINIMAPS, s.minimap as string), s.minimap, fallback.detail.minimap),
  };
  let graphics_chosen: boolean;
  if (is_bool(s.graphicsChosen)) graphics_chosen = s.graphicsChosen;
  else if ("graphicsChosen" in s) graphics_chosen = true;
  else {
    const unknown = unknown_pick(mobile).detail;
    graphics_chosen = present && DETAIL_KEYS.some((k) => detail[k] !== unknown[k]);
  }

  return {
    riderName: or(valid_name(s.riderName), s.riderName, "Rider"),
    riderMassKg: or(valid_mass(s.riderMassKg), s.riderMassKg, 75),
    riderMassSetAtUnixS: or(valid_unix_s(s.riderMassSetAtUnixS), s.riderMassSetAtUnixS, null),
    bikeMassKg: or(valid_mass(s.bikeMassKg), s.bikeMassKg, 8),
    cda: 0.32,
    ftpW: ftp_ok ? (s.ftpW as number) : 150,
    ftpSetByRider: ftp_by_rider,
    ftpSetAtUnixS: ftp_by_rider && valid_unix_s(s.ftpSetAtUnixS) ? (s.ftpSetAtUnixS as number) : null,
    ftpFrom: repair_ftp_from(s.ftpFrom),
    difficulty: repair_difficulty(s.difficulty),
    virtualGears: or(is_bool(s.virtualGears), s.virtualGears, true),
    roadAheadKm: or(one_of(ROAD_AHEAD_KM, s.roadAheadKm as number), s.roadAheadKm, 2),
    videoQuality: or(valid_video_quality(s.videoQuality), s.videoQuality, "auto"),
    pictureFit: or(s.pictureFit === "fill" || s.pictureFit === "whole", s.pictureFit, "fill"),
    showDraft: or(is_bool(s.showDraft), s.showDraft, false),
    showDiagnostics: or(is_bool(s.showDiagnostics), s.showDiagnostics, false),
    kitChoice: repair_kit_choice(s.kitChoice),
    workoutRoadId: or(is_text(s.workoutRoadId), s.workoutRoadId, null),
    lastRiderLevelShown: or(is_int(s.lastRiderLevelShown) && (s.lastRiderLevelShown as number) >= 1 && (s.lastRiderLevelShown as number) <= 50, s.lastRiderLevelShown, null),
    riderId: is_text(s.riderId) ? s.riderId : new_rider_id(),
    ...detail,
    resolution: or(one_of(RESOLUTIONS, s.resolution as string), s.resolution, fallback.resolution),
    antialiasing: or(is_bool(s.antialiasing), s.antialiasing, true),
    glowEffects: or(is_bool(s.glowEffects), s.glowEffects, true),
    weather: or(one_of(WEATHERS, s.weather as string), s.weather, "some_clouds"),
    lookPin: or(one_of(LOOKS, s.lookPin as string), s.lookPin, null),
    graphicsChosen: graphics_chosen,
    masterVolume: or(valid_volume(s.masterVolume), s.masterVolume, 0.8),
    musicVolume: or(valid_volume(s.musicVolume), s.musicVolume, 0.7),
    effectsVolume: or(valid_volume(s.effectsVolume), s.effectsVolume, 0.8),
    musicBuildUp: or(is_bool(s.musicBuildUp), s.musicBuildUp, true),
    tunesOff: unique_texts(s.tunesOff, TUNES),
    bikeSounds: repair_bike_sounds(s.bikeSounds),
    vibration: or(is_bool(s.vibration), s.vibration, true),
    fullscreen: or(is_bool(s.fullscreen), s.fullscreen, true),
    interfaceSize: or(one_of(INTERFACE_SIZES, s.interfaceSize as string), s.interfaceSize, "medium"),
    setupDone: is_bool(s.setupDone) ? s.setupDone : present,
    tourSeen: or(is_bool(s.tourSeen), s.tourSeen, false),
    gearHintShown: or(is_bool(s.gearHintShown), s.gearHintShown, false),
    shifterHelpSeen: or(is_bool(s.shifterHelpSeen), s.shifterHelpSeen, false),
    onboardedAccounts: unique_texts(s.onboardedAccounts),
    onboardingReached: repair_reached(s.onboardingReached),
    goalDrafts: repair_goal_drafts(s.goalDrafts),
    afterSetup: s.afterSetup === "ramp_test" ? "ramp_test" : null,
  };
}

// The interface size before the application state exists, to size the page.
export function stored_interface_size(text: string | null): InterfaceSize {
  const s = parse_stored(text);
  const v = s.present && is_object(s.value) ? s.value.interfaceSize : null;
  return one_of(INTERFACE_SIZES, v as string) ? (v as InterfaceSize) : "medium";
}

export const INTERFACE_SCALE: Record<InterfaceSize, number> = { small: 0.6, medium: 0.72, large: 0.85 };

// The viewport of a phone or tablet for an interface size: the meta tag's
// content, or the device width kept.
export function mobile_viewport(size: InterfaceSize, width: number, height: number, upright: boolean): { content: string; scale: number } {
  const e = Math.min(width, height);
  const s = Math.max(width, height);
  const tail = ", user-scalable=no, viewport-fit=cover";
  let o: number;
  if (e >= 600) o = Math.min(e, { small: 640, medium: 560, large: 480 }[size]);
  else if (size === "medium") return { content: "width=device-width, initial-scale=1, maximum-scale=1" + tail, scale: 1 };
  else o = Math.round(e / (size === "small" ? 0.875 : 1.15));
  const r = e / o;
  return { content: `width=${upright ? o : Math.round(s / r)}${tail}`, scale: r };
}
