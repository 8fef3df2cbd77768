import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { budgetFor, FRAME_BUDGETS } from "./budgets";
import { applyBudget, applyViewDetail, type DetailScene, type ViewDetailSettings } from "./view-detail";

// A scene at the Light preset's levels that records which setters were called.
function lightScene(): DetailScene & { calls: string[] } {
  const calls: string[] = [];
  const s = {
    calls, viewDistance: "far", buildingDetail: "standard", groundDetail: "off", treeDetail: "low", waterQuality: "medium",
    sun: new THREE.DirectionalLight(), riders: {},
    setViewDistance(v) { calls.push(`view ${v}`); s.viewDistance = v; },
    setBuildingDetail(d) { calls.push(`building ${d}`); s.buildingDetail = d; },
    setGroundDetail(l) { calls.push(`ground ${l}`); s.groundDetail = l; },
    setTreeDetail(d) { calls.push(`trees ${d}`); s.treeDetail = d; },
    setWaterQuality(q) { calls.push(`water ${q}`); s.waterQuality = q; },
  } as DetailScene & { calls: string[] };
  applyBudget(s, budgetFor(s));
  return s;
}

describe("view settings changed during a ride", () => {
  it.each<{ name: string; next: ViewDetailSettings; calls: string[]; preset: string }>([
    { name: "the same settings change nothing", next: { viewDistance: "far", buildingDetail: "standard", groundDetail: "off", treeDetail: "low", waterQuality: "medium" }, calls: [], preset: "light" },
    { name: "settings not given are kept", next: {}, calls: [], preset: "light" },
    { name: "a nearer view", next: { viewDistance: "near" }, calls: ["view near"], preset: "light" },
    { name: "richer buildings reach the Best budget", next: { buildingDetail: "rich" }, calls: ["building rich"], preset: "best" },
    { name: "ground cover and trees at standard reach the Balanced budget", next: { groundDetail: "standard", treeDetail: "standard" }, calls: ["ground standard", "trees standard"], preset: "balanced" },
    { name: "plainer water", next: { waterQuality: "basic" }, calls: ["water basic"], preset: "light" },
  ])("$name", ({ next, calls, preset }) => {
    const s = lightScene();
    const budget = applyViewDetail(s, next);
    expect(s.calls).toEqual(calls);
    expect(budget.preset).toBe(preset);
    expect(s.budget).toBe(budget);
    expect(s.riders.budget).toBe(budget);
  });

  it("turns the sun's shadow map on at a budget that draws it, and off again", () => {
    const s = lightScene();
    expect(s.sun.castShadow).toBe(false);
    applyViewDetail(s, { groundDetail: "standard", treeDetail: "standard" });
    expect(s.sun.castShadow).toBe(true);
    expect(s.sun.shadow.mapSize.x).toBe(FRAME_BUDGETS.balanced.sunShadowMap);
    applyViewDetail(s, { groundDetail: "off", treeDetail: "low" });
    expect(s.sun.castShadow).toBe(false);
  });
});
