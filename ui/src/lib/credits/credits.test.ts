import { describe, expect, it } from "vitest";
import english from "../../locales/en.json";
import { credit_sections, download_address, world_credits, type CreditsInputs, type WorldCredits } from "./credits";
import { MURAL_CATALOGUE, catalogue_fault, murals_of, type MuralEntry } from "./murals";

const en = english as Record<string, string>;
const t = (key: string, values: Record<string, string | number> = {}) =>
  (en[key] ?? key).replace(/\{(\w+)\}/g, (_, k) => String(values[k] ?? `{${k}}`));
const join = (items: readonly string[]) => new Intl.ListFormat("en-GB", { type: "conjunction" }).format(items);
const inputs = (over: Partial<CreditsInputs> = {}): CreditsInputs => ({ world: null, roads: [], murals: [], downloadUrl: null, ...over });
const build = (over: Partial<CreditsInputs> = {}) => credit_sections(inputs(over), t, join);
const keys = (over: Partial<CreditsInputs> = {}) => build(over).map((s) => s.key);
const section = (key: string, over: Partial<CreditsInputs>) => build(over).find((s) => s.key === key);

const CITY: WorldCredits = {
  kind: "place",
  attribution: {
    osm: "Map data © OpenStreetMap contributors",
    osm_url: "https://www.openstreetmap.org/copyright",
    odbl_url: "https://opendatacommons.org/licenses/odbl/",
    world_licence: "Open Database Licence 1.0",
    osm_snapshot: "3 March 2026",
    dem: "Contains modified Copernicus data",
    dem_liability: "The data owner accepts no liability",
    credits: [
      { provides: "elevation", source: "GLO-30", short: "GLO-30", licence: "Copernicus licence", updated: "2024", url: "https://e.example" },
      { provides: "buildings", source: "City survey", short: "Survey", licence: "CC BY 4.0", updated: "2025-01-02", url: "https://b.example" },
      { provides: "land_cover", source: "Land cover map", short: "LCM", licence: "CC BY 4.0", updated: "2023", url: "https://l.example" },
    ],
  },
  provenance: { buildings: true, ways: true, road_geometry: true, surfaces: true, road_attributes: false, props: true, terrain: false },
  landmarks: [{ key: "east-side-gallery" }],
};

describe("data credits", () => {
  it("before any ride: the empty world line, the filmed routes, fonts and flags", () => {
    expect(keys()).toEqual(["empty", "fonts", "flags"]);
    expect(build()[0].paragraphs).toEqual(["No world is loaded, so there is nothing to credit yet."]);
    expect(keys({ roads: [{ name: "Rhine", credits: [{ text: "River film", licence_url: "https://l", dataset_url: "https://d" }] }] })).toEqual(["empty", "filmed", "fonts", "flags"]);
  });

  it("a city world: every section in order, with its sentences", () => {
    expect(keys({ world: CITY })).toEqual(["map", "elevation", "buildings-City survey", "land-cover", "murals", "route", "fonts", "flags"]);
    const map = section("map", { world: CITY, downloadUrl: "https://worlds.example" })!;
    expect(map.paragraphs).toEqual([
      "building footprints, streets, land cover and where trees and walls stand:",
      "Map data © OpenStreetMap contributors",
      "World files distributed with Zembrane that contain OpenStreetMap-derived data are themselves licensed under the Open Database Licence 1.0 and may be downloaded at the link below.",
      "Baked from the OpenStreetMap data of 3 March 2026.",
    ]);
    expect(map.links.map((l) => l.label)).toEqual(["https://www.openstreetmap.org/copyright", "Open Database Licence", "Download the world files"]);
    expect(section("elevation", { world: CITY })!.paragraphs).toEqual([
      "The terrain of this world is built from a surveyed elevation model.",
      "Contains modified Copernicus data.",
      "The data owner accepts no liability.",
      "GLO-30 (Copernicus licence). Last updated 2024.",
    ]);
    expect(section("buildings-City survey", { world: CITY })).toMatchObject({ title: "City survey", paragraphs: ["CC BY 4.0.", "Last updated 2025-01-02."] });
    expect(section("land-cover", { world: CITY })).toMatchObject({ paragraphs: ["Land cover map, CC BY 4.0."], links: [{ label: "LCM", href: "https://l.example" }] });
    expect(section("route", { world: CITY })!.paragraphs).toHaveLength(2);
  });

  it("without a download address there is no licence sentence and no download link", () => {
    const map = section("map", { world: CITY })!;
    expect(map.paragraphs.some((p) => p.startsWith("World files"))).toBe(false);
    expect(map.links.map((l) => l.label)).not.toContain("Download the world files");
  });

  it.each([
    ["no copernicus data here", [], ["The terrain of this world is generated, not surveyed. It credits no elevation model."]],
    ["No Copernicus: generated", [], ["The terrain of this world is generated, not surveyed. It credits no elevation model."]],
    ["", [], ["The terrain of this world is generated, not surveyed. It credits no elevation model."]],
  ])("elevation %j", (dem, credits, paragraphs) => {
    const world = { attribution: { dem, credits } } as WorldCredits;
    expect(section("elevation", { world })!.paragraphs).toEqual(paragraphs);
  });

  it("an arena without OpenStreetMap parts shows its origin; a place shows no map section", () => {
    const arena: WorldCredits = { kind: "arena", attribution: { osm: "Authored for Zembrane" }, provenance: {} };
    expect(section("origin", { world: arena })).toMatchObject({ title: "Origin", paragraphs: ["Authored for Zembrane"] });
    expect(keys({ world: { ...arena, kind: "place" } })).toEqual(["elevation", "route", "fonts", "flags"]);
    expect(section("route", { world: arena })!.paragraphs).toHaveLength(1);
  });

  it("murals group by photographer and licence, most murals first", () => {
    const photo = (author: string, licence = "CC BY-SA 4.0") => ({ author, licence, licence_url: `https://${licence}` });
    const murals = [{ photos: [photo("Kim")] }, { photos: [photo("Lee"), photo("Kim", "CC0")] }, { photos: [photo("Lee")] }, { photos: [photo("Lee")] }];
    const s = section("murals", { world: CITY, murals })!;
    expect(s.paragraphs.slice(1)).toEqual([
      "Photographs of 3 murals by Lee, Wikimedia Commons (CC BY-SA 4.0), straightened and colour-corrected.",
      "Photographs of 1 murals by Kim, Wikimedia Commons (CC BY-SA 4.0), straightened and colour-corrected.",
      "Photographs of 1 murals by Kim, Wikimedia Commons (CC0), straightened and colour-corrected.",
    ]);
    expect(keys({ world: { ...CITY, landmarks: [] } })).not.toContain("murals");
  });

  it("two filmed roads with the same credit show one line naming both; licences are named when known", () => {
    const credit = { text: "Bavarian survey film", licence_url: "https://www.govdata.de/dl-de/by-2-0", dataset_url: "https://data.example/bavaria" };
    const other = { text: "Open street film", licence_url: "https://licence.example/x", dataset_url: "https://data.example/o" };
    const s = section("filmed", { roads: [{ name: "Isar", credits: [credit] }, { name: "Lech", credits: [credit, other] }, { name: "Inn" }] })!;
    expect(s.paragraphs).toEqual(["Bavarian survey film: Isar and Lech.", "Open street film: Lech."]);
    expect(s.links.map((l) => l.label)).toEqual([
      "Bavarian survey film", "Open street film", "Datenlizenz Deutschland – Namensnennung – Version 2.0", "https://licence.example/x",
    ]);
  });

  it("a loaded world keeps only its credit keys", () => {
    expect(world_credits({ kind: "arena", attribution: { osm: "x" }, provenance: { buildings: true }, ways: [1, 2], landmarks: [{ key: "a" }, { nope: 1 }] }))
      .toEqual({ kind: "arena", attribution: { osm: "x" }, provenance: { buildings: true }, landmarks: [{ key: "a" }] });
  });

  it.each([
    ["an https address", " https://worlds.example/files ", "https://worlds.example/files"],
    ["an http address", "http://127.0.0.1:8080/w", "http://127.0.0.1:8080/w"],
    ["no setting", undefined, null],
    ["an empty setting", "  ", null],
    ["a script address", "javascript:alert(1)", null],
    ["a file address", "file:///etc/passwd", null],
    ["not an address", "worlds", null],
  ])("the download page's setting: %s", (_what, setting, address) => {
    expect(download_address(setting)).toBe(address);
  });

  it("the flags credit names the set, its attribution and its licence", () => {
    const flags = section("flags", {})!;
    expect(flags.paragraphs).toEqual(["Rider flags are drawn from flag-icons. Copyright the flag-icons contributors.", "Licensed under the MIT License."]);
    expect(flags.links.map((l) => l.label)).toEqual(["flag-icons", "The MIT License"]);
  });
});

describe("the mural catalogue", () => {
  it("is whole, and gives the murals section its photographers, most murals first", () => {
    expect(catalogue_fault(MURAL_CATALOGUE)).toBeNull();
    const s = section("murals", { world: CITY, murals: murals_of(MURAL_CATALOGUE) })!;
    expect(s.paragraphs[1]).toBe("Photographs of 5 murals by Ilse Marwitz, Wikimedia Commons (CC BY-SA 4.0), straightened and colour-corrected.");
    expect(s.paragraphs).toHaveLength(4);
    expect(s.links[0]).toEqual({ label: "CC BY-SA 4.0 · Ilse Marwitz", href: "https://creativecommons.org/licenses/by-sa/4.0/" });
  });

  const good = MURAL_CATALOGUE.slice(0, 2);
  it.each<[string, (m: MuralEntry[]) => void, string]>([
    ["a number out of order", (m) => (m[1].n = 3), "mural 2 has the number 3"],
    ["places that overlap", (m) => (m[1].strip_px = [10, 5]), "mural 2 lies outside its place in the strip"],
    ["a place past the strip's end", (m) => (m[1].strip_px = [135_670, 10]), "mural 2 lies outside its place in the strip"],
    ["a photograph without its author", (m) => (m[0].author = " "), "mural 1 has no photograph credit"],
    ["a licence address that is not a web address", (m) => (m[0].licence_url = "javascript:x"), "mural 1's licence address is not a web address"],
  ])("refuses %s", (_what, spoil, fault) => {
    const list = good.map((m) => ({ ...m, strip_px: [...m.strip_px] as [number, number] }));
    spoil(list);
    expect(catalogue_fault(list)).toBe(fault);
  });
});
