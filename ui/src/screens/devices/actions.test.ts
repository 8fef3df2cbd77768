import { beforeEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({
  connect_trainer: vi.fn(),
  pair_heart_rate_monitor: vi.fn(),
  pair_shifter: vi.fn(),
  held_devices: vi.fn(() => Promise.resolve({})),
}));
vi.mock("../../lib/commands", () => calls);
vi.mock("../../lib/bridge", () => ({ bridge_present: () => false }));

import { tap_device, type TapView } from "./actions";
import { FAILED_SHAKE_PX, LOCKED_SHAKE_PX, type FoundDevice } from "./pairing";
import type { DevicesState } from "../../lib/stores/devices.svelte";

const dev = (id: string, more: Partial<FoundDevice> = {}): FoundDevice => ({ id, name: id, note: null, locked: false, ...more });
const devices = () => ({ shifterChosen: null, heldDevicesAsked: () => 0, applyHeldDevices: () => {} }) as unknown as DevicesState;

describe("a tap on a heard device", () => {
  beforeEach(() => vi.clearAllMocks());

  it.each([
    ["a locked device shakes 6 px with its note and never pairs", dev("a", { locked: true, note: "In use by a phone" }), null, null, { id: "a", text: "In use by a phone", locked: true, shake_px: LOCKED_SHAKE_PX }],
    ["a locked device without a note says Locked", dev("a", { locked: true }), null, null, { id: "a", text: "Locked", locked: true, shake_px: LOCKED_SHAKE_PX }],
    ["nothing happens while another pairs", dev("a"), "b", null, null],
    ["nothing happens on the paired device", dev("a"), null, "a", null],
  ])("%s", async (_n, d, pairing, paired, failed) => {
    const view: TapView = { pairing, failed: null };
    const chime = vi.fn();
    expect(await tap_device(view, devices(), "trainer", d, paired, { locked: "Locked" }, chime)).toBeUndefined();
    expect(view.failed).toEqual(failed);
    expect(calls.connect_trainer).not.toHaveBeenCalled();
    expect(chime).not.toHaveBeenCalled();
  });

  it("pairs, chimes and answers the not-remembered text; a failure shakes 8 px with the error", async () => {
    const view: TapView = { pairing: null, failed: null };
    const chime = vi.fn();
    calls.connect_trainer.mockResolvedValueOnce({ not_remembered: "Could not remember it" });
    const paired = tap_device(view, devices(), "trainer", dev("a"), null, { locked: "Locked" }, chime);
    expect(view.pairing).toBe("a");
    expect(await paired).toBe("Could not remember it");
    expect([view.pairing, chime.mock.calls.length]).toEqual([null, 1]);

    calls.pair_shifter.mockRejectedValueOnce(new Error("The shifter did not answer."));
    const d = devices();
    expect(await tap_device(view, d, "shifter", dev("s"), null, { locked: "Locked" }, chime)).toBeUndefined();
    expect(view.failed).toEqual({ id: "s", text: "The shifter did not answer.", shake_px: FAILED_SHAKE_PX });
    expect([view.pairing, d.shifterChosen, chime.mock.calls.length]).toEqual([null, null, 1]);
  });
});
