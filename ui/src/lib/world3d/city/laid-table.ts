// The one table of laid palettes the shaders know: every style's palettes,
// in the order of the styles. A laid code is (position here + 1, seed); for
// the first style that lays masonry the position is its own table's index.
import { foldedFnv } from "./choice";
import { LAID_MASONRY, type LaidPalette } from "./masonry";
import { DEFAULT_VIADUCT, type ViaductLook } from "./styles";

export const LAID_TABLE: [string, LaidPalette][] = ["berlin", "london"].flatMap((s) => Object.entries(LAID_MASONRY[s].palettes).map(([k, p]): [string, LaidPalette] => [`${s}:${k}`, p]));
export const laidIndex = (style: string, name: string): number => LAID_TABLE.findIndex(([k]) => k === `${style}:${name}`);

// A palette's code where a style lays it: its own table first, else the first
// style that holds a palette of that name; 0 (not laid) where none does.
export function laidCodeOf(style: string, name: string): number {
  const own = laidIndex(style, name);
  return own >= 0 ? own + 1 : LAID_TABLE.findIndex(([k]) => k.slice(k.indexOf(":") + 1) === name) + 1;
}

// The laid codes of a viaduct's brick and infill, (code, seed), the seed
// from "viaduct:" and its first line's name.
export function viaductLaidCodes(style: { key: string; viaduct?: ViaductLook }, lines: string[] | undefined): { brick: [number, number]; infill: [number, number]; look: ViaductLook } {
  const look = style.viaduct ?? DEFAULT_VIADUCT, seed = foldedFnv(`viaduct:${lines?.[0] ?? ""}`);
  return { look, brick: [laidCodeOf(style.key, look.laid), seed], infill: [laidCodeOf(style.key, look.infillLaid), seed] };
}
