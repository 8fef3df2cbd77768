import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import { mounted, type Mounted } from "../../lib/testing/mounted";
import type { RouteView } from "../roads/ride-start";
import { CARD_OUT_MS, leaving_copy } from "./leaving";
import { answer_of, type TodayAnswer } from "./today";
import TodayCard from "./TodayCard.svelte";

const ROADS = [{ id: "arena", name: "Arena", distance_m: 4000, has_world: true, filmed: false }] as unknown as RouteView[];
const today = (workout_name: string, reason: string) =>
  answer_of({
    status: "ready",
    ride: { workout_name, reason: { kind: reason }, duration_s: 2700, focus: "tempo", place: null, workout_id: null },
    levels: {},
    cached: false,
  }) as TodayAnswer;

describe("today's card giving way to another", () => {
  let page: Mounted | null = null;
  let props: { answer: TodayAnswer | null };
  const motion = { reduce: false };
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
    // The page's animations: jsdom has none, the fade's own timer removes the copy.
    Element.prototype.animate = vi.fn(() => ({ finished: Promise.resolve(), cancel() {}, onfinish: null }) as unknown as Animation);
    globalThis.matchMedia = ((q: string) => ({ matches: motion.reduce && q.includes("reduce") })) as unknown as typeof matchMedia;
    const app = new AppState(null, false);
    const live = $state({ answer: today("Tempo Tuesday", "first_ride") });
    props = live;
    page = mounted(TodayCard, {
      app,
      get answer() {
        return props.answer;
      },
      asked: true,
      roads: ROADS,
      workouts: [],
      first_day: false,
      took_ramp_test: false,
      onelse: () => {},
    });
  });
  afterEach(() => {
    page?.gone();
    page = null;
    motion.reduce = false;
    vi.useRealTimers();
  });
  const leaving = () => page!.target.querySelector<HTMLElement>("[data-leaving]");
  const names = () => [...page!.target.querySelectorAll("[data-testid=today-name]")].map((e) => e.textContent);

  it("the old card fades over the new one for its time, unreachable, then goes", () => {
    props.answer = today("Sweet Spot Starter", "plan");
    flushSync();
    // The live card is the only one a rider or a test can reach.
    expect(names()).toEqual(["Sweet Spot Starter"]);
    const old = leaving()!;
    expect(old.textContent).toContain("Tempo Tuesday");
    expect(old.inert).toBe(true);
    expect(old.getAttribute("aria-hidden")).toBe("true");
    expect(old.querySelectorAll("[data-testid], [id], button, a, [aria-label], [title]")).toHaveLength(0);
    vi.advanceTimersByTime(CARD_OUT_MS - 1);
    expect(leaving()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(leaving()).toBeNull();
    expect(page!.target.querySelectorAll("[data-testid=today-card] .body")).toHaveLength(1);
  });

  it("with reduced motion the old card goes at once", () => {
    motion.reduce = true;
    props.answer = today("Sweet Spot Starter", "plan");
    flushSync();
    expect(leaving()).toBeNull();
    expect(names()).toEqual(["Sweet Spot Starter"]);
  });

  it("the same card answered again stays as it is", () => {
    props.answer = today("Tempo Tuesday", "first_ride");
    flushSync();
    expect(leaving()).toBeNull();
  });
});

describe("the leaving card's copy", () => {
  it("keeps what the card showed and none of its controls or names", () => {
    const body = document.createElement("div");
    body.innerHTML = `<h2 data-testid="today-name" id="n">Tempo</h2><ul><li><button class="chip" data-testid="today-road" aria-pressed="true" title="Pick">on <b>Arena</b></button></li></ul><a href="#x" role="button" tabindex="0">Ride the original</a><svg role="img" aria-label="Tempo's shape"><title>Tempo's shape</title><rect /></svg>`;
    const copy = leaving_copy(body);
    expect(copy.textContent).toBe("Tempoon ArenaRide the original");
    expect(copy.querySelector("span.chip b")?.textContent).toBe("Arena");
    expect(copy.querySelectorAll("button, a, title, [data-testid], [id], [role], [aria-label], [aria-pressed], [title], [href], [tabindex]")).toHaveLength(0);
    // The live card keeps everything.
    expect(body.querySelectorAll("button, a, title, [data-testid]")).toHaveLength(4);
  });
});
