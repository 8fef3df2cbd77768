// The summary's training block: what ride_progress answered after the
// ride's upload, and the cards it shows (the first ride, the road of the
// plan, the week, the next ride), read leniently from the directory's
// passed-through records.
import { offer_of, type FtpOffer } from "../hub/ftp-offer";

export const RETRY_MS = 400;
export const OFFLINE_AFTER_MS = 10_000;
export const REVEAL_AFTER_MS = 6000;
export const CARD_STAGGER_MS = 420;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const record = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export interface NextRide {
  day: number;
  minutes: number;
  // "ftp_check", "recovery", or a focus
  kind: string;
}
export interface TrainingProgress {
  done: number | null;
  total: number | null;
  next: NextRide | null;
}
export type ProgressStep =
  | { kind: "ready"; progress: TrainingProgress | null; ftpUpdate: FtpOffer | null }
  | { kind: "none" }
  | { kind: "retry"; offline: boolean };

function next_of(v: unknown): NextRide | null {
  const n = record(v);
  if (!n) return null;
  const day = num(n.day);
  const minutes = num(n.target_minutes);
  const kind = typeof n.kind === "string" && (n.kind === "ftp_check" || n.kind === "recovery") ? n.kind : typeof n.focus === "string" ? n.focus : typeof n.kind === "string" ? n.kind : null;
  return day !== null && minutes !== null && kind ? { day, minutes: Math.round(minutes), kind } : null;
}
export function progress_of(v: unknown): TrainingProgress | null {
  const p = record(v);
  if (!p) return null;
  return { done: num(p.rides_done), total: num(p.rides_planned_total), next: next_of(p.next) };
}

// One answer of the poller (or its failure, given as an Error): ready keeps
// the progress and the threshold update; none shows nothing; anything else
// asks again, and says the rider is offline once 10 s have gone by.
export function progress_step(answer: unknown, elapsed_ms: number): ProgressStep {
  const a = answer instanceof Error ? null : record(answer);
  if (a?.status === "ready") return { kind: "ready", progress: progress_of(a.progress), ftpUpdate: offer_of({ status: "ready", update: a.ftp_update }) };
  if (a?.status === "none") return { kind: "none" };
  return { kind: "retry", offline: elapsed_ms >= OFFLINE_AFTER_MS };
}

// The road card: the ride's place in the plan and how many are left.
export function road_card(p: TrainingProgress | null): { done: number; total: number; left: number } | null {
  if (!p || p.done === null || p.total === null || p.total <= 0) return null;
  return { done: p.done, total: p.total, left: Math.max(0, p.total - p.done) };
}

// The week card: the plan's week holding today (a day counted since 1970)
// when it has rides; done is the rides done less those of the earlier weeks,
// kept within 0 and the week's total.
export function week_card(plan: unknown, p: TrainingProgress | null, today: number): { done: number; total: number; left: number } | null {
  const pl = record(plan);
  if (!pl || pl.planned === false || !Array.isArray(pl.weeks) || !p || p.done === null) return null;
  let before = 0;
  for (const w of pl.weeks) {
    const week = record(w);
    const rides = Array.isArray(week?.rides) ? week.rides.length : 0;
    const from = num(week?.start_day);
    const to = num(week?.end_day);
    if (from !== null && to !== null && from <= today && today <= to) {
      if (rides === 0) return null;
      const done = Math.min(rides, Math.max(0, p.done - before));
      return { done, total: rides, left: rides - done };
    }
    before += rides;
  }
  return null;
}

// The next ride's name key: the FTP check, a recovery ride, or its focus.
export function next_name(kind: string): { key: string } | { focus: string } {
  if (kind === "ftp_check") return { key: "summary.ftp_check" };
  if (kind === "recovery") return { key: "summary.recovery_ride" };
  return { focus: kind };
}

// The first-ride medal shows when this is the rider's only finished ride.
export function only_finished_ride(rides: readonly { id: number; finished: boolean }[], ride_id: number | null): boolean {
  const finished = rides.filter((r) => r.finished);
  return ride_id !== null && finished.length === 1 && finished[0].id === ride_id;
}

// Today as a day counted since 1970, by the local calendar.
export function local_day(now: Date): number {
  return Date.UTC(now.getFullYear(), now.getMonth(), now.getDate()) / 86_400_000;
}
