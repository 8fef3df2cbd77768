import { flushSync, mount, tick, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";

const calls = vi.hoisted(() => ({
  strava_status: vi.fn(),
  garmin_status: vi.fn(),
  connect_strava: vi.fn(),
  disconnect_strava: vi.fn(),
  connect_garmin: vi.fn(),
  disconnect_garmin: vi.fn(),
  footfall_sharing: vi.fn(),
  set_footfall_sharing: vi.fn(),
  end_sign_in: vi.fn(),
  list_routes: vi.fn(),
  send_feedback: vi.fn(),
}));
vi.mock("../../lib/commands", () => calls);
const { default: AppPane } = await import("./AppPane.svelte");

describe("the app and account pane", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  beforeEach(() => {
    localStorage.clear();
    for (const f of Object.values(calls)) f.mockReset();
    calls.strava_status.mockResolvedValue({ available: true, connected: false, athlete_name: null });
    calls.garmin_status.mockRejectedValue(new Error("unreachable"));
    calls.footfall_sharing.mockResolvedValue(true);
    calls.set_footfall_sharing.mockResolvedValue(null);
    calls.list_routes.mockResolvedValue([]);
  });
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target?.remove();
  });
  async function show() {
    const app = new AppState(null, false);
    app.session = { state: "admitted", roads: [{ id: "demo-loop" }] };
    app.liveRoadIds = ["demo-loop"];
    app.identity = { state: "signed_in", alias: "ada" };
    app.screen = "settings";
    target = document.createElement("div");
    document.body.append(target);
    shown = mount(AppPane, { target, props: { app } });
    await settle();
    return app;
  }
  const settle = async () => {
    for (let i = 0; i < 5; i++) await tick();
    flushSync();
  };
  const q = (id: string) => target.querySelector<HTMLElement>(`[data-testid=${id}]`);

  it("signing out drops the session and its roads and shows the sign-in", async () => {
    calls.end_sign_in.mockResolvedValue({ state: "signed_out" });
    const app = await show();
    q("settings-sign-out")!.click();
    await settle();
    expect([app.screen, app.session, app.liveRoadIds, app.identity]).toEqual(["signin", null, null, { state: "signed_out" }]);
    expect(q("settings-sign-out-failure")).toBeNull();
  });

  it("a sign-out that fails says why and keeps the rider signed in", async () => {
    calls.end_sign_in.mockRejectedValue(new Error("The keyring could not be reached."));
    const app = await show();
    q("settings-sign-out")!.click();
    await settle();
    expect(q("settings-sign-out-failure")?.textContent).toBe("The keyring could not be reached.");
    expect([app.screen, app.session?.state]).toEqual(["settings", "admitted"]);
  });

  it("a status that fails hides its row; a connect asks the browser; a failure names its reason; focus reads again", async () => {
    calls.connect_strava.mockResolvedValueOnce(null).mockRejectedValueOnce(new Error("sign_in"));
    await show();
    expect(q("settings-garmin")).toBeNull();
    expect(q("settings-strava-note")?.textContent).toBe("Your outdoor rides arrive here by themselves, with their power and heart rate.");
    q("settings-strava-action")!.click();
    await settle();
    expect(q("settings-strava-note")?.textContent).toBe("Finish in your browser. This updates when you come back.");
    calls.strava_status.mockResolvedValue({ available: true, connected: true, athlete_name: "Ada" });
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect([q("settings-strava-note")?.textContent, q("settings-strava-action")?.textContent]).toEqual(["Connected as Ada", "Disconnect"]);
    calls.strava_status.mockResolvedValue({ available: true, connected: false, athlete_name: null });
    calls.disconnect_strava.mockResolvedValue(null);
    q("settings-strava-action")!.click();
    await settle();
    expect(q("settings-strava-action")?.textContent).toBe("Connect Strava");
    q("settings-strava-action")!.click();
    await settle();
    expect(q("settings-strava-note")?.textContent).toBe("Sign in again to connect Strava.");
  });

  it("no account offered: no connected-accounts group; usage sharing shows once answered", async () => {
    calls.strava_status.mockResolvedValue({ available: false, connected: false, athlete_name: null });
    await show();
    expect(q("settings-connected-accounts")).toBeNull();
    const sharing = q("settings-footfall-sharing") as HTMLInputElement;
    expect(sharing.checked).toBe(true);
    sharing.click();
    await settle();
    expect(calls.set_footfall_sharing).toHaveBeenCalledWith(false);
  });
});
