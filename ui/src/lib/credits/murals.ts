// The mural wall's catalogue: each mural's place in the wall's picture strip
// and the credit of the photograph it was drawn from. The wall draws only the
// strip; the credits block reads the photographs. The entries are our own.
import catalogue from "./murals.json";
import type { Mural } from "./credits";

export interface MuralEntry {
  n: number;
  width_m: number;
  strip_px: [number, number];
  artist: string;
  title: string;
  year: number;
  photo: string;
  author: string;
  licence: string;
  licence_url: string;
}

// The strip the five atlas pages hold, in pixels.
export const STRIP_PX = 135_674;

// The first fault of a catalogue, or null: numbers from 1 in order, places in
// the strip that follow one another inside it, a named photograph with an
// http(s) licence address.
export function catalogue_fault(list: readonly MuralEntry[]): string | null {
  let end = 0;
  for (const [i, m] of list.entries()) {
    if (m.n !== i + 1) return `mural ${i + 1} has the number ${m.n}`;
    const [start, length] = m.strip_px;
    if (!(m.width_m > 0) || !(length > 0) || start < end || start + length > STRIP_PX) return `mural ${m.n} lies outside its place in the strip`;
    end = start + length;
    if (!m.author.trim() || !m.licence.trim() || !m.photo.trim()) return `mural ${m.n} has no photograph credit`;
    if (!/^https?:\/\//.test(m.licence_url)) return `mural ${m.n}'s licence address is not a web address`;
  }
  return null;
}

export const MURAL_CATALOGUE = catalogue as MuralEntry[];

// What the credits block reads: one photograph per mural.
export const murals_of = (list: readonly MuralEntry[]): Mural[] =>
  list.map((m) => ({ photos: [{ author: m.author, licence: m.licence, licence_url: m.licence_url }] }));
