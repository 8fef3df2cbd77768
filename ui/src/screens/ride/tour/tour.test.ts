import { describe, expect, it } from "vitest";
import { field_key } from "./mount";
import { place_caption, type Box } from "./placement";
import { TOUR_STEPS, TourMachine, word_letters, world_name, type TourPhase } from "./tour";

// A fake clock: timers fire only when the test moves time on.
function fake_clock() {
  let now = 0;
  let id = 0;
  const pending = new Map<number, { at: number; fn: () => void }>();
  return {
    timers: {
      set: (fn: () => void, ms: number) => (pending.set(++id, { at: now + ms, fn }), id),
      clear: (h: unknown) => void pending.delete(h as number),
      now: () => now,
    },
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const next = [...pending.entries()].sort((a, b) => a[1].at - b[1].at)[0];
        if (!next || next[1].at > end) break;
        pending.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
    get pending() {
      return pending.size;
    },
  };
}
function setup(seen = false) {
  const clock = fake_clock();
  const store = { value: seen, marks: 0, seen: () => store.value, markSeen: () => ((store.value = true), store.marks++) };
  const tour = new TourMachine(store, clock.timers);
  return { clock, store, tour };
}
const road = { id: "demo-loop", name: "Lakeside" };
const at = (t: TourMachine) => [t.phase, t.step] as [TourPhase, number];

describe("the tour's timing", () => {
  it("a first ride: waits 4 s, the title card 4.6 s, six steps of 5.6 s and the last of 10 s, then seen", () => {
    const { clock, store, tour } = setup();
    tour.lifted(road);
    const seen: [number, TourPhase, number][] = [];
    let t = 0;
    for (const ms of [3999, 1, 4599, 1, ...Array(6).fill(5600), 9999, 1]) {
      clock.advance(ms);
      t += ms;
      seen.push([t, ...at(tour)]);
    }
    expect(seen).toEqual([
      [3999, "waiting", -1],
      [4000, "title", -1],
      [8599, "title", -1],
      [8600, "steps", 0],
      [14200, "steps", 1],
      [19800, "steps", 2],
      [25400, "steps", 3],
      [31000, "steps", 4],
      [36600, "steps", 5],
      [42200, "steps", 6],
      [52199, "steps", 6],
      [52200, "closed", 6],
    ]);
    // 48.2 s from the title card to the end.
    expect(52200 - 4000).toBe(48200);
    expect([store.value, store.marks, tour.done, clock.pending]).toEqual([true, 1, true, 0]);
  });

  it("the title card fades for its last 0.8 s", () => {
    const { clock, tour } = setup();
    tour.show(road);
    clock.advance(3799);
    expect(tour.titleFading).toBe(false);
    clock.advance(1);
    expect([tour.phase, tour.titleFading]).toEqual(["title", true]);
  });

  it("a pointer resting on the caption with 2 s left holds the step; it ends 2 s after the pointer leaves", () => {
    const { clock, tour } = setup();
    tour.show(road);
    clock.advance(4600 + 3600);
    tour.hover(true);
    clock.advance(60000);
    expect([...at(tour), tour.paused, tour.remainingMs]).toEqual(["steps", 0, true, 2000]);
    tour.hover(false);
    clock.advance(1999);
    expect(at(tour)).toEqual(["steps", 0]);
    clock.advance(1);
    expect(at(tour)).toEqual(["steps", 1]);
  });

  it("a step shown while the pointer rests gets its whole time once the pointer leaves", () => {
    const { clock, tour } = setup();
    tour.show(road);
    clock.advance(4600);
    tour.hover(true);
    tour.next();
    clock.advance(30000);
    tour.hover(false);
    clock.advance(5599);
    expect(at(tour)).toEqual(["steps", 1]);
    clock.advance(1);
    expect(at(tour)).toEqual(["steps", 2]);
  });
});

describe("the tour's keys and buttons", () => {
  // From a state reached by `before`, a key: whether it was taken and where the tour is.
  const steps = (n: number) => (t: TourMachine, c: ReturnType<typeof fake_clock>) => {
    t.show(road);
    c.advance(4600);
    for (let i = 0; i < n; i++) t.next();
  };
  it.each([
    ["Escape during the title card closes", (t: TourMachine) => t.show(road), "Escape", true, ["closed", -1]],
    ["right arrow on the last step finishes", steps(6), "ArrowRight", true, ["closed", 6]],
    ["left arrow on the first step does nothing, but is the tour's", steps(0), "ArrowLeft", true, ["steps", 0]],
    ["left arrow goes back a step", steps(3), "ArrowLeft", true, ["steps", 2]],
    ["arrows are not the title card's", (t: TourMachine) => t.show(road), "ArrowRight", false, ["title", -1]],
    ["no key is taken while waiting", (t: TourMachine) => t.lifted(road), "Escape", false, ["waiting", -1]],
    ["other keys pass", steps(1), "e", false, ["steps", 1]],
  ] as [string, (t: TourMachine, c: ReturnType<typeof fake_clock>) => void, string, boolean, [TourPhase, number]][])(
    "%s",
    (_n, before, key, taken, want) => {
      const { clock, tour } = setup();
      before(tour, clock);
      expect([tour.key(key), ...at(tour)]).toEqual([taken, ...want]);
    },
  );

  it("closing marks the tour seen, and a later ride does not start it again", () => {
    const first = setup();
    first.tour.lifted(road);
    first.clock.advance(4000);
    first.tour.key("Escape");
    expect([first.tour.phase, first.store.value, first.clock.pending]).toEqual(["closed", true, 0]);
    const again = new TourMachine(first.store, first.clock.timers);
    again.lifted(road);
    first.clock.advance(60000);
    expect([again.phase, first.store.marks]).toEqual(["closed", 1]);
  });

  it("Show tour during the tour starts over at the title card, and after the end plays again", () => {
    const { clock, store, tour } = setup();
    tour.show(road);
    clock.advance(4600 + 5600 * 3);
    tour.show({ id: "arena", name: "" });
    expect([...at(tour), tour.road.id]).toEqual(["title", -1, "arena"]);
    clock.advance(4600 + 5600 * 6 + 10000);
    expect([tour.phase, store.marks]).toEqual(["closed", 1]);
    tour.show(road);
    expect(at(tour)).toEqual(["title", -1]);
  });

  it("a tour seen already is closed from the start; lifted leaves it closed, Show plays it", () => {
    const { clock, tour } = setup(true);
    tour.lifted(road);
    clock.advance(10000);
    expect(tour.phase).toBe("closed");
    tour.show(road);
    expect(tour.phase).toBe("title");
  });

  it("is lifted only once per ride screen", () => {
    const { clock, tour } = setup();
    tour.lifted(road);
    clock.advance(4600);
    tour.close();
    tour.lifted(road);
    expect(tour.phase).toBe("closed");
  });

  it("has seven steps, the last one pointing at nothing", () => {
    expect(TOUR_STEPS.map((s) => s.target)).toEqual(["power", "pace", "road", "route", "company", "menu", null]);
  });
});

describe("the title card's world", () => {
  it.each([
    [{ id: "paris-seine", name: "Seine loop" }, { key: "tour.game.paris" }],
    [{ id: "arena", name: "" }, { key: "tour.game.neon_arena" }],
    [{ id: "demo-loop", name: "  Lakeside Hills loop " }, { text: "Lakeside Hills loop" }],
    [{ id: "demo-loop", name: "   " }, { key: "tour.game.the_ride" }],
  ])("%o", (r, want) => expect(world_name(r)).toEqual(want));
});

describe("placing the caption", () => {
  const win = { width: 1600, height: 900 };
  const box = (left: number, top: number, width: number, height: number): Box => ({ left, top, width, height });
  const base = { win, mobile: false, captionHeight: 200, obstacles: [] as Box[] };

  it.each([
    ["no target: centred at 36 % of the height", { target: null, side: "center" }, [610, 324, 380]],
    ["below: 16 px right of the target's left, 48 px under it", { target: box(100, 40, 300, 120), side: "below" }, [116, 208, 380]],
    ["left: 88 px left of the target, centred on it", { target: box(1200, 300, 300, 100), side: "left" }, [732, 250, 380]],
    ["above: kept 24 px inside the window", { target: box(100, 60, 300, 100), side: "above" }, [132, 24, 380]],
    ["a narrow window's caption is at least 260 px wide", { win: { width: 800, height: 600 }, target: null, side: "center" }, [270, 216, 260]],
  ] as const)("%s", (_n, over, [x, y, width]) => {
    const p = place_caption({ ...base, ...over } as never);
    expect([p.phone, p.x, p.y, p.width]).toEqual([false, x, y, width]);
  });

  it("steps aside from a panel it would cover, to the nearest free place", () => {
    const target = box(1200, 300, 300, 100);
    // A panel where the caption would sit: left of the target, around its middle.
    const panel = box(700, 200, 420, 300);
    const p = place_caption({ ...base, target, side: "left", obstacles: [target, panel] });
    const caption = box(p.x, p.y, p.width, 200);
    const overlap = (a: Box, b: Box) => a.left < b.left + b.width && a.left + a.width > b.left && a.top < b.top + b.height && a.top + a.height > b.top;
    expect(overlap(caption, panel)).toBe(false);
    expect(overlap(caption, target)).toBe(false);
    // Above the panel would leave the window; below it (266 px down) is nearer than either side.
    expect([p.x, p.y]).toEqual([732, 200 + 300 + 16]);
  });

  it("draws a reticle kept inside the window and a leader from the caption's edge to the target", () => {
    const p = place_caption({ ...base, target: box(4, 40, 300, 120), side: "below" });
    expect(p.reticle).toEqual(box(2, 30, 312, 140));
    // The target is above the caption: the line starts 10 px over its top edge, at its centre's x.
    expect(p.leader?.path.startsWith(`M ${p.x + p.width / 2} ${p.y - 10}`)).toBe(true);
    expect(p.leader?.end).toEqual([p.x + p.width / 2, 170]);
  });

  it("a 550 px wide desktop window uses the phone layout: a band between the panels, a highlight", () => {
    const target = box(20, 700, 200, 100);
    const p = place_caption({
      win: { width: 550, height: 900 },
      mobile: false,
      captionHeight: 100,
      target,
      side: "below",
      obstacles: [box(0, 0, 550, 120), target],
    });
    // The band runs from 136 to 684; the target is low, so 75 % of the spare 448 px.
    expect([p.phone, p.x, p.width, p.y, p.reticle, p.leader]).toEqual([true, 550 * 0.07, 550 * 0.86, 136 + 448 * 0.75, null, null]);
    expect(p.highlight).toEqual(box(16, 696, 208, 108));
  });

  it("without a target the light sits at the middle, 55 % down", () => {
    const [x, y] = place_caption({ ...base, target: null, side: "center" }).light;
    expect([x, Math.round(y)]).toEqual([800, 495]);
  });
});

describe("keys the tour leaves alone", () => {
  const el = (html: string) => {
    const host = document.createElement("div");
    host.innerHTML = html;
    return host.firstElementChild;
  };
  it.each([
    ["a text field", "<input type='text'>", true],
    ["a range slider", "<input type='range'>", true],
    ["a selection list", "<select></select>", true],
    ["a text area", "<textarea></textarea>", true],
    ["an editable element", "<div contenteditable='true'></div>", true],
    ["a button", "<button></button>", false],
    ["the page", "<main></main>", false],
  ])("%s is a field: %s", (_n, html, field) => {
    const target = el(html) as HTMLElement;
    // jsdom has no layout engine behind contenteditable.
    if (target.hasAttribute("contenteditable")) Object.defineProperty(target, "isContentEditable", { value: true });
    expect(field_key(target)).toBe(field);
  });
});

describe("a title drawn letter by letter", () => {
  const shape = (t: string) => word_letters(t).map((w) => w.map((l) => l.ch).join(""));
  it.each([
    ["Your sound", ["Your", "sound"]],
    ["  Berlin   landmarks ", ["Berlin", "landmarks"]],
    ["Deine Trittfrequenz", ["Deine", "Trittfrequenz"]],
    ["", []],
  ])("%j breaks only between %j", (text, words) => expect(shape(text)).toEqual(words));

  it("keeps each letter's place in the whole title for its delay", () => {
    expect(word_letters("ab cd").flat().map((l) => l.at)).toEqual([0, 1, 3, 4]);
  });
});
