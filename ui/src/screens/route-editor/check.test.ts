import { describe, expect, it } from "vitest";
import type { ProcessCheck } from "../../lib/api/publishing";
import { shown_rows, start_blocked, start_note, type StartFacts } from "./check";

const answer = (blocked: string | null = null): ProcessCheck => ({ rows: [], kept_stops: [], long_stops: [], blocked, estimate_s: 600 });

describe("the check rows", () => {
  it.each([
    [{ check: "resolution", verdict: "failure", reason: "1080 lines", fix: "video" }, "✕", "Video resolution", { to: "video", text: "choose another video" }],
    [{ check: "kept_length", verdict: "ok", reason: "12 km kept", fix: null }, "✓", "Route length", null],
    [{ check: "gps", verdict: "warning", reason: "gaps", fix: null }, "!", "GPS", null],
    [{ check: "camera_motion", verdict: "warning", reason: "not found", fix: null }, "!", "Camera motion", null],
    [{ check: "stops", verdict: "failure", reason: "a 12 s stop", fix: "trim" }, "✕", "Stops left in", { to: "trim", text: "fix in trim" }],
    [{ check: "bottom_crop", verdict: "ok", reason: "nothing cropped", detail: "If your bonnet…", fix: "bottom_crop" }, "✓", "Bottom of the picture", { to: "bottom_crop", text: "Change on Trim" }],
  ])("%j", (row, mark, title, fix) => {
    const [shown] = shown_rows([row as never]);
    expect([shown.mark, shown.title, shown.reason, shown.fix]).toEqual([mark, title, row.reason, fix]);
    expect(shown.detail).toBe((row as { detail?: string }).detail ?? null);
  });
});

describe("what holds processing back", () => {
  const ready: StartFacts = { reading: true, check: answer(), saveFailed: false, hashError: null, uploadError: null, starting: false, hashing: null, uploading: null };
  it.each([
    ["nothing", {}, null],
    ["no reading", { reading: false, check: null, saveFailed: true }, "The video isn't on this computer"],
    ["no check answer yet", { check: null, saveFailed: true }, "Checking…"],
    ["the check's own reason", { check: answer("Cut the 12 s stop first"), saveFailed: true }, "Cut the 12 s stop first"],
    ["a failed save", { saveFailed: true, hashError: "x" }, "Waiting for the edit to save"],
    ["the fingerprinting's failure", { hashError: "reading GX01.MP4: gone", uploadError: "y" }, "reading GX01.MP4: gone"],
    ["the upload's failure", { uploadError: "The storage refused a piece." }, "The storage refused a piece."],
    ["starting while fingerprinting", { starting: true, hashing: { done_bytes: 1, total_bytes: 4 } }, "Still reading the video — 25%: processing starts when it's done"],
    ["starting while uploading", { starting: true, uploading: { done_bytes: 3, total_bytes: 4 } }, "Still uploading — 75%: processing starts when it's up"],
    ["starting", { starting: true }, "Starting…"],
  ])("%s", (_, over, want) => expect(start_blocked({ ...ready, ...over })).toBe(want));
  it.each([
    [{ hashing: { done_bytes: 0, total_bytes: 0 } }, "Still reading the video — 0%"],
    [{ uploading: { done_bytes: 1, total_bytes: 2 } }, "Still uploading — 50%"],
    [{}, null],
  ])("beside the button: %j", (over, want) => expect(start_note({ ...ready, ...over })).toBe(want));
});
