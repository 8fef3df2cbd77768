import { describe, expect, it } from "vitest";
import { about_text, action_error_text, clock, said_error_text, distance_text, failure_sentence, local_status, server_status, time_left_text } from "./texts";


describe("failure_sentence", () => {
  const cases: (readonly [string, string, string, boolean])[] = [
    ["stage_failed:plan", "Building stopped at: Read the video and its GPS.", "retry", true],
    ["stage_failed:reconstruct", "Building stopped at: Rebuild the camera from the pictures.", "retry", true],
    ["stage_failed:fuse", "Building stopped at: Fuse the camera with GPS, gyro and gravity.", "retry", true],
    ["stage_failed:layers", "Building stopped at: Depth and other road users.", "retry", true],
    ["stage_failed:privacy", "Building stopped at: Faces and number plates.", "retry", true],
    ["stage_failed:encode", "Building stopped at: The layer riders are drawn into.", "retry", true],
    ["stage_failed:light", "Building stopped at: Trace the route on the map, and final checks.", "retry", true],
    ["stage_failed:somewhere", "Something went wrong on our machines.", "retry", true],
    ["footage_expired", "The video was deleted 14 days after processing stopped.", "upload_again", false],
    ["worker_lost", "The machine building it stopped answering.", "retry", true],
    ["timed_out", "Building it took far longer than it should.", "retry", true],
    ["package_rejected", "What was built didn't pass our final checks.", "retry", true],
    ["cancelled", "Processing was stopped.", "retry", false],
    ["melted", "Something went wrong on our machines.", "retry", true],
    ["", "Something went wrong on our machines.", "retry", true],
    // Refusals: the video step's sentence of the reason, or the table's.
    ["refused:no_gps", "Turn the camera's GPS on and film the ride again.", "choose_another", false],
    ["refused:not_gopro", "Choose a video filmed on a GoPro, as the camera wrote it.", "choose_another", false],
    ["refused:not_go_pro", "Choose a video filmed on a GoPro, as the camera wrote it.", "choose_another", false],
    ["refused:sha_mismatch", "The video changed on its way to us, so we can't use it.", "upload_again", false],
    ["refused:size_mismatch", "The video changed on its way to us, so we can't use it.", "upload_again", false],
    ["refused:part_size_mismatch", "The video changed on its way to us, so we can't use it.", "upload_again", false],
    ["refused:too_many_parts", "That recording has more than 12 parts.", "choose_another", false],
    ["refused:too_large", "That video is over 20 GB.", "choose_another", false],
    ["refused:too_long", "That video is over 3 hours long.", "choose_another", false],
    ["refused:picture_size", "The picture is larger than we can take.", "choose_another", false],
    ["refused:frame_rate", "The frame rate is higher than we can take.", "choose_another", false],
    ...["not_mp4", "brand", "top_level_box", "box_length", "layout", "external_reference", "oversized", "polyglot", "malformed", "streams"].map(
      (r) => [`refused:${r}`, "This file isn't a video straight off a GoPro. Choose the MP4 the camera wrote.", "choose_another", false] as const,
    ),
    ["refused:whatever", "We couldn't accept this video. Choose one straight off the camera.", "choose_another", false],
  ];
  it.each(cases)("%s", (code, sentence, fix, told) => {
    expect(failure_sentence(code)).toEqual({ sentence, fix, told });
  });
  it("every refusal kind of the video step has its own sentence", () => {
    const kinds = ["unreadable", "not_go_pro", "no_gps", "no_gps_lock", "resolution", "missing_part", "parts_disagree", "footage"];
    const sentences = kinds.map((k) => failure_sentence(`refused:${k}`).sentence);
    expect(new Set(sentences).size).toBe(kinds.length);
    for (const s of sentences) expect(s).not.toMatch(/^routeEditor\./);
  });
});

describe("action_error_text", () => {
  it.each([
    ["unreachable", "Our machines can't be reached right now. Try again in a minute."],
    ["sign_in", "Sign in again to make routes."],
    ["not_a_route_maker", "Making routes is by invitation for now."],
    ["unknown_route", "This route isn't there any more."],
    ["local_build", "This build makes routes on this computer only."],
    ["submitting", "Submitting — try again in a minute."],
    ["finish_updating_first", "Finish updating first."],
    ["not_ready", "This route is still being checked or processed. Try again once it's ready."],
    ["not_processed", "Process this route first."],
    ["no_video", "This route's video isn't ready to play yet. Try again once it's processed."],
    ["preview_unavailable", "This route's preview couldn't be fetched from our machines. Try again in a minute."],
    ["preview_published", "This route is submitted, so it previews in a ride now: press Try in ride."],
    ["rate_limited", "That's a lot at once. Wait a minute and try again."],
    ["checklist_failed", "Some checks aren't OK yet. Fix them in Summary, then submit."],
    ["process_again", "That change needs the route processed again. Press Process again."],
    ["toString", "That didn't work. Try again in a minute."],
    ["The directory said no.", "That didn't work. Try again in a minute."],
  ])("%s", (code, sentence) => expect(action_error_text(code)).toBe(sentence));
  it("takes the text of an error object", () => expect(action_error_text(new Error("sign_in"))).toBe("Sign in again to make routes."));
});

// A failure the finish page shows: a code as its sentence, never the code;
// a sentence of the native side as it stands.
describe("said_error_text", () => {
  it.each([
    ["preview_unavailable", "This route's preview couldn't be fetched from our machines. Try again in a minute."],
    ["preview_published", "This route is submitted, so it previews in a ride now: press Try in ride."],
    ["toString", "toString"],
    ["camera.json: no such file; the light stage has not made the package yet", "camera.json: no such file; the light stage has not made the package yet"],
  ])("%s", (code, sentence) => expect(said_error_text(new Error(code))).toBe(sentence));
});

describe("times and estimates", () => {
  it.each([
    [0, "0:00"],
    [65.9, "1:05"],
    [600, "10:00"],
  ])("clock %s is %s", (s, want) => expect(clock(s)).toBe(want));
  it.each([
    [5.04, "00:05.0"],
    [65.96, "01:06.0"],
  ])("clock with tenths %s is %s", (s, want) => expect(clock(s, true)).toBe(want));
  it.each([
    [999.4, "999 m"],
    [1000, "1.00 km"],
    [12345, "12.35 km"],
  ])("distance %s is %s", (m, want) => expect(distance_text(m)).toBe(want));
  it.each([
    [59, "under a minute", "Less than a minute left"],
    [60, "about 1 minute", "About 1 minute left"],
    [5399, "about 90 minutes", "About 90 minutes left"],
    [5400, "about 2 hours", "About 2 hours left"],
    [3 * 3600, "about 3 hours", "About 3 hours left"],
  ])("%s s reads %s", (s, about, left) => {
    expect(about_text(s)).toBe(about);
    expect(time_left_text(s)).toBe(left);
  });
});

describe("status texts and pills", () => {
  it.each([
    [{ is: "draft" }, "Draft · continue trimming", "draft"],
    [{ is: "processing" }, "Processing", "busy"],
    [{ is: "processing", fraction: 0.423 }, "Processing · 42%", "busy"],
    [{ is: "stalled" }, "Stalled", "bad"],
    [{ is: "failed" }, "Failed", "bad"],
    [{ is: "ready_to_finish" }, "Ready to finish", "ready"],
    [{ is: "process_again" }, "Process again", "busy"],
    [{ is: "submitted" }, "Submitted", "sub"],
    [{ is: "video_missing" }, "Can't find GX010001.MP4", "bad"],
    [null, "Can't be read", "bad"],
  ])("local %j", (status, text, pill) => expect(local_status(status, "GX010001.MP4")).toEqual({ text, pill }));
  it.each([
    [{ is: "uploading", fraction: 0.5 }, "Uploading · 50%", "busy"],
    [{ is: "checking_the_video" }, "Checking the video", "busy"],
    [{ is: "refused" }, "Can't be used", "bad"],
    [{ is: "ready_to_process" }, "Ready to process", "draft"],
    [{ is: "waiting" }, "Waiting for a free machine", "busy"],
    [{ is: "processing", fraction: 0.1 }, "Processing · 10%", "busy"],
    [{ is: "job_failed" }, "Failed", "bad"],
    [{ is: "ready_to_finish" }, "Ready to finish", "ready"],
    [{ is: "out_of_date" }, "Out of date", "busy"],
    [{ is: "updating" }, "Updating", "busy"],
    [{ is: "process_again" }, "Process again", "busy"],
    [{ is: "submitted" }, "Submitted", "sub"],
    [{ is: "expired" }, "Expired", "bad"],
    [{ is: "unknown" }, "Unavailable", "bad"],
  ])("server %j", (status, text, pill) => expect(server_status(status)).toEqual({ text, pill }));
});
