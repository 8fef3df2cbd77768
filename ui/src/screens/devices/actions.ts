// The device commands every devices view sends: pairing and unpairing by
// kind, the held devices asked again after a change, and the searches.
import * as bridge from "../../lib/bridge";
import * as commands from "../../lib/commands";
import type { DevicesState } from "../../lib/stores/devices.svelte";
import { locked_failure, pair_failure, tap_outcome, type FoundDevice, type Kind, type PairFailure } from "./pairing";

export const pair_command = (kind: Kind, id: string) =>
  kind === "trainer" ? commands.connect_trainer(id) : kind === "heart_rate" ? commands.pair_heart_rate_monitor(id) : commands.pair_shifter(id);

export const unpair_command = (kind: Kind) =>
  kind === "trainer" ? commands.unpair_trainer() : kind === "heart_rate" ? commands.unpair_heart_rate_monitor() : commands.unpair_shifter();

export function refresh_held(d: DevicesState) {
  const asked = d.heldDevicesAsked();
  commands.held_devices().then((a) => d.applyHeldDevices(a, asked), () => {});
}

// Pairs a heard device with its kind's command and asks for the held devices
// again; a shifter counts as being chosen until the command answers. Answers
// the text of a failure to remember it; a failure to pair is thrown.
export async function pair_found(d: DevicesState, kind: Kind, id: string): Promise<string | null> {
  if (kind === "shifter") d.shifterChosen = id;
  try {
    const answer = await pair_command(kind, id);
    if (bridge.bridge_present()) refresh_held(d);
    return answer.not_remembered ?? null;
  } catch (e) {
    if (kind === "shifter") d.shifterChosen = null;
    throw e;
  }
}

// A new search replaces the running one. Starts and stops go one after the
// other, in the order they were asked: sent together, a stop could overtake
// the start after it and leave nothing searching.
let searches: Promise<unknown> = Promise.resolve();
const in_turn = (call: () => Promise<unknown>) => void (searches = searches.then(call, call));
export function start_search(kind: Kind, failed: (text: string) => void) {
  if (!bridge.bridge_present()) return;
  in_turn(() => commands.start_device_search(kind).catch((e) => failed(String(e?.message ?? e))));
}
export function stop_search() {
  if (bridge.bridge_present()) in_turn(() => commands.stop_device_search().catch(() => {}));
}

export const error_text = (e: unknown) => String((e as Error)?.message ?? e);

// Which device is being paired and the last tap that failed, as a view
// holds them.
export interface TapView {
  pairing: string | null;
  failed: PairFailure | null;
}
// A tap on a heard device, in every devices view: a locked one shakes with
// its note, a busy view or the paired device ignores it, else it pairs (and
// chimes). Answers the text of a failure to remember the device when it
// paired, undefined otherwise.
export async function tap_device(
  view: TapView,
  d: DevicesState,
  kind: Kind,
  dev: FoundDevice,
  paired: string | null,
  texts: { locked: string },
  chime: () => void,
): Promise<string | null | undefined> {
  const outcome = tap_outcome(dev, view.pairing, paired);
  if (outcome === "locked") view.failed = locked_failure(dev, texts.locked);
  if (outcome !== "pair") return undefined;
  view.pairing = dev.id;
  view.failed = null;
  try {
    const not_remembered = await pair_found(d, kind, dev.id);
    chime();
    return not_remembered;
  } catch (e) {
    view.failed = pair_failure(dev.id, error_text(e));
    return undefined;
  } finally {
    view.pairing = null;
  }
}
