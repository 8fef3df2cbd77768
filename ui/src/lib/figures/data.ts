// The posture data files as the figures read them, checked when loaded.
import poses from "./data/poses.json";
import avatar from "./data/avatar.json";
import poseRules from "./data/pose-rules.json";
import transitions from "./data/transitions.json";
import stopRules from "./data/stop-rules.json";
import fits from "./data/fits.json";
import { validateAvatarData } from "./validate";
import type { FittedGrips } from "./rig";

export const POSES = ["hoods", "drops", "climb", "stand", "sprint", "tuck"] as const;
export type PoseName = (typeof POSES)[number];
export const STANDING: readonly PoseName[] = ["stand", "sprint"];

export interface Grip { at: string; nose: string; surface: string; hand: string; slide_m: number; roll_deg: number; curl_max: number; clear: [number, number, number] }
export type AvatarSettings = typeof avatar & { grips: Record<string, Grip>; spine_share: [number, number, number] };
export interface PoseSpec { hip: [number, number, number]; grip: string; rock: number; pedal: boolean; armReach?: number; neck?: number; gazeDownDeg?: number }
export type Conditions = Partial<Record<string, number | boolean>> & { any?: { name: string; when: Partial<Record<string, number | boolean>> }[] };
export interface Rule { pose: PoseName; enter: Conditions; stay: Conditions; unknown_draft?: "sheltered" | "unsheltered"; needs_pedalling?: boolean }
export interface PoseRules { smoothing_s: number; recent_s: number; recent_floor_ftp: number; dwell_s: number; sheltered_cut: number; defaults: { ftp_w: number; unknown_draft: "sheltered" | "unsheltered" }; rules: Rule[] }
export interface EdgeSpec { duration_s: number; curves: Record<string, [number, number][]>; start_phase_deg?: number; lead_hand: "l" | "r" }
export interface Transitions { default: EdgeSpec; edges: Record<string, Partial<EdgeSpec>> }
export type StopRules = typeof stopRules;
export interface Fits { bob: Record<string, { depth: number; at: number }>; grips: FittedGrips }

export interface AvatarData {
  poses: Record<PoseName, PoseSpec>;
  avatar: AvatarSettings;
  rules: PoseRules;
  transitions: Transitions;
  stop: StopRules;
  fits: Fits;
}

let shipped: AvatarData | undefined;
// The shipped files, validated once; a bad file stops the avatar bundle with its message.
export function avatarData(): AvatarData {
  if (!shipped) {
    const checked = validateAvatarData({ "poses.json": poses, "avatar.json": avatar, "pose-rules.json": poseRules, "transitions.json": transitions, "stop-rules.json": stopRules });
    if (typeof checked === "string") throw new Error(checked);
    shipped = { ...checked, fits: fits as unknown as Fits };
  }
  return shipped;
}
