import { beforeEach, describe, expect, it, vi } from "vitest";
import { AppState, HEALTH_NOTICE_KEY } from "./app.svelte";
import { loading_bar, loading_label } from "./loading";
import { access_view, download_done, outside_link } from "./update";

beforeEach(() => localStorage.clear());
const trainer = { id: "t1", name: "Kickr", state: "connected", capabilities: null };

describe("the application state at start", () => {
  it("lists every ride by default", () => expect(new AppState(null, false).ridesPeriod).toBe("all"));
});

describe("the gate before a ride", () => {
  it("notice not accepted and no trainer: accepting opens the devices dialog, a trainer then starts the ride", () => {
    const app = new AppState(null, false);
    const ride = vi.fn();
    app.beforeRiding(ride);
    expect(app.healthNoticeOpen).toBe(true);
    app.acceptHealthNotice();
    expect([app.healthNoticeOpen, app.devicesBeforeRide, ride.mock.calls.length]).toEqual([false, true, 0]);
    expect(localStorage.getItem(HEALTH_NOTICE_KEY)).toBe("accepted");
    app.devices.applyHeldTrainer(trainer);
    expect([app.devicesBeforeRide, ride.mock.calls.length]).toEqual([false, 1]);
  });

  it("a ride without one's own trainer goes on straight after the notice is accepted", () => {
    const app = new AppState(null, false);
    const own = vi.fn();
    app.beforeRiding(own, { ownTrainer: true });
    expect(app.healthNoticeOpen).toBe(true);
    app.acceptHealthNotice();
    expect([app.devicesBeforeRide, own.mock.calls.length]).toEqual([false, 1]);
  });

  it("'Not now' drops the ride and a later start asks again", () => {
    const app = new AppState(null, false);
    const ride = vi.fn();
    app.beforeRiding(ride);
    app.dismissHealthNotice();
    app.devices.applyHeldTrainer(trainer);
    expect(ride).not.toHaveBeenCalled();
    app.beforeRiding(ride);
    expect(app.healthNoticeOpen).toBe(true);
  });

  it("accepted earlier with a trainer held, or riding without one's own trainer, goes straight through", () => {
    localStorage.setItem(HEALTH_NOTICE_KEY, "accepted");
    const app = new AppState(null, false);
    const own = vi.fn();
    app.beforeRiding(own, { ownTrainer: true });
    expect(own).toHaveBeenCalledTimes(1);
    app.devices.applyHeldTrainer(trainer);
    const ride = vi.fn();
    app.beforeRiding(ride);
    expect(ride).toHaveBeenCalledTimes(1);
  });

  it("closing the devices dialog drops the ride; a newer ride replaces a held one", () => {
    localStorage.setItem(HEALTH_NOTICE_KEY, "accepted");
    const app = new AppState(null, false);
    const first = vi.fn();
    const second = vi.fn();
    app.beforeRiding(first);
    app.beforeRiding(second);
    app.devices.applyHeldTrainer(trainer);
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
    app.devices.applyHeldTrainer(null);
    const third = vi.fn();
    app.beforeRiding(third);
    app.closeDevicesBeforeRide();
    app.devices.applyHeldTrainer(trainer);
    expect(third).not.toHaveBeenCalled();
  });
});

describe("held devices", () => {
  it("an answer older than an event is dropped", () => {
    const app = new AppState(null, false);
    const asked = app.devices.heldDevicesAsked();
    app.devices.applyHeldTrainer(trainer);
    app.devices.applyHeldDevices({ trainer: null, heart_rate_monitor: null, shifter: null }, asked);
    expect(app.devices.connectedTrainer?.id).toBe("t1");
    const now = app.devices.heldDevicesAsked();
    app.devices.applyHeldDevices({ trainer: null, heart_rate_monitor: { id: "h", name: "Strap" }, shifter: null }, now);
    expect([app.devices.connectedTrainer, app.devices.pairedHeartRateMonitor]).toEqual([null, { id: "h", name: "Strap" }]);
  });

  it("the shifter being paired opens its help the first time it connects, never again", () => {
    const app = new AppState(null, false);
    app.devices.shifterChosen = "s1";
    app.devices.applyHeldShifter({ id: "s1", state: "looking" });
    expect(app.devices.shifterHelpOpen).toBe(false);
    app.devices.applyHeldShifter({ id: "s1", state: "connected" });
    expect([app.devices.shifterHelpOpen, app.devices.shifterChosen, app.settings.shifterHelpSeen]).toEqual([true, null, true]);
    app.devices.shifterHelpOpen = false;
    app.devices.shifterChosen = "s1";
    app.devices.applyHeldShifter({ id: "s1", state: "connected" });
    expect(app.devices.shifterHelpOpen).toBe(false);
  });
});

describe("a ride's loading", () => {
  it("grounding and map preparation only move the bar forward", () => {
    const app = new AppState(null, false);
    app.beginRideLoad("Loisach", "roads", "loisach");
    app.noteGroundProgress(5, 10, "ride");
    expect(app.loading.phase).toBe("starting");
    app.chooseRoute({ id: "loisach", name: "Loisach" }, null);
    app.planMapPreparation(4, "ride");
    app.noteGroundProgress(5, 10, "ride");
    expect(loading_bar(app.loading)).toBe(20);
    app.noteGroundProgress(2, 10, "ride");
    expect(loading_bar(app.loading)).toBe(20);
    app.notePreparingMap(2, 4, "ride");
    expect([loading_bar(app.loading), loading_label(app.loading)]).toEqual([70, ["shell.loading.preparing_the_map", { done: 2, total: 4 }]]);
    app.noteGroundProgress(1, 1, "boot");
    expect(loading_bar(app.loading)).toBe(70);
  });

  it("finishing the loading reports the start once; a failed load reports the failure", () => {
    const app = new AppState(null, false);
    const rides = { started: vi.fn(), ended: vi.fn() };
    app.rides = rides;
    app.beginRideLoad("Arena");
    app.chooseRoute({ id: "arena", name: "Arena" }, null);
    app.finishLoading("ride");
    app.finishLoading("ride");
    expect(rides.started).toHaveBeenCalledTimes(1);
    app.beginRideLoad("Arena", "hub");
    app.failRideLoad({ sentence: "No", detail: null });
    expect([app.screen, app.rideStatus, app.loading.phase, app.selectedRoute]).toEqual(["hub", "idle", "done", null]);
    expect(rides.ended).toHaveBeenCalledWith("failed");
  });

  it("setting a different screen clears the road choice", () => {
    const app = new AppState(null, false);
    app.roadChosen = true;
    app.screen = "hub";
    expect(app.roadChosen).toBe(true);
    app.screen = "roads";
    expect(app.roadChosen).toBe(false);
  });
});

describe("the access screen", () => {
  const refused = (reason: string) => ({ state: "refused" as const, reason, message: "Update, please", client_download_url: "https://get.example/z" });

  it.each([
    ["update", { message: "old" }, null, { kind: "too_old", line: null, refused_url: null }],
    ["update", null, refused("build_too_old"), { kind: "too_old", line: "Update, please", refused_url: "https://get.example/z" }],
    ["unreachable", null, { state: "unreachable" as const, message: "timed out" }, { kind: "unreachable", message: "timed out" }],
    ["update", null, refused("banned"), { kind: "refused", message: "Update, please" }],
    ["update", null, null, null],
    ["hub", { message: "old" }, null, null],
  ] as const)("%s with required %j and session %j", (screen, required, session, want) => {
    expect(access_view(screen, required, session)).toEqual(want);
  });

  it.each([
    [{ state: "downloading", version: "2", received: 50, total: 200 }, " 25%"],
    [{ state: "downloading", version: "2", received: 199, total: 200 }, " 99%"],
    [{ state: "downloading", version: "2", received: 50, total: null }, ""],
  ] as const)("download %j shows %j", (state, want) => {
    expect(download_done(state)).toBe(want);
  });

  it.each([
    ["https://get.example/z", "https://get.example/z"],
    ["http://get.example/z", "http://get.example/z"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["get.example/z", null],
    [42, null],
  ])("a server's address %j opens outside as %j", (url, want) => {
    expect(outside_link(url)).toBe(want);
  });
});
