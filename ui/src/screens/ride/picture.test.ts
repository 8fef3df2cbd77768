import { describe, expect, it } from "vitest";
import { load_picture, video_failure, type PictureLoaders, goes_when } from "./picture";

const world = new Uint8Array([1, 2, 3]).buffer;
// Loaders that answer from a table and note what was asked.
function loaders(answers: Partial<Record<keyof Omit<PictureLoaders, "failure">, unknown>>) {
  const asked: string[] = [];
  const answer = (name: keyof typeof answers) => async (id: string) => {
    asked.push(`${name} ${id}`);
    const a = answers[name];
    if (a instanceof Error) throw a;
    return a as never;
  };
  const l: PictureLoaders = {
    world: answer("world"),
    draft_world: answer("draft_world"),
    filmed: answer("filmed"),
    server_filmed: answer("server_filmed"),
    failure: (e) => ({ sentence: `sentence of ${(e as Error).message}`, detail: "detail" }),
  };
  return { l, asked };
}
const say = (k: string) => k;

describe("the ride's picture", () => {
  it.each([
    ["a catalogue road's world", { id: "demo-loop", has_world: true }, false, { world }, ["world demo-loop"], { kind: "world", bytes: world }],
    ["a draft ride's world", { id: "d1", has_world: false }, true, { draft_world: world }, ["draft_world d1"], { kind: "world", bytes: world }],
    [
      "no world for a road that has one",
      { id: "demo-loop", has_world: true },
      false,
      { world: null },
      ["world demo-loop"],
      { kind: "failed", failure: { sentence: "rideHud.this_road_s_map_isn", detail: "load_world answered no world for demo-loop" } },
    ],
    ["an empty world", { id: "x" }, false, { world: new ArrayBuffer(0) }, ["world x"], { kind: "failed", failure: { sentence: "rideHud.this_road_s_map_isn", detail: "load_world answered no world for x" } }],
    ["a road without a world keeps the still backdrop", { id: "debug", has_world: false }, false, {}, [], { kind: "none" }],
    ["a filmed road", { id: "col", filmed: true }, false, { filmed: { video: "v" } }, ["filmed col"], { kind: "filmed", description: { video: "v" } }],
    ["a rider's own server route, without its prefix", { id: "filmed/42", filmed: true }, false, { server_filmed: { video: "v" } }, ["server_filmed 42"], { kind: "filmed", description: { video: "v" }, renew: expect.any(Function) }],
    [
      "a filmed road that answers nothing",
      { id: "col", filmed: true },
      false,
      { filmed: null },
      ["filmed col"],
      { kind: "failed", failure: { sentence: "rideHud.this_road_s_video_can", detail: "load_filmed_route answered nothing for col" } },
    ],
    ["a failing call gives its own sentence", { id: "col", filmed: true }, false, { filmed: new Error("gone") }, ["filmed col"], { kind: "failed", failure: { sentence: "sentence of gone", detail: "detail" } }],
  ] as const)("%s", async (_n, road, draft, answers, asked, want) => {
    const t = loaders(answers);
    expect(await load_picture(road, draft, t.l, say)).toEqual(want);
    expect(t.asked).toEqual(asked);
  });
});

describe("a video view that fails while loading", () => {
  const detail = "networkError: manifestLoadError (HTTP 403) at https://video.example/routes/r/exp=1~sig=ab/master.m3u8";
  it.each([
    ["a catalogue road keeps its detail", false, detail],
    ["a signed route loses its addresses", true, "networkError: manifestLoadError (HTTP 403) at …"],
  ])("%s", (_, signed, want) => expect(video_failure(detail, signed, say)).toEqual({ sentence: "rideHud.this_road_s_video_can", detail: want }));
  it("the renewal asks the server route again", async () => {
    const t = loaders({ server_filmed: { video: "v" } });
    const p = await load_picture({ id: "filmed/42", filmed: true }, false, t.l, say);
    if (p.kind !== "filmed" || !p.renew) throw new Error("no renewal");
    await p.renew();
    expect(t.asked).toEqual(["server_filmed 42", "server_filmed 42"]);
  });
});

describe("when the ride goes", () => {
  it.each([
    ["world", "world_ready"],
    ["filmed", "filmed_ready"],
    ["none", "now"],
    ["failed", "never"],
  ] as const)("a %s picture: %s", (kind, when) => expect(goes_when(kind)).toBe(when));
});
