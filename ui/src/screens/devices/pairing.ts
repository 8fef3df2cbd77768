// The devices screen's decisions: which found devices the ring shows, the
// hint under it, and the ring's reading.
export type Kind = "trainer" | "heart_rate" | "shifter";
export interface FoundDevice {
  id: string;
  name: string;
  signal_bars?: number;
  note: string | null;
  locked: boolean;
}
// The ring shows at most this many devices; "More" shows the rest.
export const RING_DEVICES = 6;
// After this long with nothing heard but the simulated trainer, the no-trainer hint.
export const NOTHING_HEARD_S = 10;

// The devices around the ring: strongest first, without the simulated
// trainer and the paired device; one being paired stays, in the last place.
export function ring_devices(found: FoundDevice[], paired: string | null, pairing: string | null): { shown: FoundDevice[]; more: boolean } {
  const others = found.filter((d) => d.id !== "simulated" && d.id !== paired);
  const sorted = [...others].sort((a, b) => (b.signal_bars ?? 0) - (a.signal_bars ?? 0));
  let shown = sorted.slice(0, RING_DEVICES);
  const busy = pairing === null ? undefined : sorted.find((d) => d.id === pairing);
  if (busy && !shown.includes(busy)) shown = [...shown.slice(0, RING_DEVICES - 1), busy];
  return { shown, more: sorted.length > RING_DEVICES };
}

export type Hint =
  | { kind: "failure"; text: string }
  | { kind: "connected" }
  | { kind: "asleep"; of: Kind }
  | { kind: "no_trainer" }
  | { kind: "tap_yours" }
  | { kind: "listening"; of: Kind };

export function ring_hint(o: {
  kind: Kind;
  failure: string | null;
  paired: boolean;
  connected: boolean;
  shown: number;
  heard_besides_simulated: number;
  searched_s: number;
}): Hint {
  if (o.failure) return { kind: "failure", text: o.failure };
  if (o.paired) return o.connected ? { kind: "connected" } : { kind: "asleep", of: o.kind };
  if (o.kind === "trainer" && o.searched_s >= NOTHING_HEARD_S && o.heard_besides_simulated === 0) return { kind: "no_trainer" };
  if (o.shown > 0) return { kind: "tap_yours" };
  return { kind: "listening", of: o.kind };
}

// The ring's reading from the held trainer.
export type Reading = { kind: "watts"; fill: number; watts: number; turn_s: number | null } | { kind: "ready" } | { kind: "waiting"; state: "looking" | "reconnecting" };
// A connected trainer without a report turns its mark this often (s).
const READY_TURN_S = 0.682;
export function ring_reading(state: string | null, has_trainer: boolean, power: number | null, cadence: number | null, ftp: number): Reading | { kind: "ready"; turn_s: number } {
  const connected = has_trainer && (state === "connected" || state === null);
  if (!connected) return { kind: "waiting", state: state === "reconnecting" ? "reconnecting" : "looking" };
  if (power !== null && cadence !== null) {
    return { kind: "watts", fill: Math.min(1, Math.max(0, ftp > 0 ? power / ftp : 0)), watts: power, turn_s: cadence > 0 ? 60 / cadence : null };
  }
  return { kind: "ready", turn_s: READY_TURN_S };
}
