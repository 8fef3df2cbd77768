import { describe, expect, it, vi } from "vitest";
import type { Native } from "./editor.svelte";
import RouteEditor from "./RouteEditor.svelte";
import VideoStep from "./VideoStep.svelte";
import { mounting, settle } from "./testing";

const reading = (refusals: unknown[] = []) => ({
  parts: [{ file_name: "GX010042.MP4", duration_s: 95 }],
  duration_s: 95,
  width: 3840,
  height: 2160,
  frame_rate: 29.97,
  model: "HERO9 Black",
  gps: true,
  orientation: true,
  gps_coverage: { covered: 1, gaps: [] },
  gps_lock: { from_s: 0, to_s: 95 },
  stops: [],
  refusals,
});

function fake(over: Partial<Native> = {}): Native {
  return {
    edit_recipe: vi.fn(async (r) => r),
    save_recipe: vi.fn(async (_p, r) => r),
    read_video: vi.fn(async () => reading() as never),
    video_parts: vi.fn(async (path: string) => [{ path, url: `/local-file${path}` }]),
    draft_recipe: vi.fn(async () => ({ version: 1, footage: { parts: [{ file_name: "GX010042.MP4", sha256: "" }] }, keep: [{ from_s: 0, to_s: 95 }] }) as never),
    new_route: vi.fn(() => new Promise(() => {})),
    hash_route: vi.fn(() => new Promise(() => {})),
    upload_route_footage: vi.fn(() => new Promise(() => {})),
    footage_upload_progress: vi.fn(async () => null),
    load_recipe: vi.fn(() => new Promise(() => {})),
    your_routes: vi.fn(async () => []),
    server_routes: vi.fn(async () => ({ routes: [], quota: null, queue_wait_s: null })),
    listen_new_route_progress: () => () => {},
    listen_footage_upload_progress: () => () => {},
    ...over,
  } as Native;
}

const { place, q, root } = mounting();

describe("the route editor screen", () => {
  async function show(api: Native) {
    place(RouteEditor, { close: () => {}, rideLocal: () => {}, rideServer: () => {}, api });
    await settle();
  }

  it("shows a server route whose path is a local card's once, with the local picture and length", async () => {
    const api = fake({
      your_routes: vi.fn(async () => [
        { route: "col", path: "/routes/col/col.recipe.json", name: "Col", duration_s: 125, video: "/v/GX01.MP4", status: { is: "draft" }, still_url: "/local-file/col.jpg" },
        { route: "lake", path: "/routes/lake/lake.recipe.json", name: "Lake", duration_s: 61, video: "/v/GX02.MP4", status: { is: "video_missing" } },
      ]) as never,
      server_routes: vi.fn(async () => ({
        routes: [{ route_id: "filmed-1", name: "Col", path: "/routes/col/col.recipe.json", status: { is: "uploading", fraction: 0.5 }, rideable: false, opens: "trim" }],
        quota: { used_gb: 1.5, limit_gb: 50 },
        queue_wait_s: null,
      })) as never,
    });
    await show(api);
    const server = root().querySelectorAll("[data-testid=re-server-card]");
    const local = root().querySelectorAll("[data-testid=re-local-card]");
    expect([server.length, local.length]).toEqual([1, 1]);
    expect(server[0].textContent).toContain("2:05 of video");
    expect(server[0].textContent).toContain("Uploading · 50%");
    expect(server[0].querySelector("img")?.getAttribute("src")).toBe("/local-file/col.jpg");
    expect(server[0].querySelector("img")?.getAttribute("alt")).toBe("Col");
    expect(local[0].textContent).toContain("Can't find GX02.MP4");
    expect((local[0] as HTMLButtonElement).disabled).toBe(true);
    expect(q("re-quota")?.textContent).toBe("1.5 GB of 50 GB used");
  });

  it("says so when there is no route at all, and keeps a server failure in words", async () => {
    await show(fake({ server_routes: vi.fn(async () => Promise.reject("unreachable")) }));
    expect(q("re-empty")?.textContent).toBe("Film a ride with your GoPro's GPS on, then drop the video here.");
    expect(q("re-server-error")?.textContent).toBe("Our machines can't be reached right now. Try again in a minute.");
  });

  it("a build that makes routes only here shows no server failure", async () => {
    await show(fake({ server_routes: vi.fn(async () => Promise.reject("local_build")) }));
    expect(q("re-server-error")).toBeNull();
  });
});

describe("the video step", () => {
  function video_step(api: Native) {
    const props = { api, route: null, choose: async () => null, onaccepted: vi.fn(), oncontinue: vi.fn() };
    const step = place(VideoStep, props);
    return { step: step.shown as unknown as { readFile(p: string): Promise<void> }, props };
  }

  it("a refused video cannot continue, and its parts are not asked for", async () => {
    const api = fake({ read_video: vi.fn(async () => reading([{ kind: "no_gps", reason: "This video has no GPS." }]) as never) });
    const { step } = video_step(api);
    await step.readFile("/v/GX010042.MP4");
    await settle();
    expect(api.video_parts).not.toHaveBeenCalled();
    const go = root().querySelector("[data-testid=re-video-continue]") as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    expect(go.title).toBe("This video can't become a route — see why above");
    expect(root().querySelector("[data-testid=re-refusal]")?.textContent).toBe("This video has no GPS. Turn the camera's GPS on and film the ride again.");
  });

  it("a second file dropped while the first is read is ignored", async () => {
    let answer!: (r: unknown) => void;
    const api = fake({ read_video: vi.fn(() => new Promise((r) => (answer = r))) as never });
    const { step } = video_step(api);
    const first = step.readFile("/v/first.MP4");
    await step.readFile("/v/second.MP4");
    answer(reading());
    await first;
    await settle();
    expect((api.read_video as ReturnType<typeof vi.fn>).mock.calls).toEqual([["/v/first.MP4"]]);
    expect(api.video_parts).toHaveBeenCalledWith("/v/first.MP4");
    const go = root().querySelector("[data-testid=re-video-continue]") as HTMLButtonElement;
    expect(go.disabled).toBe(false);
    expect(root().querySelector("[data-testid=re-video-card]")?.textContent).toContain("HERO9 Black");
  });
});
