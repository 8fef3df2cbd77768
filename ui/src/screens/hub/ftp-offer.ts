// The threshold-power update the directory offers: what the card reads of
// it and the sentence of its reason.
import { translate } from "../../lib/i18n/language.svelte";

export interface FtpOffer {
  id: number;
  ftp_w: number;
  from_ftp_w: number;
  reason: unknown;
}

// The offer of an ftp_pending answer, or null when there is none to show.
// Only an integer id names an offer.
export function offer_of(answer: unknown): FtpOffer | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as { status?: unknown; update?: unknown };
  if (a.status !== "ready" || !a.update || typeof a.update !== "object") return null;
  const u = a.update as Record<string, unknown>;
  if (!Number.isInteger(u.id) || typeof u.ftp_w !== "number" || typeof u.from_ftp_w !== "number") return null;
  return { id: u.id as number, ftp_w: Math.round(u.ftp_w), from_ftp_w: Math.round(u.from_ftp_w), reason: u.reason ?? null };
}

// A lay-off, else the efforts behind it: their distinct lengths in whole
// minutes, the two longest, longest last.
export function offer_reason(reason: unknown): string {
  if (!reason || typeof reason !== "object") return "";
  const r = reason as { kind?: unknown; bests?: unknown };
  if (r.kind === "lay_off") return translate("progress.it_has_been_a_while");
  const minutes = [
    ...new Set(
      (Array.isArray(r.bests) ? r.bests : [])
        .map((b) => (b as { duration_s?: unknown })?.duration_s)
        .filter((s): s is number => typeof s === "number" && s > 0)
        .map((s) => Math.round(s / 60)),
    ),
  ].sort((a, b) => a - b);
  const longest = minutes.slice(-2);
  if (longest.length === 2) return translate("progress.your_best_first_and_second", { first: longest[0], second: longest[1] });
  if (longest.length === 1) return translate("progress.your_best_minutes_minutes_point", { minutes: longest[0] });
  return "";
}
