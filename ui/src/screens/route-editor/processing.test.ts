import { describe, expect, it } from "vitest";
import type { ServerRouteView } from "../../lib/api/publishing";
import { may_start, may_stop, processing_shown, ring_fraction } from "./processing";

const view = (status: object): ServerRouteView =>
  ({ route_id: "filmed-1", name: "Col", status, created_at: 0, stages: [], path: "/r/col.recipe.json", opens: "processing", freshness: null, rideable: false }) as never;

describe("the processing page", () => {
  it.each([
    ["ready", { is: "ready_to_finish" }, true, { kind: "done", title: "Col is ready", lead: "Now make it yours: segments, the lane, lighting. Or ride it as it is." }],
    ["ready elsewhere", { is: "submitted" }, false, { kind: "done", title: "Col is ready", lead: "Open it on the computer you made it on to go on with it." }],
    ["a stage failed", { is: "job_failed", failure: "stage_failed:fuse" }, true,
      { kind: "failed", title: "Building Col stopped", sentence: "Building stopped at: Fuse the camera with GPS, gyro and gravity.", told: true, fix: "retry" }],
    ["the footage expired", { is: "job_failed", failure: "footage_expired" }, true,
      { kind: "failed", title: "The video of Col was deleted", sentence: "The video was deleted 14 days after processing stopped.", told: false, fix: "upload_again" }],
    ["expired", { is: "expired" }, true,
      { kind: "failed", title: "The video of Col was deleted", sentence: "The video was deleted 14 days after processing stopped.", told: false, fix: "upload_again" }],
    ["refused", { is: "refused", reason: "too_long" }, true,
      { kind: "failed", title: "We can't use this video", sentence: "That video is over 3 hours long.", told: false, fix: "choose_another" }],
    ["unknown", { is: "unknown" }, true,
      { kind: "failed", title: "Building Col stopped", sentence: "Something went wrong on our machines.", told: true, fix: "retry" }],
    ["waiting in the queue", { is: "waiting", position: 3 }, true,
      { kind: "working", title: "Waiting for a free machine", lead: "Number 3 in the queue. It starts by itself when a machine is free." }],
    ["waiting", { is: "waiting", position: null }, true, { kind: "working", title: "Waiting for a free machine", lead: "It starts by itself when a machine is free." }],
    ["checking", { is: "checking_the_video" }, true, { kind: "working", title: "Checking the video", lead: "We make sure it's a video we can build a route from." }],
    ["taking longer", { is: "processing", fraction: 0.5, time_left_s: 30, taking_longer: true }, true, { kind: "working", title: "Building Col", lead: "Taking longer than usual" }],
    ["time left", { is: "processing", fraction: 0.5, time_left_s: 600, taking_longer: false }, true, { kind: "working", title: "Building Col", lead: "About 10 minutes left" }],
    ["under a minute left", { is: "processing", fraction: 0.9, time_left_s: 20, taking_longer: false }, true, { kind: "working", title: "Building Col", lead: "Less than a minute left" }],
  ])("%s", (_, status, path, want) => expect(processing_shown(view(status), path)).toEqual(want));
  it("before the first answer", () => expect(processing_shown(null, true)).toEqual({ kind: "working", title: "Starting…", lead: null }));
  it.each([
    [{ is: "uploading", fraction: 0.25 }, 0.25],
    [{ is: "processing", fraction: 0.6, time_left_s: null, taking_longer: false }, 0.6],
    [{ is: "waiting", position: 1 }, 0],
    [{ is: "ready_to_finish" }, 1],
  ])("the ring of %j", (status, want) => expect(ring_fraction(view(status))).toBe(want));
  it.each([
    ["waiting", true, false], ["processing", true, false], ["checking_the_video", true, false], ["updating", true, false],
    ["ready_to_process", false, true], ["process_again", false, true], ["ready_to_finish", false, false],
  ])("%s: stop %s, start %s", (is, stop, start) => expect([may_stop(is), may_start(is)]).toEqual([stop, start]));
});
