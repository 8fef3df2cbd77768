// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface Profile {
  public_id: string;
  handle: string | null;
  display_name: string | null;
  country: string | null;
}

export interface Friend {
  profile: Profile;
  since: number;
  presence: { state: "riding"; host: string; road: string; road_name: string; rider_id: number; distance_m: number; road_total_m: number; power_w: number; ride_s: number } | { state: "offline"; last_ride_at: number | null } | { state: "hub" };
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
  leaderboard: { args: { query: { segments: string } | { segment: string; window: "season" | "all" } | { metric: "xp" | "distance" | "climbing"; window: "season" | "all" }; }; answer: JsonValue };
  save_rider_name: { args: { given_name: string; family_name: string; country: string; }; answer: JsonValue };
  social_invite: { args: Record<string, never>; answer: JsonValue };
  social_redeem: { args: { code: string; }; answer: JsonValue };
  social_remove: { args: { public_id: string; }; answer: null };
  social_request: { args: { target: { handle: string } | { rider: number }; }; answer: JsonValue };
  social_respond: { args: { public_id: string; accept: boolean; }; answer: null };
  social_search: { args: { prefix: string; }; answer: JsonValue };
  social_set_handle: { args: { handle: string; }; answer: JsonValue };
  social_snapshot: { args: Record<string, never>; answer: JsonValue };
  social_start: { args: { name: string; }; answer: null };
  social_stop: { args: Record<string, never>; answer: null };
}

// Its events to the interface, by name: the payload.
export interface SocialEvents {
  "social-changed": SocialView;
}
