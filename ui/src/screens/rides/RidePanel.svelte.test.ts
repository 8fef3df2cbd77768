import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import type { RideReport } from "../summary/report";
import RidePanel from "./RidePanel.svelte";

// Animation frames the test steps by hand.
let frames: ((now: number) => void)[] = [];
const step_frame = (now: number) => {
  const due = frames;
  frames = [];
  due.forEach((f) => f(now));
  flushSync();
};
const REPORT: RideReport = {
  rideId: 4,
  uid: null,
  name: "Stallwies",
  startedAtUnixS: 1_700_000_000,
  finished: true,
  summary: { duration_s: 3600, distance_m: 30_000, elevation_gain_m: 420, average_power_w: 210 },
  samples: [],
  blocks: [],
  workout: null,
  ftpTest: null,
  ftpOffer: null,
  powerBests: null,
};
const RIDE = { id: 4, uid: null, on_this_machine: true, name: "Stallwies", started_at_unix_s: 1_700_000_000, finished: true, summary: REPORT.summary, power_trace: [] };

describe("the picked ride's panel", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (f: (now: number) => void) => frames.push(f));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    vi.stubGlobal("ResizeObserver", class { observe() {} unobserve() {} disconnect() {} });
    target = document.body.appendChild(document.createElement("div"));
    shown = mount(RidePanel, {
      target,
      props: { app: new AppState(null, false), ride: RIDE as never, outdoor: [], report: REPORT, error: null, onFull: () => {}, onDeleted: () => {} },
    });
    flushSync();
  });
  afterEach(() => {
    if (shown) unmount(shown);
    target.remove();
    vi.unstubAllGlobals();
  });
  const figure = (id: string) => target.querySelector(`[data-testid=panel-${id}]`)!.textContent!.trim();

  it("counts its numbers up from 0 over 1100 ms", () => {
    expect(figure("sum-distance")).toBe("0.0 km");
    step_frame(0);
    step_frame(550);
    const half = Number(figure("sum-distance").split(" ")[0]);
    expect(half).toBeGreaterThan(15);
    expect(half).toBeLessThan(30);
    step_frame(1100);
    expect([figure("sum-distance"), figure("sum-climbed"), figure("sum-power")]).toEqual(["30.0 km", "420 m", "210 W"]);
  });

  it("a tap off the controls stands every number at its value; a tap on a control does not", () => {
    target.querySelector("[data-testid=rides-full-summary]")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    flushSync();
    expect(figure("sum-distance")).toBe("0.0 km");
    target.querySelector("h2")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    flushSync();
    expect([figure("sum-distance"), figure("sum-time"), figure("sum-power")]).toEqual(["30.0 km", "1:00:00", "210 W"]);
  });
});
