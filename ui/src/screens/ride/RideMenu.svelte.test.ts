import { flushSync, mount, tick, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import { setUsageTracker, type UsageTracker } from "../../lib/usage/tracker";
import { MENU_CLOSED, menu_step, type MenuEvent, type RideMenuState } from "./menu";

const calls = vi.hoisted(() => ({
  start_device_search: vi.fn(),
  stop_device_search: vi.fn(),
  pair_heart_rate_monitor: vi.fn(),
  pair_shifter: vi.fn(),
  connect_trainer: vi.fn(),
  unpair_heart_rate_monitor: vi.fn(),
  unpair_shifter: vi.fn(),
  unpair_trainer: vi.fn(),
  held_devices: vi.fn(),
  send_feedback: vi.fn(),
}));
vi.mock("../../lib/commands", () => calls);
// The native side's events, sent by the test.
const events = vi.hoisted(() => {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const store = (name: string) => ({
    subscribe(f: (p: unknown) => void) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name)!.add(f);
      return () => listeners.get(name)!.delete(f);
    },
  });
  return { emit: (name: string, p: unknown) => listeners.get(name)?.forEach((f) => f(p)), store };
});
vi.mock("../../lib/bridge", async (original) => ({
  ...(await original<object>()),
  bridge_present: () => true,
  device_search: events.store("device_search"),
  heart_rate: events.store("heart_rate"),
}));
const { default: RideMenu } = await import("./RideMenu.svelte");

const STRAP = { id: "hrm-1", name: "Zembrane Virtual HRM", signal_bars: 3, note: null, locked: false };

describe("the ride menu's devices", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  let menu: RideMenuState;
  let app: AppState;
  beforeEach(() => {
    localStorage.clear();
    for (const f of Object.values(calls)) f.mockReset();
    calls.start_device_search.mockResolvedValue(null);
    calls.stop_device_search.mockResolvedValue(null);
    calls.held_devices.mockResolvedValue({ trainer: null, heart_rate_monitor: null, shifter: null });
    app = new AppState(null, false);
  });
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target?.remove();
  });
  const settle = async () => {
    for (let i = 0; i < 5; i++) await tick();
    flushSync();
  };
  const q = (id: string) => target.querySelector<HTMLElement>(`[data-testid=${id}]`);
  async function show() {
    menu = [{ kind: "toggle_button" }, { kind: "choose_pane", pane: "devices" }].reduce(
      (s, e) => menu_step(s, e as MenuEvent),
      MENU_CLOSED,
    );
    const props = $state({ menu });
    target = document.createElement("div");
    document.body.append(target);
    shown = mount(RideMenu, {
      target,
      props: {
        app,
        get menu() {
          return props.menu;
        },
        send: (e: MenuEvent) => {
          menu = menu_step(props.menu, e);
          props.menu = menu;
        },
        workoutName: null,
        view: null,
        loops: false,
        finishing: false,
        rideError: null,
        control: () => {},
        endRide: () => {},
        showTour: () => {},
        observe: null,
      },
    });
    await settle();
    return props;
  }

  it("pairs a strap from the heart-rate tile; Escape closes only the search, which stops", async () => {
    calls.pair_heart_rate_monitor.mockResolvedValue({ device: STRAP, not_remembered: null });
    const props = await show();
    expect(q("compact-tile-heart_rate")?.textContent).toContain("No monitor");
    expect(q("compact-tile-heart_rate")?.textContent).toContain("Put your strap on, then look for it");
    q("compact-look-heart_rate")!.click();
    await settle();
    expect(menu.heartRateSearchOpen).toBe(true);
    expect(calls.start_device_search).toHaveBeenCalledWith("heart_rate");
    const list = q("devices-inline-list")!;
    expect(list.textContent).toContain("Heart rate monitors");
    expect(q("devices-list-close")?.textContent).toBe("Cancel");
    expect(document.activeElement).toBe(q("devices-list-close"));
    events.emit("device_search", { kind: "shifter", devices: [{ ...STRAP, id: "click", name: "Click" }], searched_s: 1 });
    events.emit("device_search", { kind: "heart_rate", devices: [STRAP], searched_s: 1 });
    await settle();
    const rows = [...target.querySelectorAll<HTMLElement>("[data-testid=device-row]")];
    expect(rows.map((r) => r.querySelector("strong")?.textContent)).toEqual(["Zembrane Virtual HRM"]);
    rows[0].click();
    await settle();
    expect(calls.pair_heart_rate_monitor).toHaveBeenCalledWith("hrm-1");
    expect(calls.held_devices).toHaveBeenCalled();
    menu = menu_step(menu, { kind: "escape" });
    props.menu = menu;
    await settle();
    expect([menu.open, menu.pane, menu.heartRateSearchOpen]).toEqual([true, "devices", false]);
    expect(q("devices-inline-list")).toBeNull();
    expect(calls.stop_device_search).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["connected", 131, "Paired · feeding this ride", "131 bpm"],
    ["looking", 131, "Looking…", "– bpm"],
    ["disconnected", null, "Reconnecting…", "– bpm"],
  ])("a monitor held %s reads its state and beat", async (held, bpm, state, beat) => {
    app.devices.applyHeldHeartRateMonitor({ id: "hrm-1", name: "Zembrane Virtual HRM", state: held });
    await show();
    if (bpm !== null) events.emit("heart_rate", { heart_rate_bpm: bpm, connection: held === "connected" ? "connected" : "disconnected" });
    await settle();
    expect(q("compact-state-heart_rate")?.textContent).toBe(state);
    expect(q("compact-heart")?.textContent).toBe(beat);
    expect(q("compact-forget-heart_rate")?.textContent).toBe("Forget this monitor");
    expect(q("compact-look-heart_rate")).toBeNull();
  });

  it("the shifter tile: without one the keys; with one its battery, its controls, and Forget, whose failure shows", async () => {
    await show();
    for (const text of ["Shifting", "Shifts your virtual gears", "Keys and screen buttons", "Press a button on your Click to wake it", "Look for a shifter"]) {
      expect(q("compact-tile-shifter")?.textContent).toContain(text);
    }
    app.devices.applyHeldShifter({ id: "click", name: "Click 4A2F", state: "connected", battery_pct: 80 });
    await settle();
    expect(q("compact-name-shifter")?.textContent).toBe("Click");
    expect(q("compact-battery")?.textContent).toBe("Battery 80%");
    q("compact-controls")!.click();
    expect(app.devices.shifterHelpOpen).toBe(true);
    calls.unpair_shifter.mockRejectedValue(new Error("The shifter did not answer."));
    q("compact-forget-shifter")!.click();
    await settle();
    expect(q("compact-tile-shifter")?.querySelector("[role=alert]")?.textContent).toBe("The shifter did not answer.");
  });

  it("the inline search is a page of its own while it is open", async () => {
    const pages: string[] = [];
    let ids = 0;
    setUsageTracker({
      push: (page: string | null) => (pages.push(`+${page}`), ++ids),
      replace: () => {},
      pop: (id: number) => pages.push(`-${id}`),
    } as unknown as UsageTracker);
    try {
      await show();
      q("compact-look-heart_rate")!.click();
      await settle();
      expect(pages).toEqual(["+device-search"]);
      menu = menu_step(menu, { kind: "escape" });
      await settle();
    } finally {
      setUsageTracker(null);
    }
  });
});
