import { afterEach, describe, expect, it, vi } from "vitest";
import { mounting, settle } from "./testing";

const REFUSAL = "The editor is a development tool, and this build does not have it.";
const calls: string[] = [];
// The preview commands with what they were sent.
const sent: [string, unknown][] = [];
let freshness: object = { state: "out_of_date" };
let rows: object[] = [];
let sections: object[] = [];
let lane_marks: object[] = [];
// The route step waits for this while it is set; profile_range answers these in turn.
let step_gate: Promise<void> | null = null;
let ranges: (object | Error)[] = [];
// When set, profile_range answers the footage time for the distance asked.
let range_of: ((m: number) => number) | null = null;
// The rider's place as the native snapshots give it.
let snapshot: ((s: object) => void) | null = null;
vi.mock("../../lib/commands", () => {
  const answer = (name: string, value: unknown) => (..._args: unknown[]) => {
    calls.push(name);
    return value instanceof Error ? Promise.reject(value.message) : Promise.resolve(value);
  };
  return {
    route_step: async (...a: unknown[]) =>
      (await step_gate, answer("route_step", {
        axis: { length_m: 2000, bands: [], lane: lane_marks, lighting: [], draw_range: [], profile_edits: [], profile: null, segments: [], height_fixes: [] },
        filmed: null,
      })(...a)),
    finish_state: (...a: unknown[]) => answer("finish_state", { sections, summary: { still_url: null, distance_m: 2000, ascent_m: 40, segments: 0, rows }, freshness })(...a),
    start_preview: answer("start_preview", null),
    set_preview_check: answer("set_preview_check", null),
    set_preview_speed: (kmh: number) => (sent.push(["speed", kmh]), answer("set_preview_speed", null)()),
    profile_range: (...a: unknown[]) =>
      answer("profile_range", range_of ? { from_s: range_of(a[2] as number), to_s: range_of(a[3] as number) } : (ranges.shift() ?? { from_s: 1, to_s: 1 }))(...a),
    route_preview: answer("route_preview", new Error(REFUSAL)),
    update_route: answer("update_route", new Error(REFUSAL)),
    seek_preview: (m: number) => (sent.push(["seek", m]), answer("seek_preview", null)()),
    submit_route: answer("submit_route", null),
  };
});
vi.mock("../../lib/bridge", () => ({
  native_snapshots: { subscribe: (f: (s: object) => void) => ((snapshot = f), () => (snapshot = null)) },
  stop_preview: () => Promise.resolve(null),
}));

const { default: FinishStep } = await import("./FinishStep.svelte");
const { EditedRoute } = await import("./editor.svelte");

let api: { edit_recipe: ReturnType<typeof vi.fn> } | null = null;
function edited() {
  api = { edit_recipe: vi.fn(async (r) => r), save_recipe: vi.fn(async (_p, r) => r) } as never;
  const recipe = { version: 1, footage: { parts: [{ file_name: "GX010042.MP4", sha256: "a" }] }, keep: [{ from_s: 0, to_s: 95 }], road: [{ at_s: 0, centre_offset_m: 0, width_m: 3 }], lighting: [], draw_range: [] } as never;
  return new EditedRoute(api as never, recipe, "/routes/col/col.recipe.json");
}

describe("the finish step", () => {
  const { place, q } = mounting();
  afterEach(() => {
    calls.length = 0;
    sent.length = 0;
  });
  async function show(section: string | null = null) {
    const props = { route: edited(), section, undo: vi.fn(), redo: vi.fn(), onroutes: vi.fn(), ontrim: vi.fn(), ontry: vi.fn(), ontryserver: vi.fn() };
    place(FinishStep, props);
    await settle();
    return props;
  }

  it("Try in ride on an out-of-date route updates first, shows why, and keeps the wish", async () => {
    freshness = { state: "out_of_date" };
    rows = [];
    const props = await show();
    (q("re-try") as HTMLButtonElement).click();
    await settle();
    expect(calls).toContain("update_route");
    expect(q("re-finish-notice")?.textContent).toBe("Updating the route first, then Try in ride.");
    // This build's update answers its refusal, shown above the sections.
    expect(q("re-finish-error")?.textContent).toBe(REFUSAL);
    expect(props.ontry).not.toHaveBeenCalled();
    expect(q("re-freshness")?.textContent).toContain("Out of date");
  });

  it("Submit with a failing lane check is blocked with the check's title and reason", async () => {
    freshness = { state: "up_to_date" };
    rows = [
      { check: "package", verdict: "failure", section: null, reason: "not built yet" },
      { check: "lane", verdict: "failure", section: "lane", reason: "the riders float above the road" },
    ];
    await show("summary");
    expect((q("re-submit") as HTMLButtonElement).disabled).toBe(true);
    expect(q("re-submit-blocked")?.textContent).toBe("Lane first: the riders float above the road");
    const summary = q("re-summary-rows")!;
    // A package row offers an update; a row with a section a fix.
    expect(summary.querySelector("[data-check=package]")?.textContent).toContain("Update first");
    expect(summary.querySelector("[data-check=lane]")?.textContent).toContain("Fix it");
  });

  it("asks the footage under the rider once the route step answered, and again after a refusal", async () => {
    vi.useFakeTimers();
    try {
      freshness = { state: "up_to_date" };
      rows = [];
      let open_step!: () => void;
      step_gate = new Promise((r) => (open_step = r));
      // A route on the server has no package here before its route step.
      ranges = [new Error("preview_unavailable"), { from_s: 42, to_s: 42 }];
      await show("summary");
      await vi.advanceTimersByTimeAsync(1000);
      expect(calls).not.toContain("profile_range");
      open_step();
      await vi.advanceTimersByTimeAsync(250);
      await vi.advanceTimersByTimeAsync(250);
      expect(calls.filter((c) => c === "profile_range")).toHaveLength(2);
      // "Use this frame" takes the footage time under the rider, not the start.
      (q("re-thumbnail") as HTMLButtonElement).click();
      await vi.advanceTimersByTimeAsync(10);
      expect(api!.edit_recipe).toHaveBeenCalledWith(expect.anything(), { edit: "thumbnail", at_s: 42 });
    } finally {
      step_gate = null;
      ranges = [];
      vi.useRealTimers();
    }
  });

  it("a split, the thumbnail and a keyframe take the footage time where the rider is now, not the last answer's", async () => {
    vi.useFakeTimers();
    try {
      freshness = { state: "up_to_date" };
      rows = [];
      // 10 m a second of footage; the answer for the rider's new place comes only when asked.
      range_of = (m) => m / 10;
      const ride_to = (m: number) => snapshot!({ self_id: 1, riders: [{ id: 1, distance_m: m }] });
      for (const [section, testid, edit] of [
        ["segments", "re-add-split", { edit: "place_boundary", at_s: 2.9 }],
        ["summary", "re-thumbnail", { edit: "thumbnail", at_s: 2.9 }],
        ["lane", "re-add-key", { edit: "lane", key: expect.objectContaining({ at_s: 2.9 }) }],
      ] as const) {
        await show(section);
        ride_to(10);
        await vi.advanceTimersByTimeAsync(300);
        // Moved on, and pressed before the overlay's next ask.
        ride_to(29);
        await vi.advanceTimersByTimeAsync(0);
        (q(testid) as HTMLButtonElement).click();
        await vi.advanceTimersByTimeAsync(10);
        expect(api!.edit_recipe).toHaveBeenCalledWith(expect.anything(), expect.objectContaining(edit));
      }
    } finally {
      range_of = null;
      vi.useRealTimers();
    }
  });

  it("a press on the timeline seeks; a drag pauses at its first move, follows the pointer and resumes on release", async () => {
    freshness = { state: "up_to_date" };
    rows = [];
    await show();
    const line = document.querySelector(".re-distance-line") as HTMLElement;
    line.getBoundingClientRect = () => ({ left: 100, width: 400, top: 0, height: 20, right: 500, bottom: 20, x: 100, y: 0, toJSON: () => ({}) });
    const at = (type: string, x: number) => line.dispatchEvent(new MouseEvent(type, { clientX: x, bubbles: true }));
    sent.length = 0;
    at("pointerdown", 200);
    at("pointerup", 200);
    await settle();
    // A click: a seek to a quarter of the 2000 m, the speed untouched.
    expect(sent).toEqual([["seek", 500]]);
    sent.length = 0;
    at("pointerdown", 100);
    await settle();
    at("pointermove", 300);
    at("pointermove", 400);
    at("pointermove", 500);
    await settle();
    at("pointerup", 500);
    await settle();
    expect(sent.filter(([k]) => k === "speed")).toEqual([["speed", 0], ["speed", 25]]);
    const seeks = sent.filter(([k]) => k === "seek").map(([, m]) => m);
    expect(seeks[0]).toBe(0);
    expect(seeks.at(-1)).toBe(2000);
  });

  it("opens on the section an undo note names", async () => {
    freshness = { state: "up_to_date" };
    rows = [];
    await show("segments");
    expect(q("re-section-segments")?.getAttribute("aria-current")).toBe("true");
    expect(q("re-panel-segments")?.textContent).toContain("No segments yet.");
  });

  it("the rail marks each section by its state: later greyed out and said, a count to fix, a dot", async () => {
    freshness = { state: "up_to_date" };
    rows = [];
    sections = [
      { section: "props", state: "later", updating: false },
      { section: "summary", state: "failure", count: 2, updating: false },
      { section: "lane", state: "ok", updating: false },
      { section: "lighting", state: "ok", updating: true },
    ];
    try {
      await show();
      const props = q("re-section-props") as HTMLButtonElement;
      expect(props.disabled).toBe(true);
      expect(props.textContent).toContain("later");
      expect(q("re-section-summary")?.textContent).toContain("2 to fix");
      expect(q("re-section-lane")?.querySelector(".re-dot.re-ok")).not.toBeNull();
      expect(q("re-section-lighting")?.querySelector(".re-spinner")).not.toBeNull();
    } finally {
      sections = [];
    }
  });

  it("draws the open track's keyframes on the timeline, each named and seeking there", async () => {
    freshness = { state: "up_to_date" };
    rows = [];
    lane_marks = [
      { at_s: 0, distance_m: 0 },
      { at_s: 40, distance_m: 1250 },
    ];
    try {
      await show("lane");
      const diamonds = [...document.querySelectorAll<HTMLButtonElement>("[data-testid=re-diamond]")];
      expect(diamonds.map((d) => d.title)).toEqual(["Keyframe at 0 m: click to edit it", "Keyframe at 1.25 km: click to edit it"]);
      expect(diamonds[1].style.left).toBe("62.5%");
      calls.length = 0;
      diamonds[1].click();
      await settle();
      expect(calls).toContain("seek_preview");
      // Another section's timeline has none.
      (q("re-section-segments") as HTMLButtonElement).click();
      await settle();
      expect(document.querySelectorAll("[data-testid=re-diamond]").length).toBe(0);
    } finally {
      lane_marks = [];
    }
  });
});
