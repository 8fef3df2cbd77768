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
// How far a tapped device shakes (px): a locked one, and one that failed to pair.
export const LOCKED_SHAKE_PX = 6;
export const FAILED_SHAKE_PX = 8;

// The last tap that did not pair: on which device, the text shown, and how
// far the device shakes.
export interface PairFailure {
  id: string | null;
  text: string;
  locked?: boolean;
  shake_px?: number;
}

// What a tap on a heard device does: a locked one refuses (and shakes);
// while another pairs, or on the paired one, nothing happens; else it pairs.
export function tap_outcome(dev: Pick<FoundDevice, "id" | "locked">, pairing: string | null, paired: string | null): "locked" | "ignore" | "pair" {
  if (dev.locked) return "locked";
  if (pairing !== null || dev.id === paired) return "ignore";
  return "pair";
}
export const locked_failure = (dev: FoundDevice, locked_text: string): PairFailure => ({ id: dev.id, text: dev.note ?? locked_text, locked: true, shake_px: LOCKED_SHAKE_PX });
export const pair_failure = (id: string, text: string): PairFailure => ({ id, text, shake_px: FAILED_SHAKE_PX });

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
export type Reading = { kind: "watts"; fill: number; watts: number; turn_s: number | null } | { kind: "ready"; turn_s: number } | { kind: "waiting"; state: "looking" | "reconnecting" };
// A connected trainer without a report turns its mark this often (s).
const READY_TURN_S = 0.682;
export function ring_reading(state: string | null, has_trainer: boolean, power: number | null, cadence: number | null, ftp: number): Reading {
  const connected = has_trainer && (state === "connected" || state === null);
  if (!connected) return { kind: "waiting", state: state === "reconnecting" ? "reconnecting" : "looking" };
  if (power !== null && cadence !== null) {
    return { kind: "watts", fill: Math.min(1, Math.max(0, ftp > 0 ? power / ftp : 0)), watts: power, turn_s: cadence > 0 ? 60 / cadence : null };
  }
  return { kind: "ready", turn_s: READY_TURN_S };
}

// The trainer's live tiles: a value only while the trainer is connected and
// reports it, else the tile waits as the ring does. Resistance carries its
// unit and no number: outside a ride nothing sets it, and the trainer does
// not report it.
export type TileText = { kind: "value"; text: string } | { kind: "waiting"; state: "looking" | "reconnecting" };
export function trainer_tiles(state: string | null, has_trainer: boolean, power: number | null, cadence: number | null): { power: TileText; resistance: TileText; cadence: TileText } {
  const connected = has_trainer && (state === "connected" || state === null);
  const waiting: TileText = { kind: "waiting", state: state === "reconnecting" ? "reconnecting" : "looking" };
  const value = (v: number | null, unit: string): TileText => (connected && v !== null ? { kind: "value", text: `${Math.round(v)} ${unit}` } : waiting);
  return {
    power: value(power, "W"),
    resistance: connected ? { kind: "value", text: "– %" } : waiting,
    cadence: value(cadence, "RPM"),
  };
}

// What a kind's card says of its state: nothing paired, searching for it,
// paired with no held state yet, or the held state (a monitor that reports
// "disconnected" counts as reconnecting).
export type CardStatus = "search" | "searching" | "paired" | "connected" | "looking" | "reconnecting";
export function card_status(chosen: boolean, paired: boolean, held: string | null): CardStatus {
  if (!paired) return chosen ? "searching" : "search";
  if (held === "connected" || held === "looking" || held === "reconnecting") return held;
  if (held === "disconnected") return "reconnecting";
  return "paired";
}

// A device's name as it is shown: a leading maker's "Wahoo " goes, and so
// does a serial number (a last word of four or more hexadecimal characters
// with a digit among them) when the name has more words than that.
const MAKER = "Wahoo ";
const is_serial = (word: string) => /^[0-9a-f]{4,}$/i.test(word) && /[0-9]/.test(word);
export function name_parts(name: string): { short: string; dropped: string[] } {
  const dropped: string[] = [];
  let rest = name;
  if (rest.startsWith(MAKER) && rest.length > MAKER.length) {
    dropped.push(MAKER.trim());
    rest = rest.slice(MAKER.length);
  }
  const words = rest.trim().split(/\s+/);
  if (words.length > 1 && is_serial(words[words.length - 1])) {
    dropped.push(words.pop()!);
    rest = words.join(" ");
  }
  return { short: rest, dropped };
}
export const short_name = (name: string) => name_parts(name).short;
// A device's second line: its note, else what its name dropped, else none
// (the caller shows the kind's name).
export function detail_line(name: string, note: string | null): string | null {
  if (note) return note;
  const { dropped } = name_parts(name);
  return dropped.length > 0 ? dropped.join(" · ") : null;
}

// What a trainer says of gradient control while it is not yet known.
export function gradient_claim(capabilities: unknown): "claims" | "claims_not" | null {
  const c = (capabilities as { controllability?: { state?: unknown; hint?: unknown } } | null)?.controllability;
  if (!c || c.state !== "not_yet_known") return null;
  return c.hint === true ? "claims" : c.hint === false ? "claims_not" : null;
}

// A compact tile's state line (the ride menu's): a device connected or paired
// feeds the ride; else its held state, or nothing paired ("search").
export type TileState = "feeding" | "looking" | "reconnecting" | "search";
export function tile_state(paired: boolean, held: string | null): TileState {
  if (!paired) return "search";
  const s = card_status(false, true, held);
  return s === "looking" || s === "reconnecting" ? s : "feeding";
}
