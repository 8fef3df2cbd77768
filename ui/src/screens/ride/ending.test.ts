import { describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import { take_finished_ride } from "./ending";

const ROAD = { id: "arena", name: "Arena" };
const FINISHED = { summary: { duration_s: 1830 }, samples: [{ t: 1 }], ride_id: 9, blocks: [], ftp_test: null, power_bests: null, segment_times: [] };

describe("the end of a ride", () => {
  it.each([
    // a catalogue road's ride: the summary, its minutes told
    [false, { screen: "summary", rideStatus: "finished", draftRide: false, rideId: 9 }, ["finished", 31]],
    // a draft's ride: back to the editor, no summary kept, its elapsed time told
    [true, { screen: "editor", rideStatus: "idle", draftRide: false, rideId: null, selectedRoute: null }, ["finished"]],
  ] as const)("draft %s", (draft, want, told) => {
    const app = new AppState(null, false);
    const rides = { started: vi.fn(), ended: vi.fn() };
    app.rides = rides;
    app.beginRideLoad(ROAD.name);
    if (draft) app.chooseDraftRoute(ROAD, null);
    else app.chooseRoute(ROAD, null);
    app.finishLoading("ride");
    take_finished_ride(app, FINISHED);
    expect(app).toMatchObject(want);
    expect(rides.ended.mock.calls).toEqual([told]);
  });
});
