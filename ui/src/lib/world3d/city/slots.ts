// The scene's material slots of building chunks: the bridge kit's six first
// (the bridges and quays draw into them), then the city's own.
import { MATERIALS } from "../structures";

export const SLOTS = [...MATERIALS, "glass", "door", "trim", "ornament", "zinc", "signage", "landmark wall", "landmark glass", "jet", "mural-0", "mural-1", "mural-2", "mural-3", "mural-4", "paving", "clear-glass", "screen"] as const;
export type Slot = (typeof SLOTS)[number];
export const SLOT = Object.fromEntries(SLOTS.map((m, i) => [m, i])) as Record<Slot, number>;
// The landmark pieces and the slot each fills.
export const LANDMARK_SLOT: Record<string, Slot> = { wall: "landmark wall", glass: "landmark glass", jet: "jet", "mural-0": "mural-0", "mural-1": "mural-1", "mural-2": "mural-2", "mural-3": "mural-3", "mural-4": "mural-4", paving: "paving", "clear-glass": "clear-glass", screen: "screen" };
