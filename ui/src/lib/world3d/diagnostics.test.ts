import { describe, expect, it } from "vitest";
import { BUCKET_COLOURS, graphBars, graphCaption, GRAPH_HEIGHT, readoutLine, worldSummary } from "./diagnostics";

const frame = (interval: number, drive = 1, build = 2, compile = 0, draw = 3) => ({ interval, drive, build, compile, draw });

describe("diagnostics", () => {
  it("reads out fps, worst, build, draw, the rest and the mounts", () => {
    expect(readoutLine({ fps: 59.6, worst: 21.04, build: 1.25, draw: 3, other: 0.5, mounts: 2 }))
      .toBe("60 fps   worst 21.0 ms   build 1.3 ms   draw 3.0 ms   other 0.5 ms   mounts 2");
    expect(worldSummary({ distance: 1984, roadHeight: 31.26, tiles: 12, look: "midday", style: "berlin" })).toBe("km 1.98   road height 31.3 m   tiles 12   look midday   style berlin");
    expect(worldSummary({ tiles: 0, look: "night" })).toBe("km –   road height – m   tiles 0   look night   style –");
  });

  it("stacks each frame's work buckets, then the rest of its interval, red when the frame missed", () => {
    const refresh = 1000 / 60;
    const bars = graphBars([frame(1000 / 60), frame(50), frame(80, 10, 20, 10, 20)], refresh);
    const of = (x: number) => bars.filter((b) => b.x === x);
    // Newest at the right edge.
    expect(of(299).map((b) => b.colour)).toEqual([BUCKET_COLOURS.drive, BUCKET_COLOURS.build, BUCKET_COLOURS.compile, BUCKET_COLOURS.draw]);
    expect(of(299).reduce((a, b) => a + b.h, 0)).toBe(GRAPH_HEIGHT);          // 60 ms of work fills the 50 ms scale
    expect(of(298).map((b) => b.colour)).toEqual([BUCKET_COLOURS.drive, BUCKET_COLOURS.build, BUCKET_COLOURS.draw, "#ef5350"]);
    expect(of(298)[0]).toEqual({ x: 298, y: GRAPH_HEIGHT - 1.6, h: 1.6, colour: BUCKET_COLOURS.drive });
    expect(of(297).at(-1)!.colour).toBe("rgba(255, 255, 255, 0.25)");
    expect(of(297).at(-1)!.y).toBeCloseTo(GRAPH_HEIGHT - (1000 / 60 / 50) * GRAPH_HEIGHT, 9);
    expect(graphCaption([frame(1000 / 60), frame(50)], refresh)).toBe("30 fps · 2 missed / 0 s · worst 50 ms");
  });
});
