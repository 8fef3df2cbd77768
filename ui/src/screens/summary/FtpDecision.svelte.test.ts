import { afterEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import { mounted, settle, type Mounted } from "../../lib/testing/mounted";

const offers: string[] = [];
vi.mock("../../lib/commands", () => ({
  record_ftp_offer: async (_ride: number, offer: string) => void offers.push(offer),
}));
const { default: FtpDecision } = await import("./FtpDecision.svelte");
const { ftp_card } = await import("./report");

const REPORT = {
  rideId: 12,
  uid: null,
  name: "Ramp",
  startedAtUnixS: 1_700_000_000,
  finished: true,
  summary: { duration_s: 1200 },
  samples: [],
  blocks: [],
  workout: null,
  ftpTest: { kind: "valid", ftpW: 180, bestMinuteW: 240, end: "done", rampBlocks: null },
  ftpOffer: null,
  powerBests: null,
} as never;

describe("the ramp test's FTP decision", () => {
  let page: Mounted | null = null;
  afterEach(() => {
    page?.gone();
    page = null;
    offers.length = 0;
  });

  // Undo puts back exactly what Use replaced, whether the rider had set it or not.
  it.each([
    ["a threshold power the rider set", true, { rideId: 3, protocol: "ramp", startedAtUnixS: 1 }],
    ["the default, never set", false, null],
  ])("Use then Undo sends used then kept and leaves %s as it was", async (_what, by_rider, from) => {
    localStorage.clear();
    const app = new AppState(null, false);
    if (by_rider) app.prefs.setFtpW(150, null);
    app.prefs.setFtpSetByRider(by_rider);
    app.prefs.setFtpFrom(from as never);
    const before = { w: app.settings.ftpW, rider: app.settings.ftpSetByRider, from: app.settings.ftpFrom };
    const card = ftp_card(REPORT, "just-finished", 150, !by_rider)!;
    page = mounted(FtpDecision, { app, report: REPORT, card, riddenW: 150 });
    page.button("Use 180 W")!.click();
    await settle();
    expect([app.settings.ftpW, app.settings.ftpSetByRider, app.settings.ftpFrom]).toEqual([180, true, { rideId: 12, protocol: "ramp", startedAtUnixS: 1_700_000_000 }]);
    expect(page.target.textContent).toContain("Your FTP is now 180 W, from your next ride.");
    page.button("Undo")!.click();
    await settle();
    expect(offers).toEqual(["used", "kept"]);
    expect({ w: app.settings.ftpW, rider: app.settings.ftpSetByRider, from: app.settings.ftpFrom }).toEqual(before);
    expect(page.target.textContent).toContain("You kept 150 W.");
  });
});
