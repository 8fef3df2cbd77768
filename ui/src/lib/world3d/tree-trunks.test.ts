import { describe, expect, it } from "vitest";
import { TREE_VARIANTS, treeGeometry } from "./trees";

// The radius of a tree's drawing at its foot (the trunk's lowest ring; the crowns start far higher).
function footRadius(kind: "conifer" | "broadleaf", variant: number): number {
  const pos = treeGeometry(kind, variant, false).getAttribute("position");
  let low = Infinity, r = 0;
  for (let i = 0; i < pos.count; i++) low = Math.min(low, pos.getY(i));
  for (let i = 0; i < pos.count; i++) if (pos.getY(i) < low + 1e-4) r = Math.max(r, Math.hypot(pos.getX(i), pos.getZ(i)));
  return r;
}

describe("tree trunks", () => {
  it("give each broadleaf its own girth: stout oaks, slender birches, the lime on the common trunk", () => {
    const by = (name: string) => footRadius("broadleaf", TREE_VARIANTS.broadleaf.indexOf(name));
    expect(by("lime")).toBeCloseTo(0.5, 3);
    expect(by("oak")).toBeGreaterThan(by("lime"));
    expect(by("birch")).toBeLessThan(by("poplar"));
    expect(new Set(TREE_VARIANTS.broadleaf.map((n) => by(n).toFixed(3))).size).toBe(TREE_VARIANTS.broadleaf.length);
  });
  it("keep every conifer on the common trunk, 0.5 m at the foot", () => {
    for (let v = 0; v < TREE_VARIANTS.conifer.length; v++) expect(footRadius("conifer", v)).toBeCloseTo(0.5, 3);
  });
});
