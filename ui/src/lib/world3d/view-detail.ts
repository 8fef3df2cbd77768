// The rider's view settings changed during a ride: each setting that differs
// reaches the running scene, and the frame budget is chosen again from the
// new levels (the sun's shadow map among what it sets).

import * as THREE from "three";
import { budgetFor, type FrameBudget } from "./budgets";
import type { CoverLevel } from "./cover";
import type { ViewDistance } from "./scene";

export interface ViewDetailSettings {
  viewDistance?: ViewDistance;
  buildingDetail?: string;
  groundDetail?: CoverLevel;
  treeDetail?: string;
  waterQuality?: "basic" | "low" | "medium" | "high";
}

export interface DetailScene {
  viewDistance: ViewDistance;
  buildingDetail: string;
  groundDetail: CoverLevel;
  treeDetail: string;
  waterQuality: string;
  setViewDistance(v: ViewDistance): void;
  setBuildingDetail(d: string): void;
  setGroundDetail(l: CoverLevel): void;
  setTreeDetail(d: string): void;
  setWaterQuality(q: "basic" | "low" | "medium" | "high"): void;
  sun: THREE.DirectionalLight;
  budget?: FrameBudget;
  riders: { budget?: FrameBudget };
}

// A budget on the scene: its sun's shadow map (size, or none) and what the
// streaming and the riders read of it.
export function applyBudget(scene: DetailScene, budget: FrameBudget): void {
  scene.sun.castShadow = budget.sunShadowMap > 0;
  if (budget.sunShadowMap > 0 && scene.sun.shadow.mapSize.x !== budget.sunShadowMap) {
    scene.sun.shadow.mapSize.set(budget.sunShadowMap, budget.sunShadowMap);
    // A map of the old size is made again at the new one when next drawn.
    scene.sun.shadow.map?.dispose();
    scene.sun.shadow.map = null;
  }
  scene.riders.budget = budget;
  scene.budget = budget;
}

// Applies the settings that changed; answers the budget the scene now runs at.
export function applyViewDetail(scene: DetailScene, next: ViewDetailSettings): FrameBudget {
  if (next.viewDistance && next.viewDistance !== scene.viewDistance) scene.setViewDistance(next.viewDistance);
  if (next.buildingDetail && next.buildingDetail !== scene.buildingDetail) scene.setBuildingDetail(next.buildingDetail);
  if (next.groundDetail && next.groundDetail !== scene.groundDetail) scene.setGroundDetail(next.groundDetail);
  if (next.treeDetail && next.treeDetail !== scene.treeDetail) scene.setTreeDetail(next.treeDetail);
  if (next.waterQuality && next.waterQuality !== scene.waterQuality) scene.setWaterQuality(next.waterQuality);
  const budget = budgetFor({ viewDistance: scene.viewDistance, buildingDetail: scene.buildingDetail, groundDetail: scene.groundDetail, treeDetail: scene.treeDetail, waterQuality: scene.waterQuality });
  if (budget !== scene.budget) applyBudget(scene, budget);
  return budget;
}
