// The device kinds as the devices screen names them, and what the held
// devices say of each kind.
import { translate } from "../../lib/i18n/language.svelte";
import type { DevicesState } from "../../lib/stores/devices.svelte";
import { short_name, type CardStatus, type Kind } from "./pairing";

export const KINDS: Kind[] = ["trainer", "heart_rate", "shifter"];
export const TITLES: Record<Kind, string> = { trainer: "devices.smart_trainer", heart_rate: "devices.heart_rate", shifter: "devices.shifter" };
export const MARKS: Record<Kind, string> = { trainer: "⚡", heart_rate: "♥", shifter: "⚙" };
// What each kind does, and which devices of it work.
export const ABOUT: Record<Kind, { does: string; works: string }> = {
  trainer: { does: "devices.turns_your_pedalling_into_speed", works: "devices.most_smart_trainers_from_the" },
  heart_rate: { does: "devices.shows_your_heart_rate_as", works: "devices.any_bluetooth_chest_strap_or" },
  shifter: { does: "devices.changes_virtual_gears_from_the", works: "devices.any_bluetooth_shifter_without_one" },
};
export const LISTENING: Record<Kind, string> = {
  trainer: "devices.listening_for_trainers_turn_the",
  heart_rate: "devices.listening_for_heart_rate_straps",
  shifter: "devices.listening_for_shifters_press_a",
};
export const ASLEEP: Record<Kind, string> = {
  trainer: "devices.paired_not_connected_turn_the",
  heart_rate: "devices.paired_not_connected_put_it",
  shifter: "devices.paired_not_connected_press_a",
};
export const STATUS: Record<CardStatus, string> = {
  search: "devices.search",
  searching: "devices.searching",
  paired: "devices.paired",
  connected: "devices.connected",
  looking: "devices.looking",
  reconnecting: "devices.reconnecting",
};
// The subtitle each kind's full list is opened with.
export const LIST_SUBTITLES: Record<Kind, string | null> = { trainer: null, heart_rate: "devices.heart_rate_monitors", shifter: "devices.shifters" };
export const REASONS: Record<string, string> = {
  firmware_predates_ftms: "trainerReasons.its_firmware_is_too_old",
  speaks_only_fe_c: "trainerReasons.power_only_this_trainer_is",
  power_meter: "trainerReasons.a_power_meter_not_a",
  no_control_point: "trainerReasons.it_reports_power_but_offers",
  simulation_not_supported: "trainerReasons.it_cannot_simulate_a_gradient",
};

export const paired_id_of = (d: DevicesState, k: Kind): string | null =>
  k === "trainer" ? (d.connectedTrainer?.id ?? null) : k === "heart_rate" ? (d.pairedHeartRateMonitor?.id ?? null) : ((d.pairedShifter as { id?: string } | null)?.id ?? null);

// The held state of a kind's device; the simulated trainer held with no
// state is connected.
export function held_state(d: DevicesState, k: Kind): string | null {
  if (k === "trainer") {
    if (!d.connectedTrainer) return null;
    const s = (d.trainerHeldState as string | null) ?? null;
    return s === null && d.connectedTrainer.id === "simulated" ? "connected" : s;
  }
  if (k === "heart_rate") {
    const s = d.heartRateHeldState as string | null;
    return d.pairedHeartRateMonitor ? (s === "disconnected" ? "reconnecting" : s) : null;
  }
  return ((d.pairedShifter as { state?: string } | null)?.state ?? null) as string | null;
}

export const has = (d: DevicesState, k: Kind) => (k === "trainer" ? !!d.connectedTrainer : k === "heart_rate" ? !!d.pairedHeartRateMonitor : !!d.pairedShifter);

export function device_name(d: DevicesState, k: Kind): string {
  const raw = k === "trainer" ? d.connectedTrainer?.name : k === "heart_rate" ? d.pairedHeartRateMonitor?.name : (d.pairedShifter as { name?: unknown } | null)?.name;
  if (k === "trainer" && d.connectedTrainer?.id === "simulated") return translate("devices.simulated");
  return short_name(typeof raw === "string" ? raw : "");
}
