import { afterEach, describe, expect, it, vi } from "vitest";
import { mounting, settle } from "./testing";

const REFUSAL = "The editor is a development tool, and this build does not have it.";
const calls: string[] = [];
let freshness: object = { state: "out_of_date" };
let rows: object[] = [];
vi.mock("../../lib/commands", () => {
  const answer = (name: string, value: unknown) => (..._args: unknown[]) => {
    calls.push(name);
    return value instanceof Error ? Promise.reject(value.message) : Promise.resolve(value);
  };
  return {
    route_step: answer("route_step", {
      axis: { length_m: 2000, bands: [], lane: [], lighting: [], draw_range: [], profile_edits: [], profile: null, segments: [], height_fixes: [] },
      filmed: null,
    }),
    finish_state: (...a: unknown[]) => answer("finish_state", { sections: [], summary: { still_url: null, distance_m: 2000, ascent_m: 40, segments: 0, rows }, freshness })(...a),
    start_preview: answer("start_preview", null),
    set_preview_check: answer("set_preview_check", null),
    set_preview_speed: answer("set_preview_speed", null),
    profile_range: answer("profile_range", { from_s: 1, to_s: 1 }),
    route_preview: answer("route_preview", new Error(REFUSAL)),
    update_route: answer("update_route", new Error(REFUSAL)),
    seek_preview: answer("seek_preview", null),
    submit_route: answer("submit_route", null),
  };
});
vi.mock("../../lib/bridge", () => ({
  native_snapshots: { subscribe: () => () => {} },
  stop_preview: () => Promise.resolve(null),
}));

const { default: FinishStep } = await import("./FinishStep.svelte");
const { EditedRoute } = await import("./editor.svelte");

function edited() {
  const api = { edit_recipe: vi.fn(async (r) => r), save_recipe: vi.fn(async (_p, r) => r) } as never;
  const recipe = { version: 1, footage: { parts: [{ file_name: "GX010042.MP4", sha256: "a" }] }, keep: [{ from_s: 0, to_s: 95 }], road: [], lighting: [], draw_range: [] } as never;
  return new EditedRoute(api, recipe, "/routes/col/col.recipe.json");
}

describe("the finish step", () => {
  const { place, q } = mounting();
  afterEach(() => {
    calls.length = 0;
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

  it("opens on the section an undo note names", async () => {
    freshness = { state: "up_to_date" };
    rows = [];
    await show("segments");
    expect(q("re-section-segments")?.getAttribute("aria-current")).toBe("true");
    expect(q("re-panel-segments")?.textContent).toContain("No segments yet.");
  });
});
