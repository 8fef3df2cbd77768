// The one table of laid palettes the shaders know: every style's palettes,
// in the order of the styles. A laid code is (position here + 1, seed); for
// the first style that lays masonry the position is its own table's index.
import { LAID_MASONRY, type LaidPalette } from "./masonry";

export const LAID_TABLE: [string, LaidPalette][] = ["berlin", "london"].flatMap((s) => Object.entries(LAID_MASONRY[s].palettes).map(([k, p]): [string, LaidPalette] => [`${s}:${k}`, p]));
export const laidIndex = (style: string, name: string): number => LAID_TABLE.findIndex(([k]) => k === `${style}:${name}`);
