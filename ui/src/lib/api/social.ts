// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { RiderName } from "./identity";

export interface LeaderboardRoad {
  id: string;
  name: string;
}

export type Window = "season" | "all";

export interface LeaderboardWindow {
  kind: Window;
  id: string;
  name: string | null;
  start: number | null;
  end: number | null;
}

export type SegmentKind = "climb" | "sprint";

export interface SegmentBests {
  season: number | null;
  all: number | null;
}

export interface SegmentLine {
  id: string;
  name: string;
  kind: SegmentKind;
  length_m: number;
  average_gradient_pct: number;
  best: SegmentBests;
}

export interface RoadSegments {
  road: LeaderboardRoad;
  season: LeaderboardWindow | null;
  segments: SegmentLine[];
}

export type Metric = "xp" | "distance" | "climbing";

export interface LeaderboardEntry {
  rank: number;
  alias: string;
  country: string | null;
  value: number;
  you: boolean;
}

export interface Leaderboard {
  window: LeaderboardWindow;
  segment?: string;
  metric?: Metric;
  top: LeaderboardEntry[];
  you: LeaderboardEntry | null;
  neighbourhood: LeaderboardEntry[];
}

export interface LeaderboardUnreachable {
  message: string;
}

export interface LeaderboardRefused {
  reason: string;
  message: string;
}

export interface Invite {
  code: string;
  expires_at: number;
}

export interface Profile {
  public_id: string;
  handle: string | null;
  display_name: string | null;
  country: string | null;
}

export interface Outcome {
  outcome: string;
  profile: Profile;
}

export interface SearchResult {
  profile: Profile;
  requested: boolean;
}

export interface Riding {
  host: string;
  road: string;
  road_name: string;
  rider_id: number;
  distance_m: number;
  road_total_m: number;
  power_w: number;
  ride_s: number;
}

export interface Offline {
  last_ride_at: number | null;
}

export interface Friend {
  profile: Profile;
  since: number;
  presence: ({ state: "riding" } & Riding) | ({ state: "offline" } & Offline) | { state: "hub" };
}

export interface Pending {
  profile: Profile;
  at: number;
}

export interface SocialView {
  me: Profile;
  friends: Friend[];
  incoming: Pending[];
  outgoing: Pending[];
  friends_here: number[];
}

export interface SocialCommands {
  leaderboard: { args: { query: { segments: string } | { segment: string; window: "season" | "all" } | { metric: "xp" | "distance" | "climbing"; window: "season" | "all" }; }; answer: ({ state: "segments" } & RoadSegments) | ({ state: "leaderboard" } & Leaderboard) | { state: "no_season" } | { state: "unknown" } | { state: "signed_out" } | ({ state: "unreachable" } & LeaderboardUnreachable) | ({ state: "refused" } & LeaderboardRefused) };
  save_rider_name: { args: { given_name: string; family_name: string; country: string; }; answer: RiderName };
  social_invite: { args: Record<string, never>; answer: Invite };
  social_redeem: { args: { code: string; }; answer: Outcome };
  social_remove: { args: { public_id: string; }; answer: null };
  social_request: { args: { target: { handle: string } | { rider: number }; }; answer: Outcome };
  social_respond: { args: { public_id: string; accept: boolean; }; answer: null };
  social_search: { args: { prefix: string; }; answer: SearchResult[] };
  social_set_handle: { args: { handle: string; }; answer: Profile };
  social_snapshot: { args: Record<string, never>; answer: SocialView | null };
  social_start: { args: { name: string; }; answer: null };
  social_stop: { args: Record<string, never>; answer: null };
}

// Its events to the interface, by name: the payload.
export interface SocialEvents {
  "social-changed": SocialView;
}
