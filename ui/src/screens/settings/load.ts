// The machine-load guide of the graphics pane: each detail setting's place in
// its list, summed over the five detail settings, as a share of the most they
// can add up to. A rough guide by rank, not a measurement.
import {
  BUILDING_DETAILS, DETAIL_KEYS, GROUND_DETAILS, TREE_DETAILS, VIEW_DISTANCES, WATER_QUALITIES, type GraphicsDetail,
} from "../../lib/stores/settings";

const RANKED = [
  ["viewDistance", VIEW_DISTANCES],
  ["buildingDetail", BUILDING_DETAILS],
  ["treeDetail", TREE_DETAILS],
  ["groundDetail", GROUND_DETAILS],
  ["waterQuality", WATER_QUALITIES],
] as const;
export const LOAD_CELLS = 14;

export type LoadWord = "light" | "moderate" | "heavy";
export interface MachineLoad {
  share: number;
  word: LoadWord;
  lit: number;
}

export function machine_load(detail: GraphicsDetail): MachineLoad {
  let sum = 0;
  let most = 0;
  for (const [key, list] of RANKED) {
    sum += Math.max(0, (list as readonly string[]).indexOf(detail[key]));
    most += list.length - 1;
  }
  const share = sum / most;
  const word = share <= 1 / 3 ? "light" : share <= 3 / 4 ? "moderate" : "heavy";
  return { share, word, lit: Math.round(share * (LOAD_CELLS - 1)) + 1 };
}

// How a lit cell of the meter is drawn, by its place.
export const cell_kind = (i: number): LoadWord => (i <= 4 ? "light" : i <= 9 ? "moderate" : "heavy");

// A detail choice writes all six preset settings at once (the five details
// and the minimap), the chosen one changed: the record then holds a whole
// graphics choice of the rider's, never one changed value beside five that a
// first-launch pick or a correction left.
export function detail_writes(detail: GraphicsDetail, key: keyof GraphicsDetail, value: string): [keyof GraphicsDetail, string][] {
  return DETAIL_KEYS.map((k) => [k, k === key ? value : detail[k]]);
}
