// The finish step's rules: the sections, what blocks trying and submitting,
// the lane's edges, the sun dial and the keyframe in effect at a time.
import type { FinishStateAnswer } from "../../lib/api/publishing";
import { translate } from "../../lib/i18n/language.svelte";

export const SECTIONS = [
  { id: "start_finish", icon: "⚑", title: "routeEditor.start_finish", lead: "routeEditor.where_the_ride_begins_and" },
  { id: "segments", icon: "⏱", title: "routeEditor.segments", lead: "routeEditor.timed_stretches_riders_race_on" },
  { id: "lane", icon: "⇹", title: "routeEditor.lane", lead: "routeEditor.how_wide_the_riders_lane" },
  { id: "lighting", icon: "☀", title: "routeEditor.lighting", lead: "routeEditor.match_the_riders_light_to" },
  { id: "rider_visibility", icon: "◉", title: "routeEditor.rider_visibility", lead: "routeEditor.how_far_ahead_other_riders" },
  { id: "height_profile", icon: "⛰", title: "routeEditor.height_profile", lead: "routeEditor.the_hills_riders_feel_on" },
  { id: "props", icon: "▣", title: "routeEditor.props", lead: "routeEditor.start_arches_flags_people_cheering" },
  { id: "summary", icon: "✓", title: "routeEditor.summary", lead: "routeEditor.how_the_route_shows_up" },
] as const;
export type Section = (typeof SECTIONS)[number]["id"];

const CHECK_TITLES: Record<string, string> = {
  footage: "routeEditor.video",
  trims: "routeEditor.start_finish",
  gradient: "routeEditor.height_profile",
  lane: "routeEditor.lane",
  package: "routeEditor.route_up_to_date",
  name: "routeEditor.name",
  thumbnail: "routeEditor.thumbnail",
};
export const check_title = (check: string) => (CHECK_TITLES[check] ? translate(CHECK_TITLES[check]) : check);

export interface Blocks {
  saveFailed: boolean;
  updating: boolean;
  finish: FinishStateAnswer | null;
}
export function update_blocked(b: Blocks): string | null {
  return b.saveFailed ? translate("routeEditor.waiting_for_the_edit_to") : null;
}
export function try_blocked(b: Blocks): string | null {
  if (b.saveFailed) return translate("routeEditor.waiting_for_the_edit_to");
  if (b.updating) return translate("routeEditor.updating_the_route_wait_for");
  return null;
}
export function submit_blocked(b: Blocks): string | null {
  if (b.saveFailed) return translate("routeEditor.waiting_for_the_edit_to");
  const failing = b.finish?.summary.rows.find((r) => r.verdict === "failure" && r.check !== "package");
  if (failing) return translate("routeEditor.check_first_reason", { check: check_title(failing.check), reason: failing.reason });
  if (b.updating) return translate("routeEditor.updating_the_route_wait_for");
  if (!b.finish) return translate("routeEditor.reading_the_route");
  return null;
}

// The lane from its two edges and back.
export const LANE_MIN_GAP_M = 0.1;
export const lane_of = (left: number, right: number) => ({ centre_offset_m: (right - left) / 2, width_m: left + right });
export const edges_of = (key: { centre_offset_m: number; width_m: number }) => ({
  left: key.width_m / 2 - key.centre_offset_m,
  right: key.width_m / 2 + key.centre_offset_m,
});
// A handle dragged by `delta_m`; the edges keep at least 0.1 m between them.
export function drag_edge(edges: { left: number; right: number }, which: "left" | "right", delta_m: number) {
  if (which === "left") return { left: Math.max(-edges.right + LANE_MIN_GAP_M, edges.left + delta_m), right: edges.right };
  return { left: edges.left, right: Math.max(-edges.left + LANE_MIN_GAP_M, edges.right + delta_m) };
}

// The sun dial: a disc of radius 40 in a 100 × 100 box.
export const DIAL_RADIUS = 40;
export function sun_at(x: number, y: number): { azimuth_deg: number; elevation_deg: number } {
  const dx = x - 50;
  const dy = y - 50;
  const azimuth = Math.round(((Math.atan2(dx, 0 - dy) * 180) / Math.PI + 360) % 360);
  const elevation = Math.min(90, Math.max(1, Math.round(90 * (1 - Math.hypot(dx, dy) / DIAL_RADIUS))));
  return { azimuth_deg: azimuth, elevation_deg: elevation };
}

// The keyframe in effect at a time: the last at or before it, else the first.
export function key_at<K extends { at_s: number }>(keys: K[], at_s: number): K | null {
  let found: K | null = keys[0] ?? null;
  for (const k of keys) if (k.at_s <= at_s) found = k;
  return found;
}

// Asks `run` for the newest value only: while one call runs, the values
// asked meanwhile give way to the last of them, which runs next. A failed
// call is passed over (the next value is still asked).
export function latest_only<T>(run: (value: T) => Promise<unknown>): (value: T) => void {
  let running = false;
  let next: { value: T } | null = null;
  return (value) => {
    next = { value };
    if (running) return;
    running = true;
    void (async () => {
      while (next) {
        const asked = next.value;
        next = null;
        await run(asked).catch(() => {});
      }
      running = false;
    })();
  };
}

// The parts of a footage stretch that are ridden: a stretch of the road
// over a cut runs through footage that is not kept, and a height fix may
// only lie inside one kept range, so it is made in each of them.
export function kept_pieces(keep: { from_s: number; to_s: number }[], from_s: number, to_s: number) {
  const lo = Math.min(from_s, to_s);
  const hi = Math.max(from_s, to_s);
  return keep
    .map((r) => ({ from_s: Math.max(lo, r.from_s), to_s: Math.min(hi, r.to_s) }))
    .filter((p) => p.to_s > p.from_s);
}
