import { flushSync, mount, tick, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";

const road = (id: string, name: string, distance_m: number, elevation_gain_m: number) => ({
  id,
  name,
  distance_m,
  has_world: true,
  filmed: false,
  still: null,
  elevation_gain_m,
  loops: true,
  group_count: 0,
  plan: [],
  profile: [500, 510, 540, 520, 505],
});
const ROADS = [road("arena", "Arena Loop", 8000, 10), road("stallwies", "Stallwies", 12000, 600), road("berlin-landmarks", "Berlin", 20000, 40)];
const GROUPS = [
  { pacer_id: 7, pacer_name: "Coco", route_id: "stallwies", route_name: "Stallwies", route_total_m: 12000, route_gain_m: 600, w_per_kg: 2.5, lap_duration_s: 1800, distance_now_m: 27000 },
];
const calls = vi.hoisted(() => ({ list_routes: vi.fn(), group_board: vi.fn() }));
vi.mock("../../lib/commands", () => calls);
vi.mock("../../lib/bridge", async (original) => ({ ...(await original<object>()), bridge_present: () => true }));
const { default: Roads } = await import("./Roads.svelte");

describe("the roads room", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  let app: AppState;
  beforeEach(() => {
    localStorage.clear();
    calls.list_routes.mockResolvedValue(ROADS);
    calls.group_board.mockResolvedValue(GROUPS);
    app = new AppState(null, false);
  });
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target?.remove();
  });
  async function show() {
    target = document.body.appendChild(document.createElement("div"));
    shown = mount(Roads, { target, props: { app }, context: new Map([["warp", (_to: string, change: () => void) => change()]]) });
    for (let i = 0; i < 5; i++) await tick();
    flushSync();
  }
  const cards = () => [...target.querySelectorAll("[data-testid=road-card]")].map((c) => c.querySelector(".title")?.textContent);
  const press = (within: Element, text: string) => {
    [...within.querySelectorAll("button")].find((b) => b.textContent?.trim().startsWith(text))!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    flushSync();
  };

  it("filters by the sceneries that occur, each with its count", async () => {
    await show();
    const scenery = [...target.querySelectorAll("fieldset")].find((f) => f.querySelector("legend")?.textContent === "Scenery")!;
    expect([...scenery.querySelectorAll("button")].map((b) => b.textContent?.replace(/\s+/g, " ").trim())).toEqual(["All 3", "Berlin 1", "Arena 1", "Mountains 1"]);
    press(scenery, "Mountains");
    expect(cards()).toEqual(["Stallwies"]);
    press(scenery, "All");
    expect(cards()).toHaveLength(3);
  });

  it("a card steers the still backdrop while hovered, and leaving the room lets it go", async () => {
    await show();
    const card = target.querySelector("[data-testid=road-card]")!;
    card.dispatchEvent(new MouseEvent("mouseenter"));
    expect(app.steerStill).toBe("arena");
    card.dispatchEvent(new MouseEvent("mouseleave"));
    expect(app.steerStill).toBeNull();
    card.dispatchEvent(new MouseEvent("mouseenter"));
    unmount(shown!);
    shown = null;
    expect(app.steerStill).toBeNull();
  });

  it("the chosen road shows its big profile and the groups out on it, each opening the Groups room on that group", async () => {
    app.hubChoice = { ...app.hubChoice, free: "stallwies" };
    app.settings.riderMassKg = 70;
    await show();
    expect(target.querySelector("[data-testid=road-profile]")).not.toBeNull();
    const row = target.querySelector<HTMLButtonElement>("[data-testid=road-group]")!;
    expect(row.textContent?.replace(/\s+/g, " ")).toContain("Coco 175 W 2.5 W/kg");
    // 27 km along a 12 km lap: a quarter of the way round its third lap.
    expect(row.querySelector("[data-testid=group-ring]")?.getAttribute("data-progress")).toBe("0.250");
    expect(target.textContent).toContain("Out now: Coco (2.5 W/kg)");
    row.click();
    expect([app.screen, app.hubChoice.group]).toEqual(["groups", "7@stallwies"]);
  });
  it("a peer's road and pacer names show as the text they are, never as markup", async () => {
    const markup = "<b>Bo</b> <img src=x onerror=alert(1)>";
    calls.list_routes.mockResolvedValue([road("stallwies", markup, 12000, 600)]);
    calls.group_board.mockResolvedValue([{ ...GROUPS[0], pacer_name: markup, route_name: markup }]);
    app.hubChoice = { ...app.hubChoice, free: "stallwies" };
    await show();
    expect(cards()).toEqual([markup]);
    expect(target.querySelector("[data-testid=road-group]")?.textContent).toContain(markup);
    expect(target.querySelectorAll("img, b")).toHaveLength(0);
  });
});
