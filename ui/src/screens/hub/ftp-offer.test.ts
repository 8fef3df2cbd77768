import { describe, expect, it } from "vitest";
import { offer_of, offer_reason } from "./ftp-offer";

describe("the threshold update offer", () => {
  it.each([
    ["a ready offer", { status: "ready", update: { id: 7, ftp_w: 243.6, from_ftp_w: 250, reason: { kind: "lay_off" } } }, { id: 7, ftp_w: 244, from_ftp_w: 250 }],
    ["no update", { status: "ready", update: null }, null],
    ["unavailable", { status: "unavailable" }, null],
    ["an id that is not an integer", { status: "ready", update: { id: 7.5, ftp_w: 240, from_ftp_w: 250 } }, null],
    ["no watts", { status: "ready", update: { id: 7, from_ftp_w: 250 } }, null],
  ])("%s", (_what, answer, want) => {
    const got = offer_of(answer);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });

  it.each([
    ["a lay-off", { kind: "lay_off" }, "It has been a while since you rode. A lower FTP keeps your next workouts friendly."],
    ["the two longest distinct efforts", { kind: "efforts", bests: [{ duration_s: 300 }, { duration_s: 1200 }, { duration_s: 1190 }, { duration_s: 480 }] }, "Your best 8 and 20 minutes point to it."],
    ["one effort length", { kind: "efforts", bests: [{ duration_s: 1200 }, { duration_s: 1210 }] }, "Your best 20 minutes point to it."],
    ["no efforts", { kind: "efforts", bests: [] }, ""],
    ["nothing", null, ""],
  ])("reason: %s", (_what, reason, want) => {
    expect(offer_reason(reason)).toBe(want);
  });
});
