// What the streamed pieces of the world scene read of the scene that holds
// them: the world, the build service, the details asked and the window.

import type * as THREE from "three";
import type { World } from "../world/read";
import type { FrameBudget } from "./budgets";
import type { CoverLevel } from "./cover";
import type { WorldContext } from "./protocol";
import type { RiddenPath } from "./riders";
import type { BuildService, Delivered } from "./service";

export interface StreamHost {
  readonly world: World;
  readonly ctx: WorldContext;
  readonly path: RiddenPath;
  readonly scene: THREE.Scene;
  readonly service?: BuildService;
  readonly log: (line: string) => void;
  // Set when more work is owed here than this pass did.
  pending: boolean;
  // Set when the build worker owes something this pass asked for: the next
  // pass is owed only once it delivers (or has nothing left to deliver).
  waiting: boolean;
  readonly buildingDetail: string;
  readonly groundDetail: CoverLevel;
  readonly treeDetail: string;
  readonly drawUnseen: boolean;
  // The flat widths of a replacement window look, when they differ from the built-in one's.
  readonly flatWidths?: Record<string, number>;
  // Whether unseen items are drawn: asked for, or the world's marks do not hold for this camera.
  readonly unseenDrawn: boolean;
  // The window given explicitly (map pictures, the free camera), if any.
  readonly explicitWindow?: { behindM: number; aheadM: number; fogFarM: number };
  // The route distance of the route point nearest to a place.
  routeDistanceAt(x: number, z: number): number;
  readonly window: { behindM: number; aheadM: number; fogFarM: number };
  // What a frame may cost (set by the view): the detail levels the pieces take.
  readonly budget?: FrameBudget;
  readonly wanted: { tiles: number; chunks: number; cover: number; pavements: number };
  // Adds a streamed piece to the scene (standing still unless it moves).
  // `shown` is called once the piece is drawn (its programs linked).
  addStreamed(o: THREE.Object3D, still?: boolean, shown?: () => void): void;
}

// A delivery's payload, or undefined when the worker failed it.
export function deliveredOf<T>(del: Delivered): T | undefined {
  return "delivery" in del ? (del.delivery as T | undefined) : undefined;
}

// Why a delivery failed, for the log.
export function failureOf(del: Delivered, otherwise = "nothing delivered"): string {
  return "error" in del ? del.error : otherwise;
}
