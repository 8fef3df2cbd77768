import { describe, expect, it } from "vitest";
import { lookAtHour } from "../lib/world3d/looks";
import { framing_shift, lehmer, light_of, look_now, next_layers, picture_seed, picture_svg, shows_backdrop, still_scenery, type Layers } from "./backdrop";

const at = (h: number, m: number) => new Date(2026, 5, 1, h, m, 0);

describe("still scenery", () => {
  const none = { hovered: null, still: null, live: null, summary_open: false, summary_scenery: null };
  it.each([
    ["nothing pointed at, shown or live", {}, "paris"],
    ["an empty live list", { live: [] }, "paris"],
    ["the first live road", { live: ["havel-loop", "arena"] }, "lake"],
    ["the road shown before the live ones", { still: "arena", live: ["havel-loop"] }, "arena"],
    ["the road pointed at before the road shown", { hovered: "berlin-landmarks", still: "arena" }, "berlin"],
    ["a road the table does not name", { still: "somewhere-new" }, "mountains"],
    ["a road borrowing another city", { still: "london-landmarks" }, "berlin"],
    ["the summary's scenery while it is open", { still: "arena", summary_open: true, summary_scenery: "munich" as const }, "munich"],
    ["the summary's scenery is not used once it closes", { still: "arena", summary_scenery: "munich" as const }, "arena"],
    ["an open summary without a scenery follows the road", { still: "arena", summary_open: true }, "arena"],
  ])("%s", (_n, o, want) => {
    expect(still_scenery({ ...none, ...o })).toBe(want);
  });

  it.each([
    ["hub", true],
    ["summary", true],
    ["settings", true],
    ["devices", true],
    ["ride", false],
    ["onboarding", false],
    ["signin", false],
    ["editor", false],
    ["route-editor", false],
    ["unreachable", false],
    ["update", false],
  ])("behind %s: %s", (screen, want) => {
    expect(shows_backdrop(screen)).toBe(want);
  });
});

describe("the light of the hour", () => {
  it.each([
    ["21:00 weighs exactly half: golden", at(21, 0), null, "golden"],
    ["21:29 rounds down to 21:00", at(21, 29), null, "golden"],
    ["21:30", at(21, 30), null, "night"],
    ["midnight", at(0, 0), null, "night"],
    ["02:00", at(2, 0), null, "night"],
    ["02:30", at(2, 30), null, "golden"],
    ["noon", at(12, 0), null, "golden"],
    ["the night preset itself at 22:36", at(22, 36), null, "night"],
    ["a pinned night at noon", at(12, 0), "night", "night"],
    ["a pinned golden hour at midnight", at(0, 0), "golden_hour", "golden"],
    ["a pin that is no preset is no pin", at(0, 0), "noon", "night"],
  ])("%s", (_n, date, pin, want) => {
    expect(light_of(look_now(date, pin))).toBe(want);
  });

  it("names a blend by its two presets and a preset by itself", () => {
    expect([lookAtHour(21).key, lookAtHour(13).key, lookAtHour(2).key]).toEqual(["golden_hour~night", "midday", "night~dawn"]);
  });
});

describe("framing", () => {
  it.each([
    ["twice as wide as high shows the whole width: no shift", "berlin", 1800, 900, 0],
    ["a square crops to 900 and shifts Berlin by the most it allows", "berlin", 900, 900, 350],
    ["a 16:10 window allows a little", "paris", 1600, 1000, 80],
    ["a tall window has room for the whole shift Paris wants", "paris", 700, 1000, 438],
    ["a shift rounds to one decimal", "berlin", 1000, 901, 300.6],
    ["Munich in a 4:3 window", "munich", 1200, 900, 200],
    ["a scenery without a landmark stays centred", "mountains", 900, 900, 0],
    ["an element not laid out yet", "berlin", 0, 0, 0],
  ] as const)("%s", (_n, scenery, w, h, want) => {
    expect(framing_shift(scenery, w, h)).toBe(want);
  });
});

describe("the picture", () => {
  it("draws the Lehmer sequence from the style's seed", () => {
    const draw = lehmer(picture_seed("alpine"));
    expect(picture_seed("alpine")).toBe(6 * 131 + 7);
    expect(draw()).toBeCloseTo((793 * 16807) / 2147483647, 12);
    expect(draw()).toBeCloseTo(((793 * 16807 * 16807) % 2147483647) / 2147483647, 12);
  });

  it("is the same picture for the same scenery and light, and another for another light", () => {
    expect(picture_svg("paris", "night", "a")).toBe(picture_svg("paris", "night", "a"));
    expect(picture_svg("paris", "night", "a")).not.toBe(picture_svg("paris", "golden", "a"));
  });

  const count = (svg: string, what: string) => svg.split(what).length - 1;
  it.each([
    ["alpine by day: sun, no stars, 22 trees", "mountains", "golden", { sun: 1, stars: 0, trees: 22, windows: 0 }],
    ["alpine at night: 80 stars", "mountains", "night", { sun: 0, stars: 80, trees: 22, windows: 0 }],
    ["the arena is always in night mode", "arena", "golden", { sun: 0, stars: 80, trees: 0, windows: 0 }],
    ["a city by day has no lit windows", "berlin", "golden", { sun: 1, stars: 0, trees: 0, windows: 0 }],
  ] as const)("%s", (_n, scenery, light, want) => {
    const svg = picture_svg(scenery, light, "x");
    expect({
      sun: count(svg, 'fill="url(#x-sun)"'),
      stars: count(svg, 'class="star"'),
      trees: count(svg, 'class="tree"'),
      windows: count(svg, 'class="window"'),
    }).toEqual(want);
  });

  it("lights six windows a block in a city at night, and Berlin's tower its red light", () => {
    const svg = picture_svg("berlin", "night", "x");
    const windows = count(svg, 'class="window"');
    expect(windows).toBeGreaterThan(0);
    expect(windows % 6).toBe(0);
    expect(svg).toContain("#ff3b3b");
    expect(picture_svg("berlin", "golden", "x")).not.toContain("#ff3b3b");
  });

  it("keeps two layers' gradients apart", () => {
    expect(picture_svg("lake", "golden", "b")).toContain('id="b-sky"');
    expect(picture_svg("lake", "golden", "b")).not.toContain('id="a-sky"');
  });
});

describe("the cross-fade", () => {
  const start: Layers = { layers: [null, null], front: 0 };
  it("puts the first picture in the back layer and brings it to the front", () => {
    expect(next_layers(start, { scenery: "paris", light: "golden" })).toEqual({ layers: [null, { scenery: "paris", light: "golden" }], front: 1 });
  });
  it("asks for nothing when the same scenery and light come again", () => {
    const one = next_layers(start, { scenery: "paris", light: "golden" })!;
    expect(next_layers(one, { scenery: "paris", light: "golden" })).toBeNull();
  });
  it.each([
    ["a new light", { scenery: "paris", light: "night" }],
    ["a new scenery", { scenery: "lake", light: "golden" }],
  ] as const)("%s swaps the layers and keeps the old picture behind", (_n, want) => {
    const one = next_layers(start, { scenery: "paris", light: "golden" })!;
    expect(next_layers(one, want)).toEqual({ layers: [want, { scenery: "paris", light: "golden" }], front: 0 });
  });
});
