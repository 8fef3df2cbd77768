import { describe, expect, it } from "vitest";
import { ELEMENTS, ElementRegistry, type CellContext, type ElementWriter, type FacadeElement } from "./elements";

// Every box an element writes, as [s0, s1, y0, y1, d0, d1].
function boxesOf(kind: string, ctx: CellContext, detail: "standard" | "rich" = "standard"): number[][] {
  const out: number[][] = [];
  const w: ElementWriter = { frame: { ox: 0, oz: 0, ax: 1, az: 0, nx: 0, nz: 1 }, box: (_b, _c, ...r) => void out.push(r), plate: (_b, _c, s0, s1, y0, y1, d) => void out.push([s0, s1, y0, y1, d, d]), colourOf: () => [0.5, 0.5, 0.5] };
  ELEMENTS.atDetail(kind, detail)!.emit(ctx, w);
  return out;
}
const cell = (bayWidth: number, surround = 0, params?: { thin?: boolean }): CellContext => ({ bayWidth, width: 0.7, height: 1.4, s0: 2, s1: 2.7, y0: 1, y1: 2.4, surround, params });
const round = (l: number[][]) => l.map((r) => r.map((x) => Math.round(x * 1e6) / 1e6));

describe("facade element shapes", () => {
  it.each([[1.4, undefined, 0.14], [1.1, undefined, 0.08], [1.4, { thin: true }, 0.08]])("a surround in a %s m bay (%o) is two jambs and a head %s m wide, 0.05 m proud", (bay, params, w) => {
    expect(round(boxesOf("surround", cell(bay, 0, params)))).toEqual(round([
      [2 - w, 2, 1 - w, 2.4 + w, 0, 0.05], [2.7, 2.7 + w, 1 - w, 2.4 + w, 0, 0.05], [2, 2.7, 2.4, 2.4 + w, 0, 0.05],
    ]));
  });
  it.each([[1.4, 0, 0.92], [1.4, 0.14, 1.2], [1, 0.14, 1]])("a cap in a %s m bay over a %s m surround is %s m wide, raised by it, 0.16 m high and 0.18 m deep", (bay, surround, width) => {
    const mid = 2.35;
    expect(round(boxesOf("cap", cell(bay, surround)))).toEqual(round([[mid - width / 2, mid + width / 2, 2.4 + surround, 2.56 + surround, 0, 0.18]]));
  });
  it("follows a fallback ring once round and draws nothing", () => {
    const reg = new ElementRegistry(), base = ELEMENTS.elements.get("cap")!;
    const el = (kind: string, fallback: string): FacadeElement => ({ ...base, kind, minDetail: "rich", fallback });
    reg.register(el("a", "b"));
    reg.register(el("b", "a"));
    expect(reg.atDetail("a", "standard")).toBeUndefined();
    expect(reg.atDetail("a", "rich")?.kind).toBe("a");
  });
  it("registers the lists of kinds by taxonomy and detail, their fallbacks and the surfaces' textures and colour keys", () => {
    const all = [...ELEMENTS.elements.values()];
    const counts = Object.fromEntries(["cell:standard", "cell:rich", "run:standard", "run:rich", "part:standard"].map((k) => [k, all.filter((e) => `${e.taxonomy}:${e.minDetail}` === k).length]));
    expect(counts).toEqual({ "cell:standard": 26, "cell:rich": 20, "run:standard": 29, "run:rich": 20, "part:standard": 4 });
    expect(Object.fromEntries(all.filter((e) => e.fallback).map((e) => [e.kind, e.fallback]))).toEqual({
      bracket: "cap", aedicule: "cap", "louvred-slats": "louvred-shutters", "nyc-shop-sign-rich": "nyc-shop-sign", "rotonde-dome": "rotonde-pyramid", "street-gable-rich": "street-gable",
      "surveyed-dormer-rich": "surveyed-dormer", "nyc-water-tank-rich": "nyc-water-tank", "nyc-flagship-rich": "nyc-flagship",
    });
    expect([...ELEMENTS.surfaces.values()].map((s) => `${s.kind}:${s.texture}:${s.colour}`)).toEqual([
      "brick:brick:brick", "rustication:rustication:stone", "panel:panel:wall", "wash-a:panel:washA", "wash-b:panel:washB", "ashlar:ashlar:wall", "timber-logs:logs:timber",
      "timber-boards:boards:timber", "lime-rubble:lime-rubble:wall", "barn-framing:boards:recess", "cladding:panel:wall", "nyc-stone:smooth:stone", "nyc-terracotta:smooth:trim",
    ]);
  });
  it.each([["balcony-slab", "railing", "standard"], ["balcony-iron", "railing", "standard"], ["balcony-stone", "railing", "standard"], ["balcony-round", "railing", "rich"], ["balcony-curve", "railing", "rich"],
    ["balcony-balustrade", "ornament", "rich"], ["balcony-loggia", "trim", "standard"], ["balcony-band", "trim", "standard"], ["balcony-deck", "trim", "standard"]])("draws a %s into the %s bucket from %s detail", (kind, bucket, detail) => {
    const e = ELEMENTS.elements.get(kind)!;
    expect([e.surface, e.minDetail]).toEqual([bucket, detail]);
  });
});
