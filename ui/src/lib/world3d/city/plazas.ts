// Paved plazas: in a style that paves its squares, an open square is laid in
// the city's open-area paving (its look's average colour); elsewhere a square
// is filled as the road is.

import { CITY_PAVINGS } from "../paving";
import { pavingLookOf } from "../city-styles";
import { styleOf } from "./styles";

// The colour (0xrrggbb) a square takes in a world of this style, or undefined for the road's own.
export function plazaColourOf(vernacular: string | undefined): number | undefined {
  const style = styleOf(vernacular);
  if (!style.pavedPlazas || style.key !== vernacular) return undefined;
  const paving = CITY_PAVINGS[style.key]?.open_area_paving;
  if (!paving) return undefined;
  const [r, g, b] = pavingLookOf(style.key, paving).average.map((c) => Math.max(0, Math.min(255, Math.round(c * 255))));
  return (r << 16) | (g << 8) | b;
}
