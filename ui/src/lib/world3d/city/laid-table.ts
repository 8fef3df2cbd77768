// Laid codes. A code is numbered within the laying style's own palettes: the
// palette's place in that style's table + 1, with the seed. The shaders hold
// every style's table side by side, so a vertex also carries which table its
// code is read in (the style's place among the styles that lay masonry + 1);
// a palette the style does not hold is not laid.
import { foldedFnv } from "./choice";
import { LAID_MASONRY, type LaidMasonry } from "./masonry";
import { DEFAULT_VIADUCT, type ViaductLook } from "./styles";

// The styles whose tables the shaders hold, in the order of their rows.
export const LAID_STYLES: string[] = Object.keys(LAID_MASONRY);
export const laidTableOf = (style: string): number => LAID_STYLES.indexOf(style) + 1;

// A palette's number in a style's table (index + 1); 0 where the style lays no palette of that name.
export function laidNumber(table: LaidMasonry | undefined, name: string): number {
  return table ? Object.keys(table.palettes).indexOf(name) + 1 : 0;
}

// The vertex bytes of a style's palette laid with a seed: (number, seed, table),
// or undefined where the style has no such palette.
export function laidCodeOf(style: string, name: string, seed: number, table: LaidMasonry | undefined = LAID_MASONRY[style]): [number, number, number] | undefined {
  const n = laidNumber(table, name), t = laidTableOf(style);
  return n > 0 && t > 0 ? [n, seed & 255, t] : undefined;
}

// The laid codes of a viaduct's brick and infill, (number, seed), the seed
// from "viaduct:" and its first line's name; [0, seed] where the style lays
// no such palette. `table` is the style's table, which the vertex bytes carry
// (laidBytes).
export function viaductLaidCodes(style: { key: string; viaduct?: ViaductLook; laidMasonry?: LaidMasonry }, lines: string[] | undefined): { brick: [number, number]; infill: [number, number]; table: number; look: ViaductLook } {
  const look = style.viaduct ?? DEFAULT_VIADUCT, seed = foldedFnv(`viaduct:${lines?.[0] ?? ""}`);
  return { look, table: laidTableOf(style.key), brick: [laidNumber(style.laidMasonry, look.brickLaid), seed], infill: [laidNumber(style.laidMasonry, look.infillLaid), seed] };
}

// A laid code's vertex bytes (number, seed, table); undefined where nothing is laid.
export const laidBytes = (code: [number, number], table: number): [number, number, number] | undefined =>
  code[0] > 0 && table > 0 ? [code[0], code[1] & 255, table] : undefined;
