// What the landmark catalogue tells the placing of a landmark into a world:
// a landmark that reaches over the skyline (`skyline_reach_m`) is a skyline
// tower of the world, shown while its chunk is away.

import CATALOGUE from "../../src/lib/world3d/city/landmark-catalogue.json";

interface Entry { key: string; skyline_reach_m?: number }

export function placedFields(key: string): { skyline_tower?: true } {
  const entry = (CATALOGUE as Entry[]).find((e) => e.key === key);
  if (!entry) throw new Error(`${key} is not in the landmark catalogue`);
  return (entry.skyline_reach_m ?? 0) > 0 ? { skyline_tower: true } : {};
}
