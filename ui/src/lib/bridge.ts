// The interface's only way to the native side: one call function for every
// command, wrappers for the commands whose arguments or answers need shaping,
// one store per native event, the window operations and the file dialogs.
// Without the desktop shell (a plain browser) calls fail with a clear error
// and event stores stay silent; the stand-ins a plain browser uses instead
// live in lib/fakes.

import type { Events } from "./api";
import type { SnapshotView } from "./api/snapshot-view";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Args = Record<string, unknown>;
export interface CallOptions {
  headers?: Record<string, string>;
}

export type Unlisten = () => void;
interface ShellEvent<T> {
  event: string;
  payload: T;
}
interface ShellWindow {
  setFullscreen(on: boolean): Promise<void>;
  isFullscreen(): Promise<boolean>;
  close(): Promise<void>;
}
interface ShellGlobal {
  core: { invoke(name: string, args?: unknown, options?: CallOptions): Promise<unknown> };
  event: { listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> };
  window: { getCurrentWindow(): ShellWindow };
  app: { onBackButtonPress(handler: () => void): Promise<unknown> };
  dialog?: { open(options: DialogOptions): Promise<string | string[] | null> };
}
interface ShellInternals {
  invoke?: (name: string, args?: unknown, options?: CallOptions) => Promise<unknown>;
}
interface DialogOptions {
  title: string;
  multiple: boolean;
  directory: boolean;
  filters: { name: string; extensions: string[] }[];
}

declare global {
  interface Window {
    __ZEMBRANE__?: ShellGlobal;
    __ZEMBRANE_INTERNALS__?: ShellInternals;
  }
}

// The bridge objects are looked up at each call: a bridge that appears later
// is used from then on.
export function shell_global(): ShellGlobal | undefined {
  return typeof window === "undefined" ? undefined : window.__ZEMBRANE__;
}
function shell_internals(): ShellInternals | undefined {
  return typeof window === "undefined" ? undefined : window.__ZEMBRANE_INTERNALS__;
}

export function bridge_present(): boolean {
  return shell_global() !== undefined || typeof shell_internals()?.invoke === "function";
}

export function no_bridge_error(name: string): Error {
  return new Error(
    `No native bridge is available to call "${name}": the page is running in a plain browser, not in the desktop application.`,
  );
}

export function call_command<T = unknown>(name: string, args: unknown = {}, options?: CallOptions): Promise<T> {
  const global = shell_global();
  if (global) {
    return (options ? global.core.invoke(name, args, options) : global.core.invoke(name, args)) as Promise<T>;
  }
  const internals = shell_internals();
  if (internals && typeof internals.invoke === "function") {
    return (options ? internals.invoke(name, args, options) : internals.invoke(name, args)) as Promise<T>;
  }
  return Promise.reject(no_bridge_error(name));
}

// ---------------------------------------------------------------------------
// Ride errors

export interface RideError {
  sentence: string;
  detail: string | null;
}

export function normalise_ride_error(error: unknown): RideError {
  if (error !== null && typeof error === "object") {
    const e = error as Record<string, unknown>;
    if (typeof e.sentence === "string" && typeof e.detail === "string") {
      return { sentence: e.sentence, detail: e.detail };
    }
    if (error instanceof Error) return { sentence: error.message, detail: null };
  }
  return { sentence: String(error), detail: null };
}

// ---------------------------------------------------------------------------
// Events

export interface Store<T> {
  subscribe(callback: (value: T) => void): Unlisten;
}

// A native listener that can be removed before the listen request answers.
export function listen_event<T>(name: string, callback: (payload: T) => void): Unlisten {
  const global = shell_global();
  if (!global) return () => {};
  let ended = false;
  let unlisten: Unlisten | null = null;
  global.event
    .listen<T>(name, (event) => {
      if (!ended) callback(event.payload);
    })
    .then(
      (remove) => {
        if (ended) remove();
        else unlisten = remove;
      },
      () => {
        // A listen that fails leaves the callback silent.
      },
    );
  return () => {
    ended = true;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}

export function event_store<P, T = P>(name: string, shape: (payload: P) => T = (p) => p as unknown as T): Store<T> {
  return { subscribe: (callback) => listen_event<P>(name, (payload) => callback(shape(payload))) };
}

export const ride_ended = event_store<unknown, void>("ride_ended", () => undefined);
export const ride_reconnecting = event_store<unknown, boolean>("ride_reconnecting", (p) => p === true);
export const update_required = event_store<Events["update_required"], string>("update_required", (p) => p.message);
export const update_state = event_store<Events["update_state"]>("update_state");
export const held_trainer = event_store<Events["held_trainer"]>("held_trainer");
export const held_heart_rate_monitor = event_store<Events["held_heart_rate_monitor"]>("held_heart_rate_monitor");
export const held_shifter = event_store<Events["held_shifter"]>("held_shifter");
export const heart_rate = event_store<Events["heart_rate"]>("heart_rate");
export const device_search = event_store<Events["device_search"]>("device_search");

export const native_snapshots = event_store<SnapshotView>("snapshot");

export const listen_footage_upload_progress = (cb: (payload: unknown) => void) =>
  listen_event("footage-upload-progress", cb);
export const listen_new_route_progress = (cb: (payload: unknown) => void) => listen_event("new-route-progress", cb);
export const listen_file_drop = (cb: (paths: string[]) => void) =>
  listen_event<{ paths?: string[] } | null>("drag-drop", (p) => cb(p?.paths ?? []));

// ---------------------------------------------------------------------------
// Window operations and file dialogs

export async function set_full_screen(on: boolean): Promise<boolean | null> {
  const global = shell_global();
  if (!global) return null;
  try {
    await global.window.getCurrentWindow().setFullscreen(on);
    return on;
  } catch {
    return null;
  }
}

export async function toggle_full_screen(): Promise<boolean | null> {
  const global = shell_global();
  if (!global) return null;
  try {
    return await set_full_screen(!(await global.window.getCurrentWindow().isFullscreen()));
  } catch {
    return null;
  }
}

export async function close_window(): Promise<null> {
  try {
    await shell_global()?.window.getCurrentWindow().close();
  } catch {
    // Closing is best effort.
  }
  return null;
}

export async function on_back_button(handler: () => void): Promise<null> {
  try {
    await shell_global()?.app.onBackButtonPress(handler);
  } catch {
    // Only mobile systems have the button.
  }
  return null;
}

async function choose_file(title: string, filter: { name: string; extensions: string[] }): Promise<string | null> {
  const dialog = shell_global()?.dialog;
  if (!dialog) return null;
  const chosen = await dialog.open({ title, multiple: false, directory: false, filters: [filter] });
  return typeof chosen === "string" ? chosen : null;
}

export const choose_ride_file = () =>
  choose_file("Import a ride", { name: "FIT, TCX, GPX", extensions: ["fit", "FIT", "tcx", "TCX", "gpx", "GPX"] });
export const choose_workout_file = () => choose_file("Import a workout", { name: "Workout", extensions: ["zwo", "ZWO"] });
// Whether the program's own file dialog is there (a plain browser has none).
export const file_dialog_present = (): boolean => shell_global()?.dialog !== undefined;
export const choose_video = () =>
  choose_file("Choose a video…", { name: "Video", extensions: ["mp4", "MP4", "mov", "MOV", "360"] });

// ---------------------------------------------------------------------------
// Wrappers that shape arguments or answers

export function bytes_or_null(answer: unknown): ArrayBuffer | null {
  if (answer instanceof ArrayBuffer) return answer.byteLength === 0 ? null : answer;
  if (ArrayBuffer.isView(answer)) {
    if (answer.byteLength === 0) return null;
    return answer.buffer.slice(answer.byteOffset, answer.byteOffset + answer.byteLength) as ArrayBuffer;
  }
  return null;
}

export async function log_frame_stats(line: string): Promise<void> {
  try {
    await call_command("log_frame_stats", { line });
  } catch {
    // The frame log is best effort.
  }
}

export async function load_world(route_id: string): Promise<ArrayBuffer | null> {
  const started = performance.now();
  const answer = await call_command("load_world", { route_id });
  const world = bytes_or_null(answer);
  const mb = ((world?.byteLength ?? 0) / (1024 * 1024)).toFixed(1);
  await log_frame_stats(`LOAD ${route_id} ${mb}MB ipc=${Math.round(performance.now() - started)}ms`);
  return world;
}

export const load_draft_world = async (route_id: string) =>
  bytes_or_null(await call_command("load_draft_world", { route_id }));
export const load_filmed_still = async (route_id: string) =>
  bytes_or_null(await call_command("load_filmed_still", { route_id }));

function fire_and_forget(name: string, args: Args): void {
  try {
    call_command(name, args).catch(() => {});
  } catch {
    // Nobody waits for these.
  }
}
export const haptic = (kind: string) => fire_and_forget("haptic", { kind });
export const begin_footfall = (client: unknown) => fire_and_forget("begin_footfall", { client });
export const report_footfall = (report: unknown) => fire_and_forget("report_footfall", { report });

export const machine_signals = () => (bridge_present() ? call_command("machine_signals") : Promise.resolve(null));
export const route_editor_available = () =>
  call_command<boolean>("route_editor_available").catch(() => false);
export const server_routes = () => call_command("server_routes", {});
export const your_routes = () => call_command("your_routes", {});
export const stop_preview = () => call_command("stop_preview", {});

// What a ride's start takes from the application's state and settings.
export interface RideStartSettings {
  difficulty: number;
  rider_name: string;
  rider_mass_kg: number;
  bike_mass_kg: number;
  cda: number;
  ftp_w: number;
  ftp_set_by_rider: boolean;
  kit: unknown;
  virtual_gears: boolean;
  gear_hint_shown: boolean;
}

// `trainer_id` is the connected trainer's, or null when none is connected.
export const start_ride = (
  route_id: string,
  settings: RideStartSettings,
  trainer_id: string | null,
  pacer_id: unknown = null,
  workout_id: string | null = null,
  join_friend: unknown = null,
) =>
  call_command("start_ride", {
    route_id,
    difficulty: settings.difficulty,
    trainer_id: trainer_id ?? "simulated",
    rider_name: settings.rider_name,
    rider_mass_kg: settings.rider_mass_kg,
    bike_mass_kg: settings.bike_mass_kg,
    cda: settings.cda,
    ftp_w: settings.ftp_w,
    ftp_set_by_rider: settings.ftp_set_by_rider,
    kit: settings.kit,
    gears: { on: settings.virtual_gears, hint_shown: settings.gear_hint_shown },
    pacer_id,
    workout_id,
    join_friend,
  });

export const ride_report_local = (ride_id: number) => call_command("ride_report", { ride_id, uid: null });
export const ride_report_directory = (uid: string) => call_command("ride_report", { ride_id: null, uid });

export type GoalChoice = { goal: unknown } | { none: true } | { availability: unknown };
export const set_goal = (choice: GoalChoice) =>
  call_command("set_goal", {
    goal: "goal" in choice ? choice.goal : null,
    none: "none" in choice ? true : null,
    availability: "availability" in choice ? choice.availability : null,
  });

export interface RiderNumbersChange {
  ftp_w?: number;
  rider_kg?: number;
  source: string;
  set_at: number;
}
export const set_rider_numbers = (change: RiderNumbersChange) =>
  call_command("set_rider_numbers", {
    ftp_w: change.ftp_w ?? null,
    rider_kg: change.rider_kg ?? null,
    source: change.source,
    set_at: change.set_at,
  });
