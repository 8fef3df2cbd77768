// The updater's state as the interface sees it, and what the access screen
// shows for it.
import type { Session } from "./session";

export type UpdateState =
  | { state: "idle" }
  | { state: "downloading"; version: string; received: number; total: number | null }
  | { state: "ready"; version: string }
  | { state: "failed"; reason?: string }
  | { state: "unavailable" };

export function parse_update_state(v: unknown): UpdateState | null {
  if (!v || typeof v !== "object") return null;
  const s = v as Record<string, unknown>;
  switch (s.state) {
    case "idle":
    case "unavailable":
      return { state: s.state };
    case "failed":
      return { state: "failed", reason: typeof s.reason === "string" ? s.reason : undefined };
    case "ready":
      return typeof s.version === "string" ? { state: "ready", version: s.version } : null;
    case "downloading":
      return typeof s.version === "string"
        ? {
            state: "downloading",
            version: s.version,
            received: typeof s.received === "number" ? s.received : 0,
            total: typeof s.total === "number" && s.total > 0 ? s.total : null,
          }
        : null;
    default:
      return null;
  }
}

// " n%" after the downloading line when the size is known.
export function download_done(s: UpdateState): string {
  if (s.state !== "downloading" || !s.total) return "";
  return ` ${Math.floor((s.received / s.total) * 100)}%`;
}

export type Access =
  | { kind: "too_old"; line: string | null; refused_url: string | null }
  | { kind: "unreachable"; message: string }
  | { kind: "refused"; message: string }
  | null;

// What the access screen shows for a screen, or null when it shows nothing.
export function access_view(screen: string, required: { message: string } | null, session: Session | null): Access {
  const refused = session?.state === "refused" ? session : null;
  if (screen === "update" && (required || refused?.reason === "build_too_old")) {
    return { kind: "too_old", line: refused ? refused.message : null, refused_url: refused?.client_download_url ?? null };
  }
  if (screen !== "update" && screen !== "unreachable") return null;
  if (refused?.reason === "build_too_old") {
    return { kind: "too_old", line: refused.message, refused_url: refused.client_download_url };
  }
  if (session?.state === "unreachable") return { kind: "unreachable", message: session.message };
  if (refused) return { kind: "refused", message: refused.message };
  return null;
}

// A download address from a server opens outside only when it is a web
// address: anything else is not a link.
export function outside_link(url: unknown): string | null {
  if (typeof url !== "string") return null;
  try {
    const u = new URL(url);
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : null;
  } catch {
    return null;
  }
}
