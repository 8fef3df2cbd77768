import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";

const pending: { felt: string; answer: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
vi.mock("../../lib/commands", () => ({
  answer_felt_effort: (_ride: number, felt: string) => new Promise((answer, fail) => pending.push({ felt, answer, fail })),
}));
const { default: FeltQuestion } = await import("./FeltQuestion.svelte");

const level = (to: number) => ({ status: "answered", change: { focus: "threshold", from: 4, to, reason: to > 4 ? "raised" : "held_hard" } });

describe("how the ride felt", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target.remove();
    pending.length = 0;
  });
  function show() {
    target = document.createElement("div");
    document.body.append(target);
    shown = mount(FeltQuestion, { target, props: { rideId: 7, reduced: true } });
    flushSync();
  }
  const face = (name: string) => [...target.querySelectorAll<HTMLButtonElement>("[role=radio]")].find((b) => b.textContent?.includes(name))!;
  const settle = async () => {
    for (let i = 0; i < 3; i++) await Promise.resolve();
    flushSync();
  };

  // Only the latest answer counts, whichever comes back first.
  it.each([
    ["the first answer comes back last", [1, 0]],
    ["the answers come back in order", [0, 1]],
  ])("Hard twice quickly shows only the second answer's result: %s", async (_what, order) => {
    show();
    face("Hard").click();
    face("Hard").click();
    flushSync();
    expect(pending.map((p) => p.felt)).toEqual(["hard", "hard"]);
    const answers = [level(4.2), level(4.5)];
    for (const i of order) {
      pending[i].answer(answers[i]);
      await settle();
    }
    expect(target.querySelector("[data-testid=felt-level-value]")?.textContent).toBe("4.5");
    expect(target.querySelector("[data-testid=felt-level]")?.getAttribute("data-trend")).toBe("up");
  });

  it("an older failure after a newer answer changes nothing", async () => {
    show();
    face("Easy").click();
    face("All out").click();
    flushSync();
    pending[1].answer({ status: "pending" });
    await settle();
    pending[0].fail(new Error("offline"));
    await settle();
    expect(target.textContent).toContain("Your level updates once you're back online.");
    expect(target.textContent).not.toContain("offline");
    expect(target.textContent).toContain("Nothing left at the end");
  });
});
