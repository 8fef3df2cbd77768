// The settings record as shared state: read once, changed only through these
// operations, saved whole after each change, and each change the rider made
// handed to the usage tracker.
import {
  BUILDING_DETAILS, DETAIL_KEYS, GROUND_DETAILS, INTERFACE_SIZES, LOOKS, MINIMAPS, PRESETS, RESOLUTIONS,
  ROAD_AHEAD_KM, SETTINGS_KEY, TREE_DETAILS, TUNES, VIEW_DISTANCES, WATER_QUALITIES, WEATHERS,
  one_of, parse_stored, preset_of, read_settings, repair_difficulty, repair_goal_draft, repair_kit_choice,
  valid_ftp, valid_mass, valid_name, valid_video_quality, valid_volume,
  type GoalDraft, type GraphicsDetail, type GraphicsPick, type InterfaceSize, type OnboardingScene,
  type PresetName, type Settings,
} from "./settings";
import { storage_get, storage_set } from "./page-storage";

export interface RiderNumbersChange {
  ftp_w?: number;
  rider_kg?: number;
  source: string;
  set_at: number;
}
export interface SettingChangeSink {
  settingsChanged(before: Settings, after: Settings): void;
  presetApplied(was: PresetName | "custom", now: PresetName): void;
}
export interface AccountNumbers {
  ftp_w?: unknown;
  ftp_source?: unknown;
  ftp_set_at?: unknown;
  rider_kg?: unknown;
  rider_kg_set_at?: unknown;
}

const now_s = () => Math.floor(Date.now() / 1000);
const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
const FALLBACK: Record<keyof GraphicsDetail | "resolution", string> = {
  viewDistance: "far", buildingDetail: "standard", treeDetail: "standard", groundDetail: "standard",
  waterQuality: "medium", minimap: "3d", resolution: "100",
};
const ALLOWED: Record<keyof GraphicsDetail | "resolution", readonly string[]> = {
  viewDistance: VIEW_DISTANCES, buildingDetail: BUILDING_DETAILS, treeDetail: TREE_DETAILS,
  groundDetail: GROUND_DETAILS, waterQuality: WATER_QUALITIES, minimap: MINIMAPS, resolution: RESOLUTIONS,
};

export class SettingsStore {
  record: Settings = $state() as Settings;
  private saved: Settings;
  private applying_preset = false;
  // Set by the root: where rider changes and rider numbers go.
  tracker: SettingChangeSink | null = null;
  numbers_sink: ((change: RiderNumbersChange) => void) | null = null;

  constructor(pick: GraphicsPick | null, mobile: boolean, stored_text: string | null = storage_get(SETTINGS_KEY)) {
    const record = read_settings(parse_stored(stored_text), pick, mobile);
    storage_set(SETTINGS_KEY, JSON.stringify(record));
    this.record = record;
    this.saved = copy(record);
  }

  private change(update: Partial<Settings>, how: "rider" | "silent" = "rider"): void {
    this.record = { ...this.record, ...update };
    this.save(how);
  }

  private save(how: "rider" | "silent"): void {
    const after = $state.snapshot(this.record) as Settings;
    storage_set(SETTINGS_KEY, JSON.stringify(after));
    const before = this.saved;
    this.saved = copy(after);
    if (how === "rider" && !this.applying_preset) this.tracker?.settingsChanged(before, after);
  }

  setDifficulty(v: number) {
    this.change({ difficulty: repair_difficulty(v) });
  }
  setRoadAheadKm(v: number) {
    if (one_of(ROAD_AHEAD_KM, v)) this.change({ roadAheadKm: v });
  }
  setVideoQuality(v: "auto" | number) {
    if (valid_video_quality(v)) this.change({ videoQuality: v });
  }
  setPictureFit(v: string) {
    if (v === "fill" || v === "whole") this.change({ pictureFit: v });
  }
  setFlag(key: "virtualGears" | "showDraft" | "showDiagnostics" | "glowEffects" | "musicBuildUp" | "vibration" | "fullscreen", on: boolean) {
    this.change({ [key]: on });
  }
  markGearHintShown() {
    if (!this.record.gearHintShown) this.change({ gearHintShown: true });
  }
  markTourSeen() {
    if (!this.record.tourSeen) this.change({ tourSeen: true });
  }
  markShifterHelpSeen() {
    if (!this.record.shifterHelpSeen) this.change({ shifterHelpSeen: true });
  }
  setRiderMassKg(kg: number, source: string, tell: boolean) {
    if (!valid_mass(kg)) return;
    if (kg === this.record.riderMassKg && this.record.riderMassSetAtUnixS !== null) return;
    const set_at = now_s();
    this.change({ riderMassKg: kg, riderMassSetAtUnixS: set_at });
    if (tell) this.numbers_sink?.({ rider_kg: kg, source, set_at });
  }
  // Sends the stored weight (set while dragging, told when the ruler settles).
  tellRiderMassKg(source: string) {
    const r = this.record;
    if (r.riderMassSetAtUnixS !== null) this.numbers_sink?.({ rider_kg: r.riderMassKg, source, set_at: r.riderMassSetAtUnixS });
  }
  // Sends the rider's own threshold power likewise.
  // "I know it": the shown threshold power becomes the rider's own, stamped
  // now and sent at once; nothing happens when it already was.
  ownFtp(source: string) {
    const r = this.record;
    if (r.ftpSetByRider) return;
    const set_at = now_s();
    this.change({ ftpSetByRider: true, ftpSetAtUnixS: set_at });
    this.numbers_sink?.({ ftp_w: r.ftpW, source, set_at });
  }
  tellFtpW(source: string) {
    const r = this.record;
    if (r.ftpSetByRider) this.numbers_sink?.({ ftp_w: r.ftpW, source, set_at: r.ftpSetAtUnixS ?? Math.floor(Date.now() / 1000) });
  }
  setBikeMassKg(kg: number) {
    if (valid_mass(kg)) this.change({ bikeMassKg: kg });
  }
  setFtpW(watts: number, source: string | null) {
    if (!valid_ftp(watts)) return;
    const set_at = now_s();
    this.change({ ftpW: watts, ftpSetByRider: true, ftpFrom: null, ftpSetAtUnixS: set_at });
    if (source !== null) this.numbers_sink?.({ ftp_w: watts, source, set_at });
  }
  estimateFtp(watts?: number) {
    const w = watts ?? Math.min(1000, Math.max(50, Math.round(2 * this.record.riderMassKg)));
    this.change({ ftpW: w, ftpSetByRider: false, ftpFrom: null, ftpSetAtUnixS: null });
  }
  knowFtp(watts: number, source: string, tell: boolean) {
    if (!valid_ftp(watts)) return;
    if (watts === this.record.ftpW && this.record.ftpSetByRider) return;
    const set_at = now_s();
    const changed = watts !== this.record.ftpW;
    this.change({ ftpW: watts, ftpSetByRider: true, ...(changed ? { ftpSetAtUnixS: set_at } : {}) });
    if (changed && tell) this.numbers_sink?.({ ftp_w: watts, source, set_at });
  }
  setFtpFrom(v: Settings["ftpFrom"]) {
    this.change({ ftpFrom: v });
  }
  setFtpSetByRider(v: boolean) {
    this.change({ ftpSetByRider: v });
  }
  adoptAccountNumbers(n: AccountNumbers) {
    const u: Partial<Settings> = {};
    if (valid_ftp(n.ftp_w)) {
      u.ftpW = n.ftp_w;
      u.ftpSetByRider = n.ftp_source !== "estimate";
      u.ftpFrom = null;
      u.ftpSetAtUnixS = Number.isInteger(n.ftp_set_at) ? (n.ftp_set_at as number) : null;
    }
    if (valid_mass(n.rider_kg)) {
      u.riderMassKg = n.rider_kg;
      u.riderMassSetAtUnixS = Number.isInteger(n.rider_kg_set_at) ? (n.rider_kg_set_at as number) : null;
    }
    this.change(u, "silent");
  }
  setLastRiderLevelShown(level: number) {
    if (Number.isInteger(level) && level >= 1 && level <= 50 && level > (this.record.lastRiderLevelShown ?? 0)) {
      this.change({ lastRiderLevelShown: level });
    }
  }
  setRiderName(name: string) {
    if (valid_name(name)) this.change({ riderName: name });
  }
  setKitChoice(choice: unknown) {
    this.change({ kitChoice: repair_kit_choice(choice) });
  }
  setLookPin(key: string | null) {
    this.change({ lookPin: one_of(LOOKS, key as string) ? (key as Settings["lookPin"]) : null });
  }
  setDetail(key: keyof GraphicsDetail | "resolution", value: string) {
    if (key === "minimap" && !one_of(MINIMAPS, value)) return;
    const v = ALLOWED[key].includes(value) ? value : FALLBACK[key];
    this.change({ [key]: v, graphicsChosen: true });
  }
  setAntialiasing(on: boolean) {
    this.change({ antialiasing: on, graphicsChosen: true });
  }
  applyQualityPreset(name: PresetName) {
    const was = preset_of(this.record);
    this.applying_preset = true;
    try {
      for (const k of DETAIL_KEYS) this.setDetail(k, PRESETS[name][k]);
    } finally {
      this.applying_preset = false;
    }
    this.tracker?.presetApplied(was, name);
  }
  applyGraphicsCorrection(step: Partial<Record<keyof GraphicsDetail | "resolution", unknown>>) {
    const u: Record<string, string> = {};
    for (const k of [...DETAIL_KEYS, "resolution"] as const) {
      const v = step[k];
      u[k] = typeof v === "string" && ALLOWED[k].includes(v) ? v : FALLBACK[k];
    }
    this.change(u as Partial<Settings>, "silent");
  }
  setWeather(v: string) {
    this.change({ weather: one_of(WEATHERS, v) ? v : "some_clouds" });
  }
  setVolume(key: "masterVolume" | "musicVolume" | "effectsVolume", v: number) {
    if (valid_volume(v)) this.change({ [key]: v });
  }
  setTuneOn(name: string, on: boolean) {
    if (!one_of(TUNES, name)) return;
    const off = this.record.tunesOff.filter((t) => t !== name);
    this.change({ tunesOff: on ? off : [...off, name] });
  }
  setAllTunes(on: boolean) {
    this.change({ tunesOff: on ? [] : [...TUNES] });
  }
  playTune(name: string) {
    if (this.record.tunesOff.includes(name)) this.setTuneOn(name, true);
  }
  setBikeSound(name: "chain" | "stroke" | "freewheel", on: boolean) {
    this.change({ bikeSounds: { ...this.record.bikeSounds, [name]: on } });
  }
  // Stored at once, without a save: no report, the last-saved copy stays.
  setInterfaceSize(size: InterfaceSize) {
    if (!one_of(INTERFACE_SIZES, size)) return;
    this.record = { ...this.record, interfaceSize: size };
    storage_set(SETTINGS_KEY, JSON.stringify($state.snapshot(this.record)));
  }
  setWorkoutRoadId(id: string | null) {
    this.change({ workoutRoadId: typeof id === "string" && id.length > 0 ? id : null });
  }
  finishSetup() {
    this.change({ setupDone: true });
  }
  private onboarded(alias: string): Partial<Settings> {
    const accounts = this.record.onboardedAccounts;
    const reached = { ...this.record.onboardingReached };
    delete reached[alias];
    return {
      onboardedAccounts: alias === "local" || accounts.includes(alias) ? accounts : [...accounts, alias],
      onboardingReached: reached,
    };
  }
  finishOnboarding(alias: string) {
    this.change({ setupDone: true, ...this.onboarded(alias) });
  }
  adoptAccount(alias: string) {
    this.change(this.onboarded(alias), "silent");
  }
  reachScene(alias: string, scene: OnboardingScene) {
    this.change({ onboardingReached: { ...this.record.onboardingReached, [alias]: scene } });
  }
  keepGoalDraft(key: string, draft: GoalDraft) {
    const d = repair_goal_draft(draft);
    const drafts = { ...this.record.goalDrafts };
    if (d) drafts[key] = d;
    else delete drafts[key];
    this.change({ goalDrafts: drafts });
  }
  clearGoalDraft(key: string) {
    const drafts = { ...this.record.goalDrafts };
    delete drafts[key];
    this.change({ goalDrafts: drafts });
  }
  setAfterSetup(v: "ramp_test" | null) {
    this.change({ afterSetup: v === "ramp_test" ? v : null });
  }
}
