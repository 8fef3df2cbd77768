// Facade archetypes: named dressings of a city's buildings (cells per storey
// role, runs, surfaces, balconies and parts), with the fits that choose them
// and the palettes they are painted in.

import { hex, type Rgb } from "./colour";

export type ArchetypeKind = "ordinary" | "showpiece" | "corner" | "plattenbau";
export type Role = "ground" | "entresol" | "first" | "second" | "middle" | "top";
export interface Fit {
  styles: number[]; heightM: [number, number]; palettes?: number[];
  classes?: string[]; streets?: string[]; zones?: string[]; notZones?: string[]; roofShapes?: string[];
  osmIds?: string[]; notOsmIds?: string[]; frontM?: [number, number]; longestWallM?: [number, number];
  era?: { from?: number; to?: number; unknownFits?: boolean };
  wallMaterials?: MaterialFilter; roofMaterials?: MaterialFilter; listed?: boolean; gableToStreet?: boolean;
}
// A material filter: the building's material is one of `anyOf` and none of
// `noneOf`; a building whose material is not known passes unless `knownOnly`.
export interface MaterialFilter { anyOf?: string[]; noneOf?: string[]; knownOnly?: boolean }
// colours: the palette's colours of element keys ("fascia0", "nycGilt", …).
export interface ArchPalette { wall: Rgb; trim: Rgb; stone?: Rgb; laid?: string; openings?: "windows" | "blank"; dress?: boolean; colours?: Record<string, Rgb> }
// params: what the cell tells its element (a thin surround).
export interface CellSpec { element?: string; pick?: { by: "bay-parity" | "hash"; elements: string[] }; params?: { thin?: boolean } }
export interface RunSpec { element: string; at?: Role; from?: Role; to?: Role; every?: number }
export interface SurfaceSpec { surface: string; roles?: Role[]; share?: number; bays?: "alternate" | "outer" | "wash"; alt?: string }
export interface BalconySpec { roles: Role[]; position: string; type: string; share?: number; alt?: string }
export interface PartSpec { element: string; share?: number; alt?: string }
export interface Archetype {
  name: string; kind: ArchetypeKind; weight: number; fits: Fit[]; fallbackFits?: Fit[];
  grid?: { storeyHeightM?: number; bayWidthM?: number; groundStoreyRatio?: number; baseM?: number };
  palettes: ArchPalette[]; paletteWeights?: number[]; mirrorPalettes?: number[];
  cells: Partial<Record<Role, CellSpec>>; runs: RunSpec[]; surfaces: SurfaceSpec[]; balconies: BalconySpec[]; parts: PartSpec[];
  window?: { glazing?: string; revealDepthM?: number }; laid?: string[]; roof?: "mansard" | "flat" | "pitched";
}

type Opts = Partial<Omit<Archetype, "name" | "kind" | "fits">> & { fits?: Fit[]; styles?: number[]; h?: [number, number] };
function a(name: string, kind: ArchetypeKind, o: Opts): Archetype {
  return {
    name, kind, weight: o.weight ?? 1, fits: o.fits ?? [{ styles: o.styles ?? [], heightM: o.h ?? [0, 200] }], fallbackFits: o.fallbackFits,
    grid: o.grid, palettes: o.palettes ?? [], paletteWeights: o.paletteWeights, mirrorPalettes: o.mirrorPalettes,
    cells: o.cells ?? {}, runs: o.runs ?? [], surfaces: o.surfaces ?? [], balconies: o.balconies ?? [], parts: o.parts ?? [],
    window: o.window, laid: o.laid, roof: o.roof,
  };
}
const p = (wall: string, trim: string, extra: Partial<ArchPalette> = {}): ArchPalette => ({ wall: hex(wall), trim: hex(trim), ...extra });
const CLASSIC = { ground: { element: "surround" }, first: { element: "cap" }, second: { element: "surround" }, middle: { element: "surround" }, top: { element: "surround" } };
const CORNICE: RunSpec[] = [{ element: "band", at: "first" }, { element: "cornice", at: "top" }];
const R = [0, 1, 2, 4, 5];   // the residential window styles of Berlin
// New York's element colours: black-green shop fascias, gilt lettering, pier
// stone, tank wood and steel, and the glass towers' fritted fins.
const NYC_COLOURS: Record<string, Rgb> = {
  fascia0: hex("#1d2a26"), shopPier: hex("#8f8678"), nycGilt: hex("#c29a4a"), nycTankSteel: hex("#3a3d40"), nycTankWood: hex("#6b4b32"),
  frit: hex("#9fb0b8"), nycAwning: hex("#3b2424"), nycFlag: hex("#e8e2d4"), signLetter: hex("#efe7d2"),
};

export const ARCHETYPES: Record<string, Archetype[]> = {
  alpine: [],
  berlin: [
    a("gelb", "ordinary", { styles: R, h: [12, 26], palettes: [p("#e6cf8e", "#f2ead6"), p("#dcc27a", "#efe4c8")], cells: CLASSIC, runs: CORNICE }),
    a("neubau", "ordinary", { styles: [0, 2, 4], h: [9, 30], palettes: [p("#e9e4da", "#d6d0c4"), p("#dfe3e2", "#c9cfcf")], runs: [{ element: "strip", at: "top" }], balconies: [{ roles: ["first", "second", "middle"], position: "every-other", type: "balcony-slab", share: 0.6 }] }),
    a("gruenderzeit", "ordinary", { styles: R, h: [14, 26], palettes: [p("#e4d6bb", "#f3ece0", { stone: hex("#cbbd9f") }), p("#d8c7a6", "#efe6d6"), p("#e8dfcf", "#fbf7ef")], paletteWeights: [3, 2, 1],
      cells: { ...CLASSIC, first: { pick: { by: "bay-parity", elements: ["pediment-triangle", "pediment-segment"] } }, second: { element: "bracket" } }, runs: [...CORNICE, { element: "pilaster", from: "first", to: "top" }],
      surfaces: [{ surface: "rustication", roles: ["ground"] }], balconies: [{ roles: ["second"], position: "centre", type: "balcony-iron", share: 0.7 }] }),
    a("rot", "ordinary", { styles: R, h: [12, 24], palettes: [p("#b8705a", "#e8dcc6", { laid: "stadtbahn-red" })], laid: ["stadtbahn-red"], cells: CLASSIC, runs: CORNICE, surfaces: [{ surface: "brick" }] }),
    a("blau", "ordinary", { styles: R, h: [12, 24], palettes: [p("#9fb2c2", "#eef0ee"), p("#8ea6b8", "#e6eaea")], cells: CLASSIC, runs: CORNICE }),
    a("weiss", "ordinary", { styles: R, h: [12, 24], palettes: [p("#f1eee6", "#d9d3c6")], cells: { middle: { element: "surround" } }, runs: [{ element: "cornice", at: "top" }] }),
    a("nachkrieg", "ordinary", { styles: [0, 2, 4], h: [9, 22], palettes: [p("#d9cfbd", "#c3b9a6"), p("#cfc9bb", "#b8b2a4"), p("#e0d2b6", "#c9bb9f")], runs: [{ element: "band", at: "first" }], balconies: [{ roles: ["first", "middle"], position: "per:3", type: "balcony-slab", share: 0.5 }] }),
    a("steinhaus", "ordinary", { styles: [5, 1], h: [14, 26], palettes: [p("#cdbf9f", "#e2d7bd", { laid: "sandstein" })], laid: ["sandstein"], cells: { ...CLASSIC, first: { element: "aedicule" } }, runs: CORNICE, surfaces: [{ surface: "ashlar" }] }),
    a("bankpalais", "ordinary", { styles: [5, 9], h: [14, 28], palettes: [p("#d6ccb6", "#ebe4d2", { stone: hex("#bfb294") })], cells: { ...CLASSIC, first: { element: "pediment-triangle" } }, runs: [...CORNICE, { element: "cornice-modillions", at: "top" }], surfaces: [{ surface: "rustication", roles: ["ground", "entresol"] }] }),
    a("rasterbau", "ordinary", { styles: [6, 7], h: [12, 40], palettes: [p("#c8c6c0", "#8c8e90"), p("#b7bcc0", "#6e7478")], mirrorPalettes: [1], runs: [{ element: "fin", from: "first", to: "top" }] }),
    a("kontorhaus", "ordinary", { styles: [6, 8, 5], h: [14, 30], palettes: [p("#8c4a36", "#c9b08c", { laid: "klinker-gelb" }), p("#7a4030", "#bfa27c")], laid: ["klinker-gelb"], runs: [{ element: "pilaster", from: "first", to: "top" }, { element: "corbel-frieze", at: "top" }], surfaces: [{ surface: "brick" }] }),
    a("buerohaus", "ordinary", { styles: [6, 7], h: [12, 40], palettes: [p("#d2d0ca", "#9a9c9e")], runs: [{ element: "band", at: "first" }, { element: "strip", at: "top" }] }),
    a("prunkbau", "showpiece", { styles: R, h: [16, 28], palettes: [p("#eadcc0", "#fbf4e6", { stone: hex("#d4c4a2") }), p("#e2d2b2", "#f6eedd")],
      cells: { ground: { element: "arch" }, first: { element: "aedicule" }, second: { element: "pediment-segment" }, middle: { element: "bracket" }, top: { element: "surround" } },
      runs: [...CORNICE, { element: "pilaster", from: "first", to: "top" }, { element: "cornice-modillions", at: "top" }], surfaces: [{ surface: "rustication", roles: ["ground"] }],
      balconies: [{ roles: ["first"], position: "centre", type: "balcony-balustrade" }, { roles: ["second"], position: "ends", type: "balcony-stone" }], parts: [{ element: "risalit", share: 0.6 }] }),
    a("eckhaus", "corner", { styles: R, h: [14, 28], palettes: [p("#e6d8bc", "#f8f1e2"), p("#dccbaa", "#f1e7d3")], cells: CLASSIC, runs: [...CORNICE, { element: "erker-console", from: "first", to: "top" }], parts: [{ element: "corner-bay" }] }),
    a("wbs70", "plattenbau", { styles: [0, 2, 4], h: [12, 40], palettes: [p("#dcd6c8", "#b9b3a6"), p("#d6dbd6", "#b0b7b2")], surfaces: [{ surface: "panel" }, { surface: "wash-a", bays: "wash" }], balconies: [{ roles: ["first", "second", "middle", "top"], position: "pairs", type: "balcony-loggia" }] }),
    a("balkonband", "plattenbau", { styles: [0, 2, 4], h: [12, 40], palettes: [p("#e2ddd2", "#9c968a")], surfaces: [{ surface: "panel" }, { surface: "wash-b", bays: "wash" }], balconies: [{ roles: ["first", "second", "middle", "top"], position: "run", type: "balcony-band" }] }),
    a("paneelturm", "plattenbau", { styles: [0, 2, 4], h: [30, 80], palettes: [p("#d8d4cc", "#a8a49c")], surfaces: [{ surface: "panel" }], balconies: [{ roles: ["middle"], position: "stack:2", type: "balcony-loggia" }] }),
  ],
  paris: [
    a("haussmann", "ordinary", { styles: [0, 1], h: [15, 24], palettes: [p("#e8dcc0", "#f3ebd9", { stone: hex("#d9c9a6") })], cells: { ground: { element: "shop-arch" }, first: { element: "cap" }, second: { element: "pediment-segment" }, middle: { element: "surround" } }, runs: CORNICE, balconies: [{ roles: ["second"], position: "run", type: "balcony-iron" }, { roles: ["top"], position: "run", type: "balcony-iron" }], roof: "mansard" }),
    a("1900", "ordinary", { styles: [0, 1, 2], h: [15, 24], palettes: [p("#ebe1cb", "#f6efe0")], cells: { first: { element: "relief" }, middle: { element: "surround" } }, runs: CORNICE, balconies: [{ roles: ["second"], position: "centre", type: "balcony-curve" }], roof: "mansard" }),
    a("faubourg", "ordinary", { styles: [2, 0], h: [9, 18], palettes: [p("#e4d8c2", "#eee6d6"), p("#ddd0b6", "#e8dfcc")], cells: { middle: { element: "louvred-shutters" } }, runs: [{ element: "band", at: "first" }], roof: "mansard" }),
    a("modern", "ordinary", { styles: [2], h: [9, 40], palettes: [p("#e6e3dc", "#b8b4ac")], runs: [{ element: "strip", at: "top" }], balconies: [{ roles: ["middle"], position: "per:2", type: "balcony-slab" }] }),
    a("rivoli", "ordinary", { styles: [0, 1], h: [14, 24], fits: [{ styles: [0, 1], heightM: [14, 24], streets: ["Rue de Rivoli"] }], palettes: [p("#e9ddc4", "#f5eedf")], parts: [{ element: "arcade" }], runs: CORNICE, roof: "mansard" }),
    a("haussmann-riche", "showpiece", { styles: [0, 1], h: [16, 26], palettes: [p("#efe3c8", "#fbf5e6", { stone: hex("#dccba6") })], cells: { ground: { element: "shop-arch" }, first: { element: "aedicule" }, second: { element: "pediment-triangle" }, middle: { element: "bracket" } }, runs: [...CORNICE, { element: "cornice-modillions", at: "top" }], balconies: [{ roles: ["second"], position: "run", type: "balcony-balustrade" }, { roles: ["top"], position: "run", type: "balcony-iron" }], roof: "mansard" }),
    a("rotonde", "corner", { styles: [0, 1], h: [15, 26], palettes: [p("#ebdfc6", "#f7f0e2")], cells: CLASSIC, runs: [...CORNICE, { element: "rotonde-dome", at: "top" }], roof: "mansard" }),
  ],
  vinschgau: [
    a("bauernhaus", "ordinary", { styles: [0, 1], h: [4, 14], palettes: [p("#f1ebde", "#d8cdb8"), p("#ece4d2", "#cfc3ab")], cells: { ground: { element: "window-frame" }, first: { element: "louvred-shutters" }, middle: { element: "louvred-shutters" } }, surfaces: [{ surface: "lime-rubble", roles: ["ground"] }] }),
    a("gasthof", "ordinary", { styles: [0, 1], h: [7, 16], fits: [{ styles: [0, 1], heightM: [7, 16], classes: ["hospitality"] }], palettes: [p("#f4eee2", "#c9b99a")], cells: { first: { element: "shutters" }, middle: { element: "shutters" } }, balconies: [{ roles: ["first"], position: "run", type: "balcony-deck" }] }),
    a("stadel", "ordinary", { styles: [2], h: [4, 12], palettes: [p("#8a6b4c", "#6e5440")], surfaces: [{ surface: "timber-boards" }, { surface: "barn-framing", roles: ["ground"] }] }),
  ],
  munich: [
    ...["muc-kirche", "muc-traufhaus", "muc-traufhaus-stein", "muc-traufhaus-giebel", "muc-traufhaus-madonna", "muc-traufhaus-beletage", "muc-altbau", "muc-altbau-jugendstil", "muc-altbau-prinzregenten", "muc-altbau-laden",
      "muc-ludwigstrasse-klenze", "muc-ludwigstrasse-gaertner", "muc-ludwigstrasse-gaertner-backstein", "muc-ludwigstrasse-arkaden", "muc-ludwigstrasse-bazar", "muc-hofgarten-arkaden", "muc-klassizismus", "muc-maximilian", "muc-nachkrieg", "muc-modern", "muc-modern-baender"].map((name, i) => {
      const showpiece = /-(stein|giebel|madonna|beletage|jugendstil|prinzregenten|laden)$/.test(name);
      const ludwig = name.startsWith("muc-ludwigstrasse") || name === "muc-hofgarten-arkaden";
      const modern = name.startsWith("muc-modern") || name === "muc-nachkrieg";
      const cells = modern ? {} : name.includes("madonna") ? { ...CLASSIC, first: { element: "cap" } } : CLASSIC;
      const runs: RunSpec[] = modern ? [{ element: name.endsWith("baender") ? "balcony-band" : "band", at: "first" }] : [...CORNICE, ...(name.includes("giebel") ? [{ element: "street-gable", at: "top" as Role }] : []), ...(name.includes("madonna") ? [{ element: "madonna-niche", at: "second" as Role }] : [])];
      const walls = ["#efe2c4", "#e8d2a8", "#f1e8d8", "#e4d0a0", "#dfe4d6", "#ead8c0", "#e9dcc6"];
      return a(name, showpiece ? "showpiece" : "ordinary", {
        fits: [{ styles: modern ? [2] : [0, 1], heightM: name === "muc-kirche" ? [8, 120] : [6, 40], ...(name === "muc-kirche" ? { classes: ["worship"] } : ludwig ? { streets: ["Ludwigstraße"] } : {}) }],
        palettes: [p(walls[i % 7], "#f8f3ea", name.includes("backstein") ? { laid: undefined } : {})], cells, runs,
        parts: name.includes("arkaden") ? [{ element: "arcade" }] : [], surfaces: name.includes("stein") ? [{ surface: "ashlar" }] : [],
      });
    }),
  ],
  london: [
    a("ldn-georgian-terrace", "ordinary", { styles: [0], h: [8, 16], palettes: [p("#a67458", "#f1ece2", { laid: "stock" }), p("#7e6a5a", "#ede8de", { laid: "sooty-grey" })], laid: ["stock", "sooty-grey"], cells: { ground: { element: "ldn-gauged-arch" }, first: { element: "guard" }, middle: { element: "ldn-gauged-arch" } }, runs: [{ element: "band", at: "first" }, { element: "cornice", at: "top" }], surfaces: [{ surface: "brick" }] }),
    a("ldn-stucco-terrace", "ordinary", { styles: [1], h: [10, 20], palettes: [p("#efe9dd", "#fbf8f1")], cells: { ground: { element: "surround" }, first: { element: "pediment-triangle" }, middle: { element: "cap" } }, runs: CORNICE, balconies: [{ roles: ["first"], position: "run", type: "balcony-balustrade" }], parts: [{ element: "bow-window", share: 0.3 }] }),
    a("ldn-victorian-commercial", "ordinary", { styles: [0, 1], h: [10, 22], palettes: [p("#9c5a44", "#e6dccb", { laid: "red-rubbers" })], laid: ["red-rubbers"], cells: { ground: { element: "pub-front" }, middle: { element: "ldn-polychrome-head" } }, runs: CORNICE, surfaces: [{ surface: "brick" }] }),
    a("ldn-mansion-block", "ordinary", { styles: [0, 1], h: [14, 26], palettes: [p("#a8604a", "#efe6d6", { laid: "red-rubbers" })], laid: ["red-rubbers"], cells: CLASSIC, runs: CORNICE, surfaces: [{ surface: "brick" }], balconies: [{ roles: ["middle"], position: "pairs:4", type: "balcony-iron" }], roof: "mansard" }),
    a("ldn-portland-edwardian", "ordinary", { styles: [2], h: [14, 30], palettes: [p("#ddd8cc", "#efebe3", { laid: "portland" })], laid: ["portland"], cells: { first: { element: "aedicule" }, middle: { element: "surround" } }, runs: [...CORNICE, { element: "pilaster", from: "first", to: "top" }], surfaces: [{ surface: "ashlar" }], roof: "mansard" }),
    a("ldn-warehouse", "ordinary", { styles: [0, 2], h: [12, 28], fits: [{ styles: [0, 2], heightM: [12, 28], classes: ["industrial", "storage", "commercial"] }], palettes: [p("#6f5a4a", "#3a3634", { laid: "sooty-grey" })], laid: ["sooty-grey"], cells: { middle: { element: "ldn-loading-doors" } }, runs: [{ element: "band", at: "top" }], surfaces: [{ surface: "brick" }] }),
    a("ldn-postwar", "ordinary", { styles: [1, 3], h: [9, 40], palettes: [p("#cfc8b8", "#a8a294")], runs: [{ element: "strip", at: "first" }], balconies: [{ roles: ["middle"], position: "every-other", type: "balcony-slab" }] }),
    a("ldn-modern-glass", "ordinary", { styles: [3], h: [12, 200], palettes: [p("#9aa6ae", "#6c767c")], mirrorPalettes: [0], runs: [{ element: "fin", from: "first", to: "top" }] }),
    a("ldn-stone-grid", "ordinary", { styles: [2, 3], h: [12, 60], palettes: [p("#d8d2c4", "#b9b2a2")], runs: [{ element: "pilaster", from: "ground", to: "top" }] }),
    a("ldn-interwar-block", "ordinary", { styles: [0, 1], h: [12, 30], palettes: [p("#8f5a44", "#d9cfbc", { laid: "stock" })], laid: ["stock"], runs: [{ element: "band", at: "first" }], surfaces: [{ surface: "brick" }] }),
    a("ldn-single-storey", "ordinary", { styles: [0, 1, 2, 3], h: [0, 6], palettes: [p("#d6cdbc", "#b3aa98")], cells: { ground: { element: "nyc-shop-fascia" } } }),
    a("ldn-wren-church", "ordinary", { fits: [{ styles: [0, 1, 2], heightM: [6, 120], classes: ["worship"] }], palettes: [p("#e0dbcf", "#f2eee6", { laid: "portland" })], laid: ["portland"], cells: { middle: { element: "arch" } }, runs: CORNICE, surfaces: [{ surface: "ashlar" }] }),
    a("ldn-gothic-church", "ordinary", { fits: [{ styles: [0, 1, 2], heightM: [6, 120], classes: ["worship"] }], palettes: [p("#b5ad9c", "#d8d2c4", { laid: "kentish-rag" })], laid: ["kentish-rag"], cells: { middle: { element: "ldn-round-arch" } }, surfaces: [{ surface: "lime-rubble" }] }),
  ],
  nyc: [
    a("nyc-church", "ordinary", { fits: [{ styles: [0, 1], heightM: [8, 120], classes: ["worship"] }], palettes: [p("#8e8478", "#b8ae9e")], cells: { middle: { element: "nyc-pointed-head" }, top: { element: "nyc-rose" } } }),
    ...["nyc-brownstone", "nyc-walkup", "nyc-prewar-apartment", "nyc-prewar-office", "nyc-postwar", "nyc-glass", "nyc-modern"].flatMap((name, i) => {
      const glass = name === "nyc-glass" || name === "nyc-modern";
      const walls = ["#7a4e3c", "#9a5a44", "#c9b79a", "#d2c8b4", "#cfc9bd", "#8c9aa4", "#bfc2c0"];
      const base: Opts = {
        fits: [{ styles: glass ? [2] : [0, 1], heightM: name === "nyc-brownstone" ? [8, 16] : name === "nyc-walkup" ? [10, 24] : [12, 300] }],
        palettes: [p(walls[i], "#e8e0d0", { colours: NYC_COLOURS })], mirrorPalettes: name === "nyc-glass" ? [0] : undefined,
        cells: glass ? {} : { ground: { element: "nyc-stoop" }, middle: { element: "nyc-lintel" }, top: { element: "nyc-sill" } },
        runs: glass ? [{ element: "nyc-mullion", from: "first", to: "top" }] : [{ element: "nyc-cornice", at: "top" }, { element: "nyc-water-tank-rich", at: "top" }],
      };
      const out = [a(name, "ordinary", base)];
      if (i < 6) out.push(a(`${name}-flagship`, "ordinary", { ...base, fits: [{ ...base.fits![0], streets: ["5th Avenue", "East 57th Street"] }], runs: [...base.runs!, { element: "nyc-flagship-rich", at: "ground" }] }));
      return out;
    }),
  ],
};
