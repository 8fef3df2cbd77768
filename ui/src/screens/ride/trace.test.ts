import { describe, expect, it } from "vitest";
import { TraceLine } from "./trace";

describe("the drawn power trace", () => {
  it("draws at most one point a workout second, each at its power's height", () => {
    const line = new TraceLine(20, 160, 1.6);
    // 200 W at a threshold of 200 is 1 / 1.6 of the height; 400 W is past the top.
    const trace: [number, number][] = [[0, 200], [10, 400], [20, 400], [39, 0], [40, 0]];
    expect(line.points(trace, 200)).toBe("0,60 1,0 2,160");
  });

  it("grows by the new points only, and starts over for another ride or threshold", () => {
    const line = new TraceLine(20, 160, 1.6);
    const trace: [number, number][] = [[0, 200]];
    expect(line.points(trace, 200)).toBe("0,60");
    trace.push([20, 200], [25, 999]);
    expect(line.points(trace, 200)).toBe("0,60 1,60");
    expect(line.points([[0, 100]], 200)).toBe("0,110");
    expect(line.points([[0, 100]], 100)).toBe("0,60");
  });
});
