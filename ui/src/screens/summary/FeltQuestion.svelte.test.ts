import { afterEach, describe, expect, it, vi } from "vitest";
import { mounted, settle, type Mounted } from "../../lib/testing/mounted";

const pending: { felt: string; answer: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
vi.mock("../../lib/commands", () => ({
  answer_felt_effort: (_ride: number, felt: string) => new Promise((answer, fail) => pending.push({ felt, answer, fail })),
}));
const { default: FeltQuestion } = await import("./FeltQuestion.svelte");

const level = (to: number) => ({ status: "answered", change: { focus: "threshold", from: 4, to, reason: to > 4 ? "raised" : "held_hard" } });

describe("how the ride felt", () => {
  let page: Mounted | null = null;
  afterEach(() => {
    page?.gone();
    page = null;
    pending.length = 0;
  });
  const show = () => (page = mounted(FeltQuestion, { rideId: 7, reduced: true }));
  const face = (p: Mounted, name: string) => [...p.target.querySelectorAll<HTMLButtonElement>("[role=radio]")].find((b) => b.textContent?.includes(name))!;

  // Only the latest answer counts, whichever comes back first.
  it.each([
    ["the first answer comes back last", [1, 0]],
    ["the answers come back in order", [0, 1]],
  ])("Hard twice quickly shows only the second answer's result: %s", async (_what, order) => {
    const p = show();
    face(p, "Hard").click();
    face(p, "Hard").click();
    expect(pending.map((x) => x.felt)).toEqual(["hard", "hard"]);
    const answers = [level(4.2), level(4.5)];
    for (const i of order) {
      pending[i].answer(answers[i]);
      await settle(3);
    }
    expect(p.q("felt-level-value")?.textContent).toBe("4.5");
    expect(p.q("felt-level")?.getAttribute("data-trend")).toBe("up");
  });

  it("an older failure after a newer answer changes nothing", async () => {
    const p = show();
    face(p, "Easy").click();
    face(p, "All out").click();
    pending[1].answer({ status: "pending" });
    await settle(3);
    pending[0].fail(new Error("offline"));
    await settle(3);
    expect(p.target.textContent).toContain("Your level updates once you're back online.");
    expect(p.target.textContent).not.toContain("offline");
    expect(p.target.textContent).toContain("Nothing left at the end");
  });
});
