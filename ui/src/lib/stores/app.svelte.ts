// The interface's one shared state, handed to every screen and overlay as
// `app`: navigation, the start and loading, the session, the held devices,
// the updater, the overlays, the ride, and the settings record. Each concern
// keeps its fields in its own store; this object ties them together where one
// change reaches several.
import { DevicesState } from "./devices.svelte";
import { boot_loading, ground_progress, plan_map_preparation, preparing_map, type Loading } from "./loading";
import type { Identity, Next, Session } from "./session";
import { storage_get, storage_set } from "./page-storage";
import type { GraphicsPick, Settings } from "./settings";
import { SettingsStore } from "./settings.svelte";
import type { UpdateState } from "./update";
import type { Scenery } from "../design/scenery";
import type { WorldCredits } from "../credits/credits";
import type { OnboardingMusic } from "../music/wiring";
import { apply_purchase, type Bought } from "../kit/purchase";
import { kits } from "../kit/shipped";
import type { KitChoice } from "../kit/catalogue";

export const HEALTH_NOTICE_KEY = "quillmost:health-notice";

export interface Road {
  id: string;
  name: string;
  [k: string]: unknown;
}
export interface RideFailure {
  sentence: string;
  detail: string | null;
}
export interface WelcomeRecord {
  id: number;
  begun: boolean;
  resolved: boolean;
  next: Next | null;
  away: boolean;
  gliding: boolean;
}
// What the root tells the usage tracker about rides.
export interface RideReports {
  started(app: AppState): void;
  ended(how: "finished" | "failed", minutes?: number): void;
}

const ROOM_SCREENS = ["rider", "kit", "progress", "devices", "roads", "workouts", "groups", "friends", "leaderboards"];
export const is_room = (screen: string) => ROOM_SCREENS.includes(screen);

export class AppState {
  // ---- navigation
  #screen = $state("hub");
  get screen() {
    return this.#screen;
  }
  set screen(to: string) {
    if (to !== this.#screen) this.roadChosen = false;
    this.#screen = to;
  }
  progressFrom = $state("rides");
  roadChosen = $state(false);
  // Your rides: the period it lists (kept while the program runs) and the
  // past ride whose full summary is open (its local id, or 0 with the uid of
  // a ride only the account knows).
  ridesPeriod: "week" | "month" | "year" | "all" = $state("all");
  openRideId: number | null = $state(null);
  openRideUid: string | null = $state(null);
  rideSheetOpen = $state(false);
  settingsCategoryOpened = $state(false);
  // The world editor's door: this build has no world editor, so nothing
  // sets it and the door stays shut.
  editorAvailable = $state(false);
  routeEditorAvailable = $state(false);

  // ---- start and loading
  loading: Loading = $state(boot_loading());
  boardSettled = $state(false);
  stillPainted = $state(false);
  // The road the still backdrop shows, and the road under the pointer that
  // steers it for as long as it is hovered.
  stillRouteId: string | null = $state(null);
  steerStill: string | null = $state(null);
  // The backdrop's light (from the hour and the pinned look), and what the
  // summary asks of it while it is open: its road's scenery, its short layout.
  stillLight: "night" | "golden" = $state("golden");
  summaryScenery: Scenery | null = $state(null);
  summaryStillShort = $state(false);
  rideLoadFrom = $state("roads");
  welcome: WelcomeRecord | null = $state(null);
  identity: Identity = $state({ state: "local" });

  // ---- session
  session: Session | null = $state(null);
  // A sign-in held for this run only (no keyring to keep it): told once.
  keepNotice = $state(false);
  liveRoadIds: string[] | null = $state(null);
  // The kit's catalogue as items_status answered it (the kit door's badge).
  items: unknown = $state(null);
  // The item the Kit room opens on (an unlocked item's "See it in Kit").
  kitFocus: string | null = $state(null);

  // ---- the rooms' choices (road id, workout id, group key)
  hubChoice: { free: string | null; workout: string | null; group: string | null } = $state({ free: null, workout: null, group: null });
  workoutChoice: string | null = $state(null);

  // The credits of the last world the ride screen loaded (the data licences).
  lastCredits: WorldCredits | null = $state.raw(null);

  // ---- music: the tune now playing (null: none), and the player's requests
  playingTune: string | null = $state(null);
  // The first launch's music for the scene shown (see lib/music/wiring.ts).
  onboardingMusic: OnboardingMusic = $state(null);
  music: { nextTune(): void; playTune(name: string): void } | null = null;
  requestNextTune() {
    this.music?.nextTune();
  }
  playTune(name: string) {
    this.prefs.playTune(name);
    this.music?.playTune(name);
  }

  // ---- concerns with stores of their own
  readonly devices = new DevicesState();
  readonly prefs: SettingsStore;
  get settings(): Settings {
    return this.prefs.record;
  }

  // ---- update
  updateState: UpdateState = $state({ state: "idle" });
  updateRequired: { message: string } | null = $state(null);

  // ---- overlays and gates
  pageLost = $state(false);
  rideFailure: RideFailure | null = $state(null);
  quitAsked = $state(false);
  healthNoticeAccepted: boolean;
  healthNoticeOpen = $state(false);
  devicesBeforeRide = $state(false);
  #heldRide: (() => void) | null = null;
  goalChapterRequests = $state(0);
  // The goal chapter over the hub, from the hub's cards or a request.
  goalChapterOpen = $state(false);
  onboardingScenes: string[] = $state([]);

  // ---- ride
  rideStatus: "idle" | "riding" | "finished" = $state("idle");
  selectedRoute: Road | null = $state(null);
  rideRoute: unknown = $state(null);
  pacerId: unknown = $state(null);
  pacers: unknown[] = $state([]);
  workout: unknown = $state(null);
  admin = $state(false);
  rideStartedAtUnixS: number | null = $state(null);
  draftRide = $state(false);
  summary: unknown = $state(null);
  // A finished ride's samples (an hour holds 3600) are replaced whole, never
  // changed in place: no deep proxy over them.
  samples: unknown[] = $state.raw([]);
  blocks: unknown[] = $state([]);
  rideId: unknown = $state(null);
  ftpTestResult: unknown = $state(null);
  powerBests: unknown = $state(null);
  segmentTimes: unknown[] = $state([]);

  rides: RideReports | null = null;

  constructor(pick: GraphicsPick | null, mobile: boolean) {
    this.prefs = new SettingsStore(pick, mobile);
    this.healthNoticeAccepted = storage_get(HEALTH_NOTICE_KEY) === "accepted";
    this.devices.onTrainer = () => this.#trainerConnected();
    this.devices.shifterHelpSeen = () => this.settings.shifterHelpSeen;
    this.devices.markShifterHelpSeen = () => this.prefs.markShifterHelpSeen();
  }

  // The kit the rider rides in: the choice without what may not be worn now.
  get wornKitChoice(): KitChoice {
    return kits().wornKit(this.settings.kitChoice, this.items);
  }
  setKitChoice(choice: KitChoice) {
    this.prefs.setKitChoice(choice);
  }
  applyPurchase(bought: Bought) {
    this.items = apply_purchase(this.items, bought);
  }

  openProgress(from: "rides" | "hub" | "rider" = "rides") {
    this.progressFrom = from;
    this.screen = "progress";
  }
  closeProgress() {
    this.screen = this.progressFrom;
  }

  // ---- the ride's life

  beginRideLoad(roadName: string, from = "roads", roadId: string | null = null) {
    this.rideFailure = null;
    this.rideLoadFrom = from;
    this.loading = { kind: "ride", phase: "starting", built: 0, wanted: 0, fraction: 0, road: roadName, roadId };
  }
  chooseRoute(road: Road, rideRoute: unknown, pacerId: unknown = null, pacers: unknown[] = [], workout: unknown = null, admin = false) {
    if (this.loading.phase === "starting") this.loading = { ...this.loading, phase: "loading" };
    this.selectedRoute = road;
    this.rideRoute = rideRoute;
    this.pacerId = pacerId;
    this.pacers = pacers;
    this.workout = workout;
    this.admin = admin;
    this.rideStartedAtUnixS = Math.floor(Date.now() / 1000);
    this.rideStatus = "riding";
    this.screen = "ride";
  }
  // An editor draft's ride: no pacer and no workout.
  chooseDraftRoute(road: Road, rideRoute: unknown, pacers: unknown[] = []) {
    this.chooseRoute(road, rideRoute, null, pacers);
    this.draftRide = true;
  }
  #finishBootOrRide() {
    if (this.loading.phase !== "done") this.loading = { ...this.loading, phase: "done" };
  }
  finishRide(summary: unknown, samples: unknown[], rideId: unknown, blocks: unknown[], ftpTestResult: unknown, powerBests: unknown, segmentTimes: unknown[]) {
    this.rideStatus = "finished";
    const seconds = (summary as { duration_s?: unknown } | null)?.duration_s;
    this.rides?.ended("finished", typeof seconds === "number" ? Math.round(seconds / 60) : undefined);
    Object.assign(this, { summary, samples, rideId, blocks, ftpTestResult, powerBests, segmentTimes });
    this.screen = "summary";
    this.#finishBootOrRide();
  }
  reset() {
    this.screen = "hub";
    this.rideStatus = "idle";
    this.selectedRoute = this.rideRoute = this.pacerId = this.workout = null;
    this.pacers = [];
    this.admin = false;
    this.rideStartedAtUnixS = null;
    this.draftRide = false;
    this.summary = this.rideId = this.ftpTestResult = this.powerBests = null;
    this.samples = this.blocks = this.segmentTimes = [];
    this.#finishBootOrRide();
  }
  // A draft's ride ends back in the editor, with no summary; the tracker
  // counts its elapsed time.
  leaveDraftRide() {
    this.rides?.ended("finished");
    this.reset();
    this.screen = "editor";
  }
  failRideLoad(failure: RideFailure | null, from: string = this.rideLoadFrom) {
    this.rides?.ended("failed");
    this.rideFailure = failure;
    this.loading = { ...this.loading, phase: "done" };
    this.screen = from;
    this.rideStatus = "idle";
    this.selectedRoute = this.rideRoute = this.pacerId = this.workout = null;
    this.pacers = [];
    this.rideStartedAtUnixS = null;
    this.draftRide = false;
  }
  finishLoading(kind: Loading["kind"]) {
    if (this.loading.kind !== kind || this.loading.phase === "done") return;
    this.loading = { ...this.loading, phase: "done" };
    if (kind === "ride") this.rides?.started(this);
  }
  noteGroundProgress(built: number, wanted: number, kind: Loading["kind"]) {
    this.loading = ground_progress(this.loading, built, wanted, kind);
  }
  planMapPreparation(count: number, kind: Loading["kind"]) {
    this.loading = plan_map_preparation(this.loading, count, kind);
  }
  notePreparingMap(done: number, total: number, kind: Loading["kind"]) {
    this.loading = preparing_map(this.loading, done, total, kind);
  }

  // ---- update

  requireUpdate(message: string) {
    this.updateRequired = { message };
    this.screen = "update";
  }
  applyUpdateState(state: UpdateState) {
    this.updateState = state;
  }

  // ---- the gate before a ride: the health notice once, then a trainer

  // A ride on the rider's own trainer (a filmed road's own video, say) needs
  // no paired trainer; the held ride keeps that through the health notice.
  #heldOwnTrainer = false;
  beforeRiding(action: () => void, { ownTrainer = false } = {}) {
    this.#heldRide = action;
    this.#heldOwnTrainer = ownTrainer;
    this.#proceed(ownTrainer);
  }
  #proceed(ownTrainer = false) {
    if (!this.healthNoticeAccepted) {
      this.healthNoticeOpen = true;
      return;
    }
    if (!ownTrainer && !this.devices.connectedTrainer) {
      this.devicesBeforeRide = true;
      return;
    }
    const run = this.#heldRide;
    this.#heldRide = null;
    run?.();
  }
  acceptHealthNotice() {
    storage_set(HEALTH_NOTICE_KEY, "accepted");
    this.healthNoticeAccepted = true;
    this.healthNoticeOpen = false;
    this.#proceed(this.#heldOwnTrainer);
  }
  dismissHealthNotice() {
    this.healthNoticeOpen = false;
    this.#heldRide = null;
  }
  closeDevicesBeforeRide() {
    this.devicesBeforeRide = false;
    this.#heldRide = null;
  }
  #trainerConnected() {
    if (!this.#heldRide || this.healthNoticeOpen) return;
    this.devicesBeforeRide = false;
    const run = this.#heldRide;
    this.#heldRide = null;
    run();
  }

  // Signed out on this machine: the session and its roads go, the sign-in shows.
  signedOut() {
    this.session = null;
    this.liveRoadIds = null;
    this.identity = { state: "signed_out" };
    this.screen = "signin";
  }

  openGoalChapter() {
    this.goalChapterRequests++;
    this.goalChapterOpen = true;
  }
  closeGoalChapter() {
    this.goalChapterOpen = false;
  }
}
