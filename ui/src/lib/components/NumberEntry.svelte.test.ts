import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { count, count_at } from "./count";
import NumberEntry from "./NumberEntry.svelte";

// Animation frames the test steps by hand, at the times it gives.
let frames: ((now: number) => void)[] = [];
const step_frame = (now: number) => {
  const due = frames;
  frames = [];
  due.forEach((f) => f(now));
};
beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (f: (now: number) => void) => frames.push(f));
  vi.stubGlobal("cancelAnimationFrame", () => (frames = []));
});
afterEach(() => vi.unstubAllGlobals());

describe("a count to a new value", () => {
  it.each([
    [0, 100, 0, 500, 0],
    [0, 100, 250, 500, 87.5], // cubic ease-out: 1 − 0.5³
    [250, 200, 500, 500, 200],
    [250, 200, 900, 500, 200],
    [70, 80, 10, 0, 80], // no time: at once
  ])("from %d to %d, %d ms into %d ms, shows %d", (from, to, ms, total, want) => {
    expect(count_at(from, to, ms, total)).toBeCloseTo(want, 6);
  });

  it("ends on the value itself, and stops when asked", () => {
    const seen: number[] = [];
    count(140, 160, 700, (v) => seen.push(v));
    step_frame(1000);
    step_frame(1350);
    step_frame(1700);
    expect(seen[0]).toBe(140);
    expect(seen[1]).toBeGreaterThan(150);
    expect(seen.at(-1)).toBe(160);
    expect(frames).toHaveLength(0);
    const stopped: number[] = [];
    const stop = count(0, 10, 700, (v) => stopped.push(v));
    stop();
    step_frame(0);
    expect(stopped).toEqual([]);
  });
});

describe("the number entry", () => {
  let target: HTMLElement;
  let host: ReturnType<typeof mount> | null = null;
  afterEach(() => {
    if (host) unmount(host);
    host = null;
    target?.remove();
  });
  function entry(value: number, count_ms = 0) {
    target = document.body.appendChild(document.createElement("div"));
    const props = $state({ value, count_ms });
    const stored: number[] = [];
    host = mount(NumberEntry, {
      target,
      props: {
        label: "Weight",
        limit: { min: 35, max: 200, step: 1, unit: "kg" },
        decimals: 0,
        testid: "w",
        get value() {
          return props.value;
        },
        get count_ms() {
          return props.count_ms;
        },
        onstore: (v: number) => {
          stored.push(v);
          props.value = v;
        },
      },
    });
    flushSync();
    return { field: target.querySelector("input")!, props, stored };
  }
  const type = (field: HTMLInputElement, text: string) => {
    field.value = text;
    field.dispatchEvent(new Event("change", { bubbles: true }));
    flushSync();
  };

  it("typed beyond the scale stores the limit and counts the field from what was typed to it over 500 ms", () => {
    const { field, stored } = entry(70);
    type(field, "250");
    expect(stored).toEqual([200]);
    expect(target.textContent).toContain("Held to 200 kg, the top of the scale.");
    step_frame(0);
    expect(field.value).toBe("250");
    step_frame(250);
    expect(Number(field.value)).toBeGreaterThan(200);
    expect(Number(field.value)).toBeLessThan(250);
    step_frame(500);
    expect(field.value).toBe("200");
  });

  it("a typed value in range shows at once, and one that is not a number keeps the value", () => {
    const { field, stored } = entry(70, 700);
    type(field, "80");
    expect([stored, field.value, frames.length]).toEqual([[80], "80", 0]);
    type(field, "abc");
    expect([stored, field.value]).toEqual([[80], "80"]);
    expect(target.textContent).toContain("That isn't a number. Kept 80 kg.");
  });

  it("a value set from outside counts there over count_ms, or jumps without it", () => {
    const { field, props } = entry(70, 700);
    props.value = 80;
    flushSync();
    step_frame(0);
    expect(field.value).toBe("70");
    step_frame(700);
    expect(field.value).toBe("80");
    props.count_ms = 0;
    props.value = 90;
    flushSync();
    expect(field.value).toBe("90");
  });
});
